#pragma once
// The program's name, version and beta flag as the desktop's windows show them, and its logo.
#include <QPixmap>
#include <QString>

namespace tn::desktop {

struct AppInfo {
    QString ProductName = QStringLiteral("Tunaro");
    QString AppVersion; // major.minor.revision
    bool IsBetaBuild = true;
};

// The running program's values; the start-up may change them.
AppInfo& appInfo();

// The version line of the splash and the about box: the lower-cased text $120, a blank, the version, and
// " (Beta)" for a beta build.
QString VersionLine(const QString& versionWord, const AppInfo& info);

// The small product logo, drawn (no picture file is needed).
QPixmap SmallLogo();
// The same logo larger and faded (the lists' background picture "LOGO_FADED").
QPixmap FadedLogo();

} // namespace tn::desktop

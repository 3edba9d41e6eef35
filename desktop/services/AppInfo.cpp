#include "desktop/services/AppInfo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tn::desktop {

AppInfo& appInfo() {
    static AppInfo info{QStringLiteral("Tunaro"), QStringLiteral(TN_APP_VERSION), true};
    return info;
}

QString VersionLine(const QString& versionWord, const AppInfo& info) {
    QString line = versionWord.toLower() + u' ' + info.AppVersion;
    if (info.IsBetaBuild)
        line += QStringLiteral(" (Beta)");
    return line;
}

QPixmap SmallLogo() {
    // A round badge with a note and the product name beside it.
    QPixmap pm(160, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient disc(0, 0, 0, 44);
    disc.setColorAt(0, QColor(0x3C, 0x8D, 0xD8));
    disc.setColorAt(1, QColor(0x1B, 0x4F, 0x8F));
    p.setBrush(disc);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(13, 29, 10, 8));
    p.drawEllipse(QRectF(27, 25, 10, 8));
    p.drawRect(QRectF(21, 11, 2.5, 22));
    p.drawRect(QRectF(35, 7, 2.5, 22));
    QPainterPath beam;
    beam.moveTo(21, 11);
    beam.lineTo(37.5, 7);
    beam.lineTo(37.5, 12);
    beam.lineTo(21, 16);
    beam.closeSubpath();
    p.drawPath(beam);
    QFont f = p.font();
    f.setPixelSize(24);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x1B, 0x4F, 0x8F));
    p.drawText(QRectF(54, 0, 106, 48), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tunaro"));
    return pm;
}

} // namespace tn::desktop

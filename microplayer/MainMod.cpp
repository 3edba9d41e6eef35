/*
 * Small text and path helpers used by the player engine and its command wrappers.
 */
#include "microplayer/MainMod.h"

#include "platform/vbrt/VbRuntime.h"

#include <QFileInfo>

namespace tn::microplayer {

bool PathExists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString ShortPathOf(const QString& path) {
    return PathExists(path) ? QFileInfo(path).canonicalFilePath() : QString();
}

QString FileNameOf(const QString& path) {
    QString p = path;
    // Turning every slash into a backslash lets one search split on both. Without any separator
    // lastIndexOf gives -1, so mid(0) keeps the whole text, and "/dir/" gives "".
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return p.mid(p.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString TrimAtNull(const QString& text) {
    const qsizetype at = text.indexOf(QChar(0));
    return at < 0 ? text : text.left(at);
}

QString SecondsToClock(double seconds) {
    constexpr int64_t kDay = 24 * 3600;
    // Wraps into one day: 90000 seconds give 01:00:00, and a negative count such as -1 becomes
    // 86399, which is 23:59:59.
    int64_t s = vb::roundToInt64(seconds) % kDay;
    if (s < 0)
        s += kDay;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tn::microplayer

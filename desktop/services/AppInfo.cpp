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

namespace {

// The product's mark: a round badge with a beamed pair of notes, and the name beside it, drawn in a box of
// 160 x 48 units scaled to the painter's transform. `fade` 0 is the full colour, 1 white.
void drawLogo(QPainter& p, qreal fade) {
    const auto faded = [fade](const QColor& c) {
        return QColor::fromRgbF(c.redF() + (1 - c.redF()) * fade, c.greenF() + (1 - c.greenF()) * fade,
                                c.blueF() + (1 - c.blueF()) * fade);
    };
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient disc(0, 0, 0, 44);
    disc.setColorAt(0, faded(QColor(0x3C, 0x8D, 0xD8)));
    disc.setColorAt(1, faded(QColor(0x1B, 0x4F, 0x8F)));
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
    p.setPen(faded(QColor(0x1B, 0x4F, 0x8F)));
    p.drawText(QRectF(54, 0, 106, 48), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tunaro"));
}

} // namespace

QPixmap SmallLogo() {
    QPixmap pm(160, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawLogo(p, 0);
    return pm;
}

QPixmap FadedLogo() {
    // Twice the small logo's size, pale enough for list rows to stay readable over it.
    QPixmap pm(320, 96);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.scale(2, 2);
    drawLogo(p, 0.82);
    return pm;
}

} // namespace tn::desktop

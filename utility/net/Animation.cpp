/*
 * Draws one frame of the wait animation: eight dots on a radius-11 circle around the centre of a
 * transparent 32-pixel image. The lit dot is larger, and each other dot is fainter the further it
 * trails behind it.
 */
#include "utility/net/Animation.h"

#include <QPainter>
#include <QtMath>

namespace tn::net {

QPixmap animationFrame(int index) {
    constexpr int size = 32;
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Maps any int into range, so -1 gives 7 and 9 gives 1.
    const int lit = ((index % kAnimationFrames) + kAnimationFrames) % kAnimationFrames;
    for (int i = 0; i < kAnimationFrames; ++i) {
        const double a = 2 * M_PI * i / kAnimationFrames - M_PI / 2;
        const QPointF c(size / 2.0 + 11 * std::cos(a), size / 2.0 + 11 * std::sin(a));
        // The dots behind the bright one fade, so the ring seems to turn.
        const int behind = (lit - i + kAnimationFrames) % kAnimationFrames;
        // Alpha falls by 28 per step behind, from 255 down to 59.
        p.setBrush(QColor(0, 58, 135, 255 - behind * 28));
        p.drawEllipse(c, i == lit ? 4.0 : 3.0, i == lit ? 4.0 : 3.0);
    }
    p.end();
    return QPixmap::fromImage(img);
}

} // namespace tn::net

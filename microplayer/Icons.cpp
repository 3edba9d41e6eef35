/*
 * Paints the eight button glyphs, indexed by IMG_TYPE, into transparent pixmaps, once in the
 * enabled colour and once in grey. It hands the resulting IconSet out through a weak pointer, so
 * every caller shares one set while any holder keeps it alive, and after the last holder lets go
 * the next call draws a fresh set.
 */
#include "microplayer/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tn::microplayer {

namespace {

// The player's buttons are 11 pixels high; the glyphs are drawn on a 16-unit grid.
constexpr int kSize = 9;

QPixmap draw(int type, const QColor& colour) {
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // At 9/16, a grid point at 4 lands at 2.25 pixels, so edges fall between pixels and
    // antialiasing softens them.
    p.scale(kSize / 16.0, kSize / 16.0);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    auto triangle = [&p](QPointF a, QPointF b, QPointF c) {
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
        p.drawPath(path);
    };
    // A type outside 0 to 7 matches no case and leaves the pixmap fully transparent.
    switch (type) {
    case I_PLAY:
        triangle({4, 2}, {13, 8}, {4, 14});
        break;
    case I_STOP:
        p.drawRect(QRectF(4, 4, 8, 8));
        break;
    case I_PAUSE:
        p.drawRect(QRectF(4, 3, 3, 10));
        p.drawRect(QRectF(9, 3, 3, 10));
        break;
    case I_PREVIOUS:
        p.drawRect(QRectF(3, 3, 2, 10));
        triangle({13, 3}, {5, 8}, {13, 13});
        break;
    case I_NEXT:
        triangle({3, 3}, {11, 8}, {3, 13});
        p.drawRect(QRectF(11, 3, 2, 10));
        break;
    case I_FR:
        triangle({8, 3}, {2, 8}, {8, 13});
        triangle({14, 3}, {8, 8}, {14, 13});
        break;
    case I_FF:
        triangle({2, 3}, {8, 8}, {2, 13});
        triangle({8, 3}, {14, 8}, {8, 13});
        break;
    case I_EJECT:
        triangle({2, 9}, {8, 3}, {14, 9});
        p.drawRect(QRectF(2, 11, 12, 2));
        break;
    }
    return pm;
}

} // namespace

std::shared_ptr<const IconSet> sharedIcons() {
    // The weak pointer owns nothing, so the set is freed with its last holder and redrawn on the
    // following call.
    static std::weak_ptr<const IconSet> shared;
    if (auto set = shared.lock())
        return set;
    auto set = std::make_shared<IconSet>();
    for (int i = 0; i < 8; ++i) {
        set->img[size_t(i)] = draw(i, QColor(0x8c, 0xe0, 0x5a));
        set->img2[size_t(i)] = draw(i, QColor(0x70, 0x70, 0x70));
    }
    shared = set;
    return set;
}

} // namespace tn::microplayer

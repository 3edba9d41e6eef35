/*
 * Draws the tree-node and toolbar pictures in code instead of loading them from files. TreePicture
 * paints a transparent 16 x 16 pixmap for a string key, using the two helpers for folders and
 * stars. Any key it does not recognise gets a white sheet showing the key's first letter in upper
 * case. ToolbarPicture makes 24 x 24 pictures by scaling eight fixed tree pictures. Each call
 * paints a new pixmap, and no state is shared between calls.
 */
#include "desktop/main/TreeIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace tn::desktop {

namespace {
// The body rectangle and the tab are always drawn. The open form adds a lighter, slanted front
// panel over the body.
void folder(QPainter& p, const QColor& c, bool open) {
    p.setPen(c.darker(160));
    p.setBrush(c);
    p.drawRect(1, 4, 13, 10);
    p.drawRect(1, 2, 6, 2);
    if (open) {
        p.setBrush(c.lighter(130));
        QPolygon front{QPoint(3, 7), QPoint(15, 7), QPoint(13, 14), QPoint(1, 14)};
        p.drawPolygon(front);
    }
}
void star(QPainter& p, QPointF centre, qreal r, const QColor& c) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        // There are ten vertices, alternating between the outer radius r and the inner radius 0.45
        // r. They start at the top (angle -pi/2) and step by 36 degrees, so i=1 is the first inner
        // point, 36 degrees clockwise of the top.
        const qreal a = -M_PI / 2 + i * M_PI / 5, rr = i % 2 ? r * 0.45 : r;
        const QPointF pt = centre + QPointF(std::cos(a) * rr, std::sin(a) * rr);
        i ? path.lineTo(pt) : path.moveTo(pt);
    }
    path.closeSubpath();
    p.setPen(c.darker(150));
    p.setBrush(c);
    p.drawPath(path);
}
} // namespace

QPixmap TreePicture(const QString& key) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (key == u"f_open" || key == u"f_close") {
        folder(p, QColor(0xE8, 0xC1, 0x4F), key == u"f_open");
    } else if (key == u"myf_open" || key == u"myf_close") {
        folder(p, QColor(0x6F, 0x9F, 0xE0), key == u"myf_open");
    } else if (key == u"lib") {
        const QColor colours[3] = {QColor(0xC0, 0x39, 0x2B), QColor(0x27, 0xAE, 0x60), QColor(0x29, 0x80, 0xB9)};
        for (int i = 0; i < 3; ++i) {
            p.setPen(colours[i].darker());
            p.setBrush(colours[i]);
            // The middle bar is drawn at y=3 with height 11 instead of y=2 with height 12. All
            // three bottoms end at 14, so the middle book stands one pixel shorter.
            p.drawRect(2 + i * 4, 2 + (i == 1), 3, 12 - (i == 1));
        }
    } else if (key.startsWith(u"rate_")) {
        // "rate_5" gives 5. A suffix that is not a number gives 0, which draws a grey star with no
        // digit.
        const int n = key.mid(5).toInt();
        star(p, QPointF(8, 8), 7, n ? QColor(0xF1, 0xC4, 0x0F) : QColor(0xBB, 0xBB, 0xBB));
        if (n) {
            p.setPen(Qt::black);
            QFont f = p.font();
            f.setPixelSize(8);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRect(0, 3, 16, 11), Qt::AlignCenter, QString::number(n));
        }
    } else if (key == u"f_rating") {
        folder(p, QColor(0xE8, 0xC1, 0x4F), false);
        star(p, QPointF(10, 10), 4.5, QColor(0xF1, 0xC4, 0x0F));
    } else if (key == u"f_filter" || key == u"filter") {
        if (key == u"f_filter")
            folder(p, QColor(0xE8, 0xC1, 0x4F), false);
        p.setPen(QColor(0x33, 0x33, 0x33));
        p.setBrush(QColor(0x8E, 0x44, 0xAD));
        QPolygon funnel{QPoint(3, 4), QPoint(14, 4), QPoint(10, 9), QPoint(10, 14), QPoint(7, 12), QPoint(7, 9)};
        p.drawPolygon(funnel);
    } else if (key == u"cd") {
        p.setPen(QColor(0x66, 0x66, 0x66));
        p.setBrush(QColor(0xDD, 0xDD, 0xEE));
        p.drawEllipse(QPointF(8, 8), 7, 7);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 8), 2, 2);
    } else if (key == u"up" || key == u"down") {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x55, 0x55, 0x55));
        const bool up = key == u"up";
        // For "up" the apex (y=5) lies above the base (y=10). For "down" the apex (y=11) lies
        // below the base (y=6).
        p.drawPolygon(QPolygon{QPoint(4, up ? 10 : 6), QPoint(12, up ? 10 : 6), QPoint(8, up ? 5 : 11)});
    } else {
        // file kinds: a sheet with the kind's initial
        p.setPen(QColor(0x55, 0x55, 0x55));
        p.setBrush(Qt::white);
        p.drawRect(3, 1, 10, 14);
        p.drawText(QRect(3, 2, 10, 13), Qt::AlignCenter, key.left(1).toUpper());
    }
    return pm;
}

QPixmap ToolbarPicture(int index) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling by 1.5 stretches the 16-pixel tree picture to fill the 24-pixel pixmap.
    p.scale(1.5, 1.5);
    static const char* keys[8] = {"f_close", "lib", "cd", "filter", "f_rating", "up", "rate_5", "myf_close"};
    // Masking with 7 keeps the index inside the table, so index 9 maps to 1, "lib".
    p.drawPixmap(0, 0, TreePicture(QString::fromLatin1(keys[index & 7])));
    return pm;
}

} // namespace tn::desktop

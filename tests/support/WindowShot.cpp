/*
 * Checks and saves a picture of a window. shootWindow shows the window, waits for it to be exposed
 * and painted, grabs it from its screen and hands the image to saveShot, which rejects a picture
 * that is too small or too plain.
 */
#include "tests/support/WindowShot.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace tn::test {

int saveShot(const QImage& shot, const QString& folder, const QString& name, QSize minimum) {
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    // Every other pixel in both directions is sampled: a 100x40 shot gives 1000 samples, and fewer
    // than four distinct colours count as blank.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    if (shot.width() < minimum.width() || shot.height() < minimum.height() || colours.size() < 4 ||
        !shot.save(path)) {
        std::fprintf(stderr, "bad picture %s (%dx%d, %d colours)\n", qPrintable(path), int(shot.width()),
                     int(shot.height()), int(colours.size()));
        return 1;
    }
    std::printf("%s %dx%d\n", qPrintable(path), int(shot.width()), int(shot.height()));
    return 0;
}

int shootWindow(QWidget& window, const QString& folder, const QString& name, QSize minimum) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::fprintf(stderr, "%s was not shown\n", qPrintable(name));
        return 1;
    }
    QTest::qWait(200); // the first paint of a display server without a window manager
    return saveShot(window.screen()->grabWindow(window.winId()).toImage(), folder, name, minimum);
}

} // namespace tn::test

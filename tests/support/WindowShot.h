#pragma once
// Pictures of windows for the screenshot programs: a window shown, grabbed and saved as FOLDER/NAME.png, with a
// check that the picture holds something (its size and a few colours).
#include <QSize>
#include <QString>

class QImage;
class QWidget;

namespace tn::test {

// 0 when saved; 1 (with the reason on stderr) for a picture too small, of fewer than four colours, or unsaved.
int saveShot(const QImage& shot, const QString& folder, const QString& name, QSize minimum = {100, 40});
// Shows the window, waits until it is exposed and painted, and saves its picture.
int shootWindow(QWidget& window, const QString& folder, const QString& name, QSize minimum = {100, 40});

} // namespace tn::test

// Shows each window of the utility library on a real X server and saves what the screen shows, one PNG per
// window, into the folder given; run under xvfb-run by the test of the same name.
#include "utility/controls/OvButton.h"
#include "utility/controls/OvCheckBox.h"
#include "utility/controls/OvGradFrame.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/dialogs/ColorForm.h"
#include "utility/dialogs/ImageForm.h"
#include "utility/dialogs/PrinterForm.h"
#include "utility/net/DownloadForm.h"
#include "utility/net/InfoForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <functional>

namespace {

// Waits up to ten seconds for the window to be exposed. It then grabs that window's area from its
// screen, so the PNG holds the pixels the X server shows. It prints the path and size, and hides
// the window so the next one is shot alone. Each failure returns 1, which main adds up.
int shoot(QWidget& w, const QString& folder, const QString& name) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 10000)) {
        std::fprintf(stderr, "%s was not shown\n", qPrintable(name));
        return 1;
    }
    QTest::qWait(200); // let the window manager-less server settle the first paint
    const QPixmap shot = w.screen()->grabWindow(w.winId());
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (shot.isNull() || !shot.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s %dx%d\n", qPrintable(path), shot.width(), shot.height());
    w.hide();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Built before the argument check because QApplication removes the Qt options it recognises
    // from argc and argv, so only the folder argument is counted.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: utility_window_shots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates missing parent folders, and succeeds when the folder already exists.
    QDir().mkpath(folder);
    int failures = 0;

    // One window gathers the custom controls. Rows 0 to 4 hold the five themed bars at 18, 36, 54,
    // 72 and 90 percent. A second bar spans those rows in column 2, the gradient frame fills row
    // 5, and the check box and button share row 6.
    QWidget controls;
    controls.setWindowTitle(QStringLiteral("Controls"));
    auto* grid = new QGridLayout(&controls);
    for (int theme = 1; theme <= 5; ++theme) {
        auto* bar = new tn::controls::OvProgressBar(&controls);
        bar->setTheme(theme);
        bar->setValue(theme * 18);
        bar->setFixedSize(220, 18);
        grid->addWidget(new QLabel(QStringLiteral("Theme %1").arg(theme), &controls), theme - 1, 0);
        grid->addWidget(bar, theme - 1, 1);
    }
    auto* vertical = new tn::controls::OvProgressBar(&controls);
    vertical->setTheme(4);
    vertical->setFixedSize(18, 120);
    vertical->setOrientation(1);
    vertical->setValue(60);
    grid->addWidget(vertical, 0, 2, 5, 1);
    auto* frame = new tn::controls::OvGradFrame(&controls);
    frame->setCaption(QStringLiteral("Now playing"));
    frame->setCaptionHeight(22);
    frame->setFixedSize(260, 60);
    grid->addWidget(frame, 5, 0, 1, 3);
    auto* check = new tn::controls::OvCheckBox(&controls);
    check->setText(QStringLiteral("Repeat"));
    check->setValue(1);
    grid->addWidget(check, 6, 0);
    auto* button = new tn::controls::OvButton(&controls);
    button->setCaption(QStringLiteral("&Play"));
    grid->addWidget(button, 6, 1);
    failures += shoot(controls, folder, QStringLiteral("controls"));

    // Sample texts fill every info line, and the bar is shown explicitly before its value is set.
    tn::net::DownloadForm dw;
    dw.setInfo(tn::net::DownloadForm::FileInfo, QStringLiteral("song.mp3"));
    dw.setInfo(tn::net::DownloadForm::SizeInfo, QStringLiteral("4.2 MB"));
    dw.setInfo(tn::net::DownloadForm::StatusInfo, QStringLiteral("Downloading"));
    dw.setInfo(tn::net::DownloadForm::SpeedInfo, QStringLiteral("812.5 KB/sec"));
    dw.setInfo(tn::net::DownloadForm::ElapsedInfo, QStringLiteral("00:00:03"));
    dw.setInfo(tn::net::DownloadForm::RemainingInfo, QStringLiteral("00:00:02"));
    dw.bar()->show();
    dw.bar()->setValue(57);
    failures += shoot(dw, folder, QStringLiteral("dwForm"));

    tn::net::InfoForm info;
    // guiStart puts the window in its sending state, so the shot shows that status text.
    info.guiStart();
    failures += shoot(info, folder, QStringLiteral("ovInfoForm"));

    tn::dialogs::PrinterForm printer;
    // The default differs from "Office Laser" only in case, so the shot shows the case-insensitive
    // match selected.
    printer.setPrinters({QStringLiteral("Office Laser"), QStringLiteral("Photo")}, QStringLiteral("office laser"));
    failures += shoot(printer, folder, QStringLiteral("bprnForm"));

    tn::dialogs::ImageForm image;
    failures += shoot(image, folder, QStringLiteral("bimgForm"));

    // Shot twice: first on its opening panel, then on panel 2, the web-safe palette, after
    // dragPointer(-30).
    tn::dialogs::ColorForm color;
    color.setColor(0x0080FF);
    failures += shoot(color, folder, QStringLiteral("bcolorForm"));
    color.panels()->setCurrentIndex(2);
    color.dragPointer(-30);
    failures += shoot(color, folder, QStringLiteral("bcolorForm-palette"));
    // The exit code is 1 when any window failed to show or save, and 0 otherwise.
    return failures ? 1 : 0;
}

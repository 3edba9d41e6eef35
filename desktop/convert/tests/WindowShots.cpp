// Shows the encoder settings dialog and the converter window (options page, and the progress page after a
// run with one good and one broken file) on a real X server and saves each as a PNG in the folder given; run
// under xvfb-run by the test of the same name.
#include "desktop/convert/FrmConvert.h"
#include "desktop/encset/EncSetForm.h"
#include "tests/support/TestHome.h"
#include "tests/support/WindowShot.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <cstdio>

using namespace tn::desktop;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    tn::test::TempHome home;
    int failed = 0;

    AppSettings settings;
    settings.EncoderSettings[OF_WMA].BitrateMode = 1;
    settings.EncoderSettings[OF_WMA].Bitrate = 0;
    settings.EncoderSettings[OF_WMA].VBRQuality = 3;
    {
        encSetForm f(settings);
        f.setFileType(OF_WMA);
        failed += tn::test::shootWindow(f, folder, QStringLiteral("encSetForm-wma"));
        f.setFileType(OF_MP3);
        failed += tn::test::shootWindow(f, folder, QStringLiteral("encSetForm-mp3"));
    }

    const QString wav = home.file("Morning Tune.wav");
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-ac",
                                                 "2", "-ar", "44100", wav});
    tn::test::writeFile(home.file("Broken Song.mp3"), QByteArray(4000, 'x'));
    frmConvert::Prompts prompts;
    prompts.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons b) {
        return b.testFlag(QMessageBox::Ignore) ? QMessageBox::Ignore : QMessageBox::Ok;
    };
    frmConvert f(nullptr, settings, nullptr, nullptr, prompts);
    f.AddFile(wav);
    f.AddFile(home.file("Broken Song.mp3"));
    f.findChild<QComboBox*>(QStringLiteral("fType"))->setCurrentIndex(1);
    failed += tn::test::shootWindow(f, folder, QStringLiteral("frmConvert-options"));
    f.findChild<QPushButton*>(QStringLiteral("nextBUT"))->click();
    if (!QTest::qWaitFor([&] { return f.isHidden(); }, 120000)) {
        std::fprintf(stderr, "the run did not end\n");
        return 1;
    }
    failed += tn::test::shootWindow(f, folder, QStringLiteral("frmConvert-progress"));
    return failed == 0 ? 0 : 1;
}

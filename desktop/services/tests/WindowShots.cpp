// Shows each desktop service window on a real X server and saves what the screen shows, one PNG each, into
// the folder given; run under xvfb-run by the test of the same name. Fails when a picture is missing, tiny
// or one flat colour.
#include "desktop/services/AboutForm.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/ConfigForm.h"
#include "desktop/services/FileCopyForm.h"
#include "desktop/services/OptionForms.h"
#include "desktop/services/PopMsg.h"
#include "desktop/services/SplashForm.h"
#include "desktop/services/WindowServices.h"
#include "tests/support/WindowShot.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

// Returns the failure count from saveShot for one picture.
int save(const QImage& shot, const QString& folder, const QString& name) {
    return tn::test::saveShot(shot, folder, name);
}

// Hides the window after its shot so that it does not show in later pictures, such as the
// whole-screen grab of the pop-up.
int shoot(QWidget& w, const QString& folder, const QString& name) {
    const int failed = tn::test::shootWindow(w, folder, name);
    w.hide();
    return failed;
}

} // namespace

int main(int argc, char** argv) {
    // The folder is set in the environment before the application is made, and it is removed when
    // main returns.
    QTemporaryDir home;
    qputenv("TUNARO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // Stdout is unbuffered, so progress lines appear at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A missing folder argument exits with 2, apart from the 1 used for failed pictures.
    if (argc < 2) {
        std::fprintf(stderr, "usage: deskservices_window_shots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    int failures = 0;

    {
        tn::desktop::frmSplash splash;
        splash.act()->setText(QStringLiteral("Loading the library..."));
        // The bar is set to 60 so the picture shows a partly filled bar.
        splash.setPB(60);
        failures += shoot(splash, folder, QStringLiteral("frmSplash"));
    }
    {
        tn::desktop::aboutForm about;
        failures += shoot(about, folder, QStringLiteral("aboutForm"));
    }
    {
        tn::desktop::optionForm options;
        options.Add(QStringLiteral("Remove the files from the library only"));
        options.Add(QStringLiteral("Remove the files from the library and delete them"));
        options.Add(QStringLiteral("Move the files to the trash"));
        // The second option added is selected, so the picture shows a selection.
        options.setOptionSelected(1);
        failures += shoot(options, folder, QStringLiteral("optionForm"));
    }
    {
        tn::desktop::propMForm props;
        // One name is long enough that it does not fit in the list.
        props.flist()->addItems({QStringLiteral("/home/user/Music/Artist/Album/01 First Song.mp3"),
                                 QStringLiteral("/home/user/Music/Artist/Album/02 A Song With A Rather Long Name "
                                                "That Does Not Fit.mp3"),
                                 QStringLiteral("/home/user/Music/Artist/Album/03 Third.wma")});
        props.info(0)->setText(QStringLiteral("3"));
        props.info(1)->setText(QStringLiteral("14.2 MB"));
        props.info(2)->setText(QStringLiteral("00:11:47"));
        failures += shoot(props, folder, QStringLiteral("propMForm"));
    }
    {
        tn::desktop::AppSettings settings;
        // The settings are read under the temporary home, so the form shows what a new user gets.
        tn::desktop::LoadAppSettings(settings);
        tn::desktop::configForm config(settings);
        failures += shoot(config, folder, QStringLiteral("configForm"));
    }
    {
        // The copy window with a copy in progress: a large file queued, shown before its run starts.
        const QString src = home.path() + QStringLiteral("/Music/Some Artist/Some Album/01 Song.mp3");
        QDir().mkpath(QFileInfo(src).absolutePath());
        QFile song(src);
        // The source is 8 << 20 = 8,388,608 bytes. If it cannot be made, the program stops with 1,
        // since the copy picture would mean nothing.
        if (!song.open(QIODevice::WriteOnly) || !song.resize(8 << 20)) {
            std::fprintf(stderr, "no source file\n");
            return 1;
        }
        song.close();
        // The destination folders are made before the copy is queued.
        QDir().mkpath(home.path() + QStringLiteral("/Backup/Music/Some Artist/Some Album"));
        tn::desktop::fileCopyForm copy;
        copy.Add(src, home.path() + QStringLiteral("/Backup/Music/Some Artist/Some Album/01 Song.mp3"));
        copy.show();
        QSignalSpy done(&copy, &tn::desktop::fileCopyForm::finished);
        // The wait result is ignored: after up to 10 s the window is shot in whatever state it is
        // in.
        done.wait(10000);
        // After its run it shows what it copied last; shown again for the picture.
        copy.findChild<QWidget*>(QStringLiteral("cancelBUT"))->setEnabled(true);
        failures += shoot(copy, folder, QStringLiteral("fileCopyForm"));
    }
    {
        tn::desktop::popMsgClass pop;
        // A show time of 0 keeps the pop-up from closing before the grab.
        pop.setShowTime(0);
        pop.Title = QStringLiteral("Library refreshed");
        pop.Text = QStringLiteral("Files scanned: 1,204\r\nFiles added: 12\r\nFiles updated: 3\r\nFiles removed: 0");
        tn::desktop::popMsgForm* w = pop.PopMessage();
        QSignalSpy in(w, &tn::desktop::popMsgForm::slidIn);
        // A pop-up that never slides in counts as one failure, but the grab still happens.
        if (!in.wait(5000)) {
            std::fprintf(stderr, "the pop-up did not slide in\n");
            ++failures;
        }
        // Events run for 200 ms more before the grab.
        QTest::qWait(200);
        // The whole screen, to show where it rests.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        // The area is stretched 40 px up and to the left of the window, keeping its right and
        // bottom edges, so the picture shows where it rests. A window at 762,648 of 262x80 gives
        // 722,608 of 302x120.
        failures += save(screen.copy(w->geometry().adjusted(-40, -40, 0, 0)), folder, QStringLiteral("popMsgForm"));
    }
    {
        QMainWindow main;
        main.setWindowTitle(QStringLiteral("Tunaro"));
        main.setCentralWidget(new QLabel(QStringLiteral("main window"), &main));
        tn::desktop::HookMainWindow(&main);
        // The size asked for is checked against kMainMinWidth and kMainMinHeight, and a result
        // under either one counts as a failure.
        main.resize(300, 200);
        if (main.width() < tn::desktop::kMainMinWidth || main.height() < tn::desktop::kMainMinHeight) {
            std::fprintf(stderr, "the main window became %dx%d\n", main.width(), main.height());
            ++failures;
        }
        // Unhooking happens before the window is destroyed at the end of this block.
        tn::desktop::UnhookMainWindow();
    }
    // Exits with 0 only when no picture or check failed.
    return failures == 0 ? 0 : 1;
}

// Shows each library dialog on a real X server and saves what the screen shows, one PNG each, into the folder
// given; run under xvfb-run by the test of the same name. Fails when a picture is missing, tiny or one flat
// colour.
#include "desktop/libdialogs/FnameForm.h"
#include "desktop/libdialogs/ListTreeConfig.h"
#include "desktop/libdialogs/PropForm.h"
#include "desktop/libdialogs/SelForm.h"
#include "desktop/services/AppSettings.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "tests/support/WindowShot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Runs a tool to completion. A tool that cannot start, takes more than 60 s or exits non-zero is a
// failure, and its stderr is printed.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Adds what shootWindow returns to the failure count, then hides the window so the next one is
// shot alone.
int shoot(QWidget& w, const QString& folder, const QString& name) {
    const int failed = tn::test::shootWindow(w, folder, name);
    w.hide();
    return failed;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Set before QApplication is made. The temporary folder, and everything the run leaves in it,
    // is removed when main returns.
    qputenv("TUNARO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // Unbuffered, so output still appears when the run is cut short under xvfb-run.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: desklibdialogs_window_shots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // The build folder, which holds the language files and the empty library data.blk.
    const QString build = qEnvironmentVariable("TN_BINARY_DIR");

    tn::lang::clsMUI mui;
    mui.setLangFolder(build + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);

    // One tagged song with a cover beside it, in a fresh library.
    const QString db = home.filePath(QStringLiteral("data.tnd"));
    const QString music = home.filePath(QStringLiteral("Music/Blue Lake"));
    QDir().mkpath(music);
    const QString tone = home.filePath(QStringLiteral("tone.wav"));
    const QString song = music + QStringLiteral("/01 - Morning Tide.mp3");
    // Short-circuits at the first failure. The library is a copy of data.blk. sox makes a 2 s,
    // 44.1 kHz stereo 440 Hz sine tone, and lame encodes it at 128 kbit/s with ID3v1 and ID3v2
    // tags, which the properties window then shows.
    if (!QFile::copy(build + QStringLiteral("/share/tunaro/data.blk"), db) ||
        !run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                     QStringLiteral("-c"), QStringLiteral("2"), tone, QStringLiteral("synth"),
                                     QStringLiteral("2"), QStringLiteral("sine"), QStringLiteral("440")}) ||
        !run(QStringLiteral("lame"),
             {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), QStringLiteral("--tt"),
              QStringLiteral("Morning Tide"), QStringLiteral("--ta"), QStringLiteral("Blue Lake"),
              QStringLiteral("--tl"), QStringLiteral("Still Water"), QStringLiteral("--ty"), QStringLiteral("2004"),
              QStringLiteral("--tn"), QStringLiteral("1"), QStringLiteral("--tg"), QStringLiteral("Ambient"),
              QStringLiteral("--add-id3v2"), tone, song})) {
        std::fprintf(stderr, "could not make the library\n");
        return 1;
    }
    // A 240x240 gradient with a yellow disc, saved as cover.jpg in the song's folder.
    QImage cover(240, 240, QImage::Format_RGB32);
    {
        QPainter p(&cover);
        QLinearGradient sky(0, 0, 0, 240);
        sky.setColorAt(0, QColor(0x2a, 0x4d, 0x8f));
        sky.setColorAt(1, QColor(0x9f, 0xc9, 0xe8));
        p.fillRect(cover.rect(), sky);
        p.setBrush(QColor(0xf4, 0xd0, 0x3f));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(160, 80), 34, 34);
    }
    cover.save(music + QStringLiteral("/cover.jpg"));
    tn::medialib::NFMediaLibrary lib;
    lib.setDatabase(db);
    if (!lib.Ready() || !lib.Add(song)) {
        std::fprintf(stderr, "could not add the song\n");
        return 1;
    }
    // A rating and a play count, so the library tab shows values rather than zeros.
    const qint64 id = lib.Item(song).Lib_.ID;
    lib.setLibData(id, tn::medialib::LIB_RATING, 4);
    lib.setLibData(id, tn::medialib::LIB_PLAYCOUNT, 12);

    int failures = 0;
    {
        // One window shot three times, once for each tab index 0, 1 and 2.
        tn::desktop::propForm f(lib, &mui);
        f.setFile(song);
        failures += shoot(f, folder, QStringLiteral("propForm-general"));
        f.findChild<QTabWidget*>(QStringLiteral("SSTab1"))->setCurrentIndex(1);
        failures += shoot(f, folder, QStringLiteral("propForm-tags"));
        f.findChild<QTabWidget*>(QStringLiteral("SSTab1"))->setCurrentIndex(2);
        failures += shoot(f, folder, QStringLiteral("propForm-library"));
    }
    {
        tn::desktop::selForm f(&mui);
        for (const char* a : {"Blue Lake", "Harbour Lights", "The Quiet Fields"})
            f.sList()->addItem(QString::fromLatin1(a));
        // Row 1 is current, so the shot shows a selected entry.
        f.sList()->setCurrentRow(1);
        failures += shoot(f, folder, QStringLiteral("selForm"));
    }
    {
        tn::desktop::fnameForm f(&mui);
        failures += shoot(f, folder, QStringLiteral("fnameForm"));
    }
    tn::desktop::AppSettings settings;
    // Type 0 is shot as the columns view and type 1 as the tree view.
    for (int type : {0, 1}) {
        tn::desktop::listTreeConfig f(settings, &mui);
        f.setSelectionType(type);
        failures += shoot(f, folder, type == 0 ? QStringLiteral("listTreeConfig-columns")
                                               : QStringLiteral("listTreeConfig-tree"));
    }
    // Exit 1 when any shot failed.
    return failures == 0 ? 0 : 1;
}

// Shows the wizard's pages, the media-folder editor and the system check on a real X server and saves what
// the screen shows, one PNG each, into the folder given; run under xvfb-run by the test of the same name.
// Fails when a picture is missing, tiny or one flat colour.
#include "desktop/engine/IndexEngineForm.h"
#include "desktop/engine/MediaFoldersForm.h"
#include "desktop/engine/SysInfoForm.h"
#include "desktop/engine/WizardForm.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "tests/support/WindowShot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

using namespace tn::desktop;

namespace {

// Both helpers return a failure count that main adds up, so any bad picture makes the process exit
// with 1.
int save(const QImage& shot, const QString& folder, const QString& name) {
    return tn::test::saveShot(shot, folder, name);
}

int shoot(QWidget& w, const QString& folder, const QString& name) {
    return tn::test::shootWindow(w, folder, name);
}

// Runs `act` on the next modal window once it shows (for at most 20 seconds).
void whenModal(const std::function<void(QWidget*)>& act) {
    // Polls every 20 ms from the event loop, so the check also runs inside the nested loop of a
    // modal window opened by a click. The timer and the clock free themselves once a window is
    // found or the 20 seconds are over.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* w = QApplication::activeModalWidget();
        if (w || clock->hasExpired(20000)) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            // When the time runs out the action is dropped without a report.
            if (w)
                act(w);
        }
    });
    timer->start(20);
}

} // namespace

int main(int argc, char** argv) {
    // The home is set before anything reads it, so the library, settings and music folders of this
    // run stay in a temporary folder.
    QTemporaryDir home;
    qputenv("TUNARO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    // Must name the build tree, which holds the language files and the library template.
    const QString build = qEnvironmentVariable("TN_BINARY_DIR");

    tn::lang::clsMUI mui;
    mui.setLangFolder(build + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);

    const QString db = tn::medialib::libraryDatabasePath();
    QDir().mkpath(QFileInfo(db).absolutePath());
    // The library starts from the template database in the build tree. Without it no window can be
    // shown, so the run stops.
    if (!QFile::copy(build + QStringLiteral("/share/tunaro/data.blk"), db)) {
        std::fprintf(stderr, "no library template\n");
        return 1;
    }
    // Owner read and write are set on the copy, because a copied file keeps the template's
    // permissions.
    QFile(db).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    tn::medialib::NFMediaLibrary lib;
    lib.setDatabase(db);
    const QString music = home.path() + QStringLiteral("/Music/Jazz Collection");
    const QString more = home.path() + QStringLiteral("/Music/Recordings from the Radio");
    QDir().mkpath(music);
    QDir().mkpath(more);
    // Only the first folder is added here. The second is added through the editor during the
    // wizard, for the "added" picture.
    lib.mediaFolders()->add(music);
    int failed = 0;

    {
        mmFoldersForm editor(lib, mui);
        failed += shoot(editor, folder, QStringLiteral("mmFoldersForm"));
    }
    {
        sysInfoForm check(mui);
        failed += shoot(check, folder, QStringLiteral("sysInfoForm"));
        SystemFacts facts = probeSystem();
        // Probed facts with an OS code, a decoder set and a CD library changed to fail, so this
        // picture shows warning and error lines.
        facts.os = SystemFacts::Os{QStringLiteral("WIN98"), QStringLiteral("Windows 98")};
        facts.decoders =
            SystemFacts::Decoders{false, false, QStringLiteral("MPEG Layer-3 Decoder\r\nWM ASF Reader")};
        facts.cdLibraryVersion.reset();
        sysInfoForm problems(mui, facts);
        failed += shoot(problems, folder, QStringLiteral("sysInfoForm-errors"));
    }
    {
        IndexEngineForm engine; // not connected: the library scans by itself
        wizForm wiz(&engine, lib, mui);
        failed += shoot(wiz, folder, QStringLiteral("wizForm-0"));
        wiz.findChild<QAbstractButton*>(QStringLiteral("nextBUT"))->click();
        failed += shoot(wiz, folder, QStringLiteral("wizForm-1"));
        // Set up before the next click so that it acts inside the modal window that click opens. A
        // modal window that is not the folder editor is left alone, and the wizard then waits on
        // it.
        whenModal([&](QWidget* w) {
            auto* editor = qobject_cast<mmFoldersForm*>(w);
            if (!editor)
                return;
            // The browse callback returns the second folder instead of asking, so addFolder adds
            // it with no dialog.
            editor->browseFolder = [&](const QString&) { return more; };
            editor->addFolder();
            if (!QTest::qWaitForWindowExposed(editor, 10000))
                ++failed;
            // A short wait lets the editor repaint the new entry before the screen is grabbed.
            QTest::qWait(200);
            failed += save(editor->screen()->grabWindow(editor->winId()).toImage(), folder,
                           QStringLiteral("mmFoldersForm-added"));
            editor->findChild<QAbstractButton*>(QStringLiteral("cancelBUT"))->click();
        });
        wiz.findChild<QAbstractButton*>(QStringLiteral("nextBUT"))->click();
        failed += shoot(wiz, folder, QStringLiteral("wizForm-2"));
        wiz.findChild<QAbstractButton*>(QStringLiteral("nextBUT"))->click();
        // The scanning page, before the refresh's end can arrive.
        failed += save(wiz.grab().toImage(), folder, QStringLiteral("wizForm-3"));
        // Up to a minute is allowed for the Finished page. A scan that does not end is reported on
        // stderr, but the last picture is still taken.
        if (!QTest::qWaitFor([&] { return wiz.page() == wizForm::Finished; }, 60000))
            std::fprintf(stderr, "the scan did not end\n");
        failed += shoot(wiz, folder, QStringLiteral("wizForm-4"));
    }
    return failed ? 1 : 0;
}

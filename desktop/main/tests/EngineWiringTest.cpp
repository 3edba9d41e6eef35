// The window with the real engine services: its start-up starts and connects to a real engine for the
// test's library, the windows that come with the engine are offered in the menus and the toolbar, and the
// first-run wizard scans through the window's own refresh.
#include "desktop/main/EngineWiring.h"
#include "desktop/engine/IndexEngineForm.h"
#include "desktop/engine/MediaFoldersForm.h"
#include "desktop/engine/SysInfoForm.h"
#include "desktop/engine/WizardForm.h"
#include "desktop/engine/tests/MusicFolder.h"
#include "desktop/main/tests/DeskFixture.h"
#include "desktop/services/PopMsg.h"
#include "indexer/engine/EngineProgram.h"
#include "platform/files/EditedFile.h"
#include "shared/lang/MUI.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct EngineWiringTest : ::testing::Test, tn::test::DeskFixture {
    tn::test::OwnEngine engineHome;
    ~EngineWiringTest() override { form.reset(); } // the window goes before its engine is ended
};

} // namespace

TEST_F(EngineWiringTest, StartUpConnectsToTheEngineAndOffersItsWindows) {
    auto* engine = new tn::desktop::WiredDeskEngine;
    engine->client()->setEnginePath(tn::test::binaryDir() + QStringLiteral("/bin/tnrindex"));
    ASSERT_TRUE(start({}, engine));
    EXPECT_EQ(form->engine(), engine);

    // The connection step started the engine for this data folder and identified over its link.
    EXPECT_TRUE(engine->client()->Connected());
    EXPECT_TRUE(tn::indexer::engineRunning());

    for (const char* entry : {"mmHelp(0)", "mmHelp(1)", "smLibrary(1)"}) {
        QAction* a = form->menuEntry(QString::fromLatin1(entry));
        ASSERT_NE(a, nullptr) << entry;
        EXPECT_TRUE(a->isEnabled()) << entry;
    }
    for (const char* button : {"toolbarBut(0)", "toolbarBut(5)"}) {
        QWidget* b = form->findChild<QWidget*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        EXPECT_TRUE(b->isEnabled()) << button;
    }

    // A refresh asked for by the window reaches the engine, and its report comes back as the window's news.
    QSignalSpy completed(engine, &tn::desktop::DeskEngine::IndexCompleted);
    form->RefreshLibraryContents(true);
    EXPECT_TRUE(completed.wait(60000));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}

// Library > Clean up, "Remove all files (the media folders stay)", then Refresh Contents from the toolbar:
// the engine reads the folders again, though none of them changed on disk, and the library holds their files.
TEST_F(EngineWiringTest, RefreshContentsAfterACleanUpOfTheFilesReadsTheFoldersAgain) {
    tn::desktop::WriteAppSetting(QStringLiteral("WMsg\\LibRefreshResults"), QStringLiteral("0"));
    auto* engine = new tn::desktop::WiredDeskEngine;
    engine->client()->setEnginePath(tn::test::binaryDir() + QStringLiteral("/bin/tnrindex"));
    ASSERT_TRUE(start({}, engine));
    showActive();
    const QString music = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/music");
    tn::desktop::test::makeWavs(music, 4);
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES (?)"), music + u'/').ok());
    QSignalSpy completed(engine, &tn::desktop::DeskEngine::IndexCompleted);
    QAbstractButton* refresh = form->findChild<QAbstractButton*>(QStringLiteral("toolbarBut(1)"));
    ASSERT_NE(refresh, nullptr);
    // The engine's own first run may still be on (it takes no request then): asked until a run brought the
    // folder in.
    for (int i = 0; i < 5 && column("SELECT count(*) FROM FILES") != QLatin1String("4"); ++i) {
        completed.clear();
        QTest::mouseClick(refresh, Qt::LeftButton);
        ASSERT_TRUE(completed.wait(60000));
    }
    ASSERT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("4"));

    choice = 0;
    QMenuBar* bar = form->menuBar();
    QMenu* library = form->findChild<QMenu*>(QStringLiteral("mLibrary"));
    ASSERT_NE(library, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(library->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(library));
    clickMenuEntry(QStringLiteral("smLibrary(3)"));
    ASSERT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("0"));
    ASSERT_EQ(column("SELECT count(*) FROM MMFOLDERS"), QStringLiteral("1"));

    completed.clear();
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(completed.wait(60000));
    EXPECT_EQ(completed.first().value(1).toInt(), 4); // added
    EXPECT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("4"));
    // the tree shows them again
    QTRY_VERIFY_WITH_TIMEOUT(node(QStringLiteral("_art") + form->MUI()->Text(141)) != nullptr, 10000);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}

// A lame-made song whose tag edit was killed while its audio moved, and whose torn bytes another program then
// changed in one place: Refresh Contents from the toolbar runs the engine's refresh, which may not write it,
// and the window names it.
TEST_F(EngineWiringTest, RefreshContentsNamesATornSongItMayNotWrite) {
    tn::desktop::WriteAppSetting(QStringLiteral("WMsg\\LibRefreshResults"), QStringLiteral("0"));
    auto* engine = new tn::desktop::WiredDeskEngine;
    engine->client()->setEnginePath(tn::test::binaryDir() + QStringLiteral("/bin/tnrindex"));
    ASSERT_TRUE(start({}, engine));
    showActive();
    const QString music = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/music");
    const QString song = music + QStringLiteral("/song.mp3"), wav = home.file(QStringLiteral("song.wav"));
    ASSERT_TRUE(QDir().mkpath(music));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"),
                                                        QStringLiteral("44100"), QStringLiteral("-c"),
                                                        QStringLiteral("2"), wav, QStringLiteral("synth"),
                                                        QStringLiteral("150"), QStringLiteral("sine"),
                                                        QStringLiteral("300")}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"),
                                                         QStringLiteral("160"), QStringLiteral("--tt"),
                                                         QStringLiteral("Title"), QStringLiteral("--add-id3v2"),
                                                         wav, song}),
              0);
    ASSERT_NO_FATAL_FAILURE(tn::test::editKilledPartWay(song, 1 << 20));
    {
        QFile f(song);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(2 << 20));
        ASSERT_EQ(f.write("x", 1), 1);
    }
    const QByteArray torn = tn::test::readFile(song);
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES (?)"), music + u'/').ok());
    QSignalSpy completed(engine, &tn::desktop::DeskEngine::IndexCompleted);
    QAbstractButton* refresh = form->findChild<QAbstractButton*>(QStringLiteral("toolbarBut(1)"));
    ASSERT_NE(refresh, nullptr);
    // The engine's own first run may still be on (it takes no request then): asked once it is idle, until a
    // run of ours ends; a run reads the whole song, which takes a while on a loaded machine.
    for (int i = 0; i < 5 && messages.isEmpty(); ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(!engine->Busy(), 120000);
        completed.clear();
        QTest::mouseClick(refresh, Qt::LeftButton);
        ASSERT_TRUE(completed.wait(120000));
    }
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(song) && messages[0].contains(QStringLiteral("neither")))
        << messages[0].toStdString();
    EXPECT_TRUE(tn::test::readFile(song) == torn);
}

// "/debug" anywhere on the command line, in any letter case: the real system check shows in place of the
// window, naming what it checked, and the program ends when it is closed. No engine is started.
TEST_F(EngineWiringTest, DebugSwitchShowsTheSystemCheckAndEnds) {
    auto* engine = new tn::desktop::WiredDeskEngine;
    engine->client()->setEnginePath(tn::test::binaryDir() + QStringLiteral("/bin/tnrindex"));
    QStringList labels;
    auto shown = whenModal<tn::desktop::sysInfoForm>([&labels](tn::desktop::sysInfoForm* check) {
        for (int i = 0; i < check->llist()->topLevelItemCount(); ++i)
            labels << check->llist()->topLevelItem(i)->text(0);
        QTest::mouseClick(check->findChild<QPushButton*>(QStringLiteral("closeBut")), Qt::LeftButton);
    });
    EXPECT_FALSE(start({QStringLiteral("--x"), QStringLiteral("/DeBuG")}, engine));
    EXPECT_TRUE(*shown);
    EXPECT_TRUE(form->isDebugRun());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->MediaLib(), nullptr);
    EXPECT_FALSE(tn::indexer::engineRunning());
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
    EXPECT_TRUE(labels.contains(QStringLiteral("WMA tag writer"))) << qPrintable(labels.join(u'|'));
    EXPECT_FALSE(labels.join(u'|').contains(QStringLiteral("Windows Media Player")));
}

TEST_F(EngineWiringTest, TheFirstRunWizardScansThroughTheWindowAndShowsTheEnginesProgress) {
    // No counts for the run before the wizard's.
    tn::desktop::WriteAppSetting(QStringLiteral("WMsg\\LibRefreshResults"), QStringLiteral("0"));
    auto* engine = new tn::desktop::WiredDeskEngine;
    engine->client()->setEnginePath(tn::test::binaryDir() + QStringLiteral("/bin/tnrindex"));
    ASSERT_TRUE(start({}, engine));
    const QString music = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/music");
    tn::desktop::test::makeWavs(music, 4);
    // The engine's own first run is over, so the wizard's request is the run that scans.
    QSignalSpy completed(engine, &tn::desktop::DeskEngine::IndexCompleted);
    form->RefreshLibraryContents(true);
    ASSERT_TRUE(completed.wait(60000));
    const auto resultPopups = [this] {
        int n = 0;
        for (const tn::desktop::popMsgForm* w : tn::desktop::popMsgService()->openWindows())
            n += w->mTitle == form->MUI()->Text(20);
        return n;
    };
    ASSERT_EQ(resultPopups(), 0);
    tn::desktop::appSettings().MsgLibRefreshResults = true;

    // Through the wizard's pages as a user would; the folder editor it opens adds the music folder. A click
    // is queued, so a button that opens a modal window does not hold up the next look, and nothing else is
    // done until it was made.
    bool clicking = false;
    const auto click = [&clicking](QWidget* w, const char* name) {
        clicking = true;
        QAbstractButton* b = w->findChild<QAbstractButton*>(QString::fromLatin1(name));
        QMetaObject::invokeMethod(
            b,
            [b, &clicking] {
                clicking = false;
                b->click();
            },
            Qt::QueuedConnection);
    };
    QString scanLine;
    bool openWhileScanning = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (clicking)
            return;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* editor = qobject_cast<tn::desktop::mmFoldersForm*>(modal)) {
            editor->browseFolder = [&](const QString&) { return music; };
            editor->addFolder();
            click(editor, "cancelBUT");
        } else if (auto* wiz = qobject_cast<tn::desktop::wizForm*>(modal)) {
            if (wiz->page() == tn::desktop::wizForm::Scanning)
                openWhileScanning = engine->WizardOpen();
            else if (wiz->isEnabled())
                click(wiz, "nextBUT");
            if (wiz->page() == tn::desktop::wizForm::Finished)
                scanLine = wiz->scanPC()->text();
        }
    });
    user.start(10);
    engine->RunFirstRunWizard(form.get()); // returns when the wizard was finished
    user.stop();

    EXPECT_TRUE(openWhileScanning);
    EXPECT_FALSE(engine->WizardOpen());
    // The window passed the run's progress on to the wizard's scan line, and showed the counts of the run it
    // asked for.
    const QString line = form->MUI()->Text(21, {QStringLiteral("PERCENT")});
    ASSERT_TRUE(line.contains(QStringLiteral("PERCENT")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") +
                                   QRegularExpression::escape(line).replace(
                                       QStringLiteral("PERCENT"), QStringLiteral("(100|[1-9]?[0-9])")) +
                                   u'$')
                    .match(scanLine)
                    .hasMatch())
        << qPrintable(scanLine);
    EXPECT_EQ(resultPopups(), 1);
    EXPECT_EQ(column("SELECT count(*) FROM FILES WHERE TYPE = 'WAV';"), QStringLiteral("4"));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}

TEST_F(EngineWiringTest, AnOfferedUpdateGivesItsReleaseDateAsYearMonthDay) {
    // The maker's site: a plain local server of one reply file.
    const QString site = home.file(QStringLiteral("site"));
    QDir().mkpath(site);
    QFile reply(site + QStringLiteral("/getinfo2.asp"));
    ASSERT_TRUE(reply.open(QIODevice::WriteOnly));
    reply.write("@version=99.0\r\n@rdate=2026-03-01\r\n@msg=Faster|News\r\n[EOF]");
    reply.close();
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                  QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("--directory"), site});
    ASSERT_TRUE(server.waitForReadyRead(30000));
    const QRegularExpressionMatch port = QRegularExpression(QStringLiteral("port (\\d+)"))
                                             .match(QString::fromUtf8(server.readAllStandardOutput()));
    ASSERT_TRUE(port.hasMatch());
    tn::desktop::WriteAppSetting(QStringLiteral("Misc\\UpdateSite"),
                                 QStringLiteral("http://127.0.0.1:") + port.captured(1));

    auto* engine = new tn::desktop::WiredDeskEngine;
    engine->client()->setEnginePath(tn::test::binaryDir() + QStringLiteral("/bin/tnrindex"));
    ASSERT_TRUE(start({}, engine));
    QSignalSpy offered(engine, &tn::desktop::DeskEngine::UpdateAvailable);
    engine->CheckForUpdates(false);
    ASSERT_TRUE(offered.wait(30000));
    EXPECT_EQ(offered.first().value(0).toString(), QStringLiteral("99.0"));
    EXPECT_EQ(offered.first().value(1).toString(), QStringLiteral("2026-03-01"));
    EXPECT_EQ(offered.first().value(2).toString(), QStringLiteral("News"));
    EXPECT_EQ(offered.first().value(3).toString(), QStringLiteral("Faster"));
    server.kill();
    server.waitForFinished(10000);
}

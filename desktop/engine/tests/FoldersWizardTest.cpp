// The media-folder editor on a real library and the first-run wizard against a real engine, offscreen, driven
// through their buttons and the message boxes they raise.
#include "desktop/engine/MediaFoldersForm.h"
#include "desktop/engine/WizardForm.h"

#include "desktop/engine/tests/EngineFixture.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "utility/controls/OvButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace tn::desktop {
namespace {

using namespace tn::desktop::test;

tn::lang::clsMUI english() {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    return mui;
}

// Acts on the next modal window of type T as soon as it shows; fails the test when none shows within 30 s.
// Destroying the watch before that stops it.
template <class T> class WhenShown {
public:
    explicit WhenShown(std::function<void(T*)> act, const char* what = "a window") {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, act, what] {
            if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
                timer_.stop();
                done_ = true;
                act(w);
            } else if (clock_.hasExpired(30000)) {
                timer_.stop();
                ADD_FAILURE() << what << " did not show";
            }
        });
        clock_.start();
        timer_.start();
    }
    bool done() const { return done_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    bool done_ = false;
};

QAbstractButton* button(QWidget& w, const char* name) {
    return w.findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// Answers a message box after checking its text and title.
std::function<void(QMessageBox*)> answer(const QString& text, const QString& title,
                                         QMessageBox::StandardButton press = QMessageBox::Ok) {
    return [=](QMessageBox* box) {
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->windowTitle(), title);
        box->button(press)->click();
    };
}

QStringList listed(const mmFoldersForm& f) {
    QStringList out;
    for (int i = 0; i < f.flist()->topLevelItemCount(); ++i)
        out << f.flist()->topLevelItem(i)->text(0) + u'=' + f.flist()->topLevelItem(i)->text(1);
    return out;
}

class MediaFolders : public ::testing::Test {
protected:
    void SetUp() override {
        makeLibrary();
        lib.setDatabase(library());
        ASSERT_TRUE(lib.Ready());
        root = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/tree");
        for (const char* d : {"music/inner", "other"})
            QDir().mkpath(root + u'/' + QString::fromLatin1(d));
    }
    tn::test::TempHome home;
    tn::lang::clsMUI mui = english();
    medialib::NFMediaLibrary lib;
    QString root;
};

TEST_F(MediaFolders, AddingChecksAgainstTheWatchedFolders) {
    mmFoldersForm f(lib, mui);
    QString pick;
    QStringList titles;
    f.browseFolder = [&](const QString& title) {
        titles << title;
        return pick;
    };
    f.show();
    EXPECT_EQ(f.flist()->topLevelItemCount(), 0);
    EXPECT_FALSE(button(f, "killBUT")->isEnabled());

    const QString music = root + QStringLiteral("/music/");
    pick = root + QStringLiteral("/music");
    button(f, "addBUT")->click();
    EXPECT_EQ(titles.value(0), mui.Text(140));
    EXPECT_EQ(listed(f), QStringList{music + u'=' + mui.Text(178)});
    EXPECT_TRUE(f.FoldersChanged);
    EXPECT_TRUE(button(f, "killBUT")->isEnabled());

    const QString info = mui.Text(96);
    const struct {
        QString pick;
        QString box; // the information box's text; "" for none
    } refused[] = {
        {root + QStringLiteral("/music/"), mui.Text(94)},
        {QStringLiteral("  ") + root + QStringLiteral("//music// "), mui.Text(94)},
        {root + QStringLiteral("/music/inner"), mui.Text(95, {music})},
        {QString(), QString()}, // the browser was cancelled
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.pick.toStdString());
        f.FoldersChanged = false;
        pick = c.pick;
        std::optional<WhenShown<QMessageBox>> box;
        if (!c.box.isEmpty())
            box.emplace(answer(c.box, info));
        button(f, "addBUT")->click();
        EXPECT_EQ(box.has_value(), box && box->done());
        EXPECT_EQ(listed(f), QStringList{music + u'=' + mui.Text(178)});
        EXPECT_FALSE(f.FoldersChanged);
    }

    // A folder the library refuses: an error box, and the list as the library has it.
    pick = root + QStringLiteral("/gone");
    {
        WhenShown<QMessageBox> box(answer(mui.Text(97), mui.Text(98)));
        button(f, "addBUT")->click();
        EXPECT_TRUE(box.done());
    }
    EXPECT_FALSE(f.FoldersChanged);

    // The parent of a watched folder takes its place.
    pick = root;
    button(f, "addBUT")->click();
    EXPECT_EQ(listed(f), QStringList{root + QStringLiteral("/=") + mui.Text(178)});
    EXPECT_TRUE(f.FoldersChanged);

    // The root of the file system is asked about first; No keeps the list.
    pick = QStringLiteral("/");
    {
        WhenShown<QMessageBox> box(answer(mui.Text(92), mui.Text(93), QMessageBox::No));
        button(f, "addBUT")->click();
        EXPECT_TRUE(box.done());
    }
    EXPECT_EQ(f.flist()->topLevelItemCount(), 1);
    EXPECT_EQ(f.flist()->topLevelItem(0)->text(0), root + u'/');
}

TEST_F(MediaFolders, RemovingNeedsASelectionAndAsksTwice) {
    const QString music = root + QStringLiteral("/music/"), other = root + QStringLiteral("/other/");
    ASSERT_TRUE(lib.mediaFolders()->add(music));
    ASSERT_TRUE(lib.mediaFolders()->add(other));
    sql(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES ('%1a.mp3', 'a.mp3', "
                       "'a', 'MP3'), "
                       "('%1inner/b.mp3', 'b.mp3', 'b', 'MP3'), ('%2c.mp3', 'c.mp3', 'c', 'MP3');"
                       "INSERT INTO VFOLDERS (DESCRIPT) VALUES ('list');"
                       "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, ID FROM FILES;")
            .arg(music, other));
    mmFoldersForm f(lib, mui);
    f.show();
    ASSERT_EQ(f.flist()->topLevelItemCount(), 2);
    auto select = [&](const QString& path) {
        for (int i = 0; i < f.flist()->topLevelItemCount(); ++i)
            if (f.flist()->topLevelItem(i)->text(0) == path)
                f.flist()->setCurrentItem(f.flist()->topLevelItem(i));
    };

    // Nothing selected: nothing to remove, and nothing is asked.
    f.flist()->clearSelection();
    EXPECT_FALSE(button(f, "killBUT")->isEnabled());
    f.removeFolder();
    EXPECT_EQ(f.flist()->topLevelItemCount(), 2);

    select(music);
    ASSERT_TRUE(button(f, "killBUT")->isEnabled());
    {
        WhenShown<QMessageBox> box(answer(mui.Text(99), mui.Text(100), QMessageBox::No));
        button(f, "killBUT")->click();
        EXPECT_TRUE(box.done());
    }
    EXPECT_EQ(f.flist()->topLevelItemCount(), 2);
    EXPECT_FALSE(f.FoldersChanged);

    // Yes, and Yes to the files as well (the second question defaults to No).
    {
        std::optional<WhenShown<QMessageBox>> second;
        WhenShown<QMessageBox> first([&](QMessageBox* box) {
            EXPECT_EQ(box->text(), mui.Text(99));
            second.emplace([&](QMessageBox* b) {
                EXPECT_EQ(b->text(), mui.Text(101));
                EXPECT_EQ(b->windowTitle(), mui.Text(102));
                EXPECT_EQ(b->defaultButton(), b->button(QMessageBox::No));
                b->button(QMessageBox::Yes)->click();
            });
            box->button(QMessageBox::Yes)->click();
        });
        button(f, "killBUT")->click();
        EXPECT_TRUE(first.done());
        EXPECT_TRUE(second && second->done());
    }
    EXPECT_TRUE(f.FoldersChanged);
    EXPECT_EQ(listed(f), QStringList{other + u'=' + mui.Text(178)});
    EXPECT_EQ(sql(QStringLiteral("SELECT FILENAME FROM FILES;")), QStringLiteral("c.mp3"));
    // The removed files' list entries went with them.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM VFFILES;")), QStringLiteral("1"));

    // The last folder, keeping its files' rows; the button goes off with it.
    select(other);
    {
        std::optional<WhenShown<QMessageBox>> second;
        WhenShown<QMessageBox> first([&](QMessageBox* box) {
            second.emplace([](QMessageBox* b) { b->button(QMessageBox::No)->click(); });
            box->button(QMessageBox::Yes)->click();
        });
        button(f, "killBUT")->click();
    }
    EXPECT_EQ(f.flist()->topLevelItemCount(), 0);
    EXPECT_FALSE(button(f, "killBUT")->isEnabled());
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("1"));

    // The close box only hides the window; what changed can still be read.
    f.close();
    EXPECT_TRUE(f.isHidden());
    EXPECT_TRUE(f.FoldersChanged);
}

// Drives the media-folder editor the wizard opens: adds `folder` when given, then closes it.
WhenShown<mmFoldersForm>* editFolders(const QString& folder) {
    return new WhenShown<mmFoldersForm>(
        [folder](mmFoldersForm* editor) {
            if (!folder.isEmpty()) {
                editor->browseFolder = [folder](const QString&) { return folder; };
                editor->addFolder();
            }
            button(*editor, "cancelBUT")->click();
        },
        "the media-folder editor");
}

void expectStep(wizForm& wiz, int marked) {
    for (int i = 0; i <= std::min(marked, 3); ++i) {
        const auto* label = wiz.findChild<QLabel*>(QStringLiteral("lbl(%1)").arg(i));
        SCOPED_TRACE(i);
        EXPECT_EQ(label->font().bold(), i == marked);
        EXPECT_EQ(label->palette().color(QPalette::WindowText),
                  i == marked ? QColor(0, 0, 255) : QColor(64, 64, 64));
    }
}

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override {
        usePrivatePort();
        makeLibrary();
        music = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/music");
        makeWavs(music, 4);
        lib.setDatabase(library());
        ASSERT_TRUE(lib.Ready());
    }
    // Through the first two pages to the one that starts the scan, adding the music folder on the way.
    void toReadyPage(wizForm& wiz) {
        wiz.show();
        button(wiz, "nextBUT")->click();
        ASSERT_EQ(wiz.page(), wizForm::Folders);
        expectStep(wiz, 1);
        // The editor left without a change: a warning, and the page stays.
        {
            std::unique_ptr<WhenShown<mmFoldersForm>> editor(editFolders(QString()));
            WhenShown<QMessageBox> box(answer(mui.Text(137), mui.Text(138)));
            button(wiz, "nextBUT")->click();
            EXPECT_TRUE(box.done());
        }
        ASSERT_EQ(wiz.page(), wizForm::Folders);
        // An end of some other refresh on this page changes nothing.
        wiz.LibRefreshComplete();
        ASSERT_EQ(wiz.page(), wizForm::Folders);
        std::unique_ptr<WhenShown<mmFoldersForm>> editor(editFolders(music));
        button(wiz, "nextBUT")->click();
        ASSERT_TRUE(editor->done());
        ASSERT_EQ(wiz.page(), wizForm::ReadyToScan);
        expectStep(wiz, 2);
    }
    void expectFinished(wizForm& wiz, int files = 4) {
        ASSERT_TRUE(wait::waitUntil([&] { return wiz.page() == wizForm::Finished; }, 120000));
        EXPECT_TRUE(wiz.isEnabled());
        expectStep(wiz, 3);
        EXPECT_TRUE(button(wiz, "closeBut")->isHidden());
        EXPECT_EQ(button(wiz, "nextBUT")->text(), mui.Text(139));
        // The folder's files are in the library.
        EXPECT_EQ(
            sql(QStringLiteral("SELECT count(*) FROM FILES WHERE FULLPATH LIKE '%1/%%.wav';").arg(music)),
            QString::number(files));
        wiz.LibRefreshComplete(); // once only
        EXPECT_EQ(wiz.page(), wizForm::Finished);
        // Esc finishes as Enter does.
        QTest::keyClick(&wiz, Qt::Key_Escape);
        EXPECT_TRUE(wiz.isHidden());
    }

    tn::test::TempHome home;
    EngineGuard guard;
    tn::lang::clsMUI mui = english();
    medialib::NFMediaLibrary lib;
    QString music;
};

TEST_F(FirstRun, TheEngineScansTheChosenFolder) {
    IndexEngineForm engine;
    engine.setEnginePath(enginePath());
    EventLog log(engine);
    engine.CompletedEventsEnabled = true;
    ASSERT_TRUE(engine.Connect());
    // The engine's own first run (of no folders) is over before the wizard starts.
    engine.Start(true);
    ASSERT_TRUE(log.waitFor(QStringLiteral("report")));

    wizForm wiz(&engine, lib, mui);
    toReadyPage(wiz);
    button(wiz, "nextBUT")->click();
    EXPECT_EQ(wiz.page(), wizForm::Scanning);
    expectStep(wiz, 2);
    expectFinished(wiz);
    // It was the engine's run that found them.
    EXPECT_EQ(log.starting(QStringLiteral("report")).last(), QStringLiteral("report 4 4 0 0"));
}

TEST_F(FirstRun, AnEngineLostInTheScanLeavesItToTheLibrary) {
    makeWavs(music + QStringLiteral("/more"), 150);
    IndexEngineForm engine;
    engine.setEnginePath(enginePath());
    EventLog log(engine);
    engine.CompletedEventsEnabled = true;
    ASSERT_TRUE(engine.Connect());
    engine.Start(true);
    ASSERT_TRUE(log.waitFor(QStringLiteral("report")));

    wizForm wiz(&engine, lib, mui);
    toReadyPage(wiz);
    const QList<qint64> engines = process::lockHoldersOf(indexer::engineLockPath());
    ASSERT_EQ(engines.size(), 1);
    // The engine is held before it reads the wizard's start, then ends: the run it was asked for can never be
    // over, and no report of it can be on its way.
    ASSERT_EQ(::kill(pid_t(engines.first()), SIGSTOP), 0);
    button(wiz, "nextBUT")->click();
    EXPECT_EQ(wiz.page(), wizForm::Scanning);
    QTest::qWait(200);
    ASSERT_EQ(::kill(pid_t(engines.first()), SIGKILL), 0);
    ASSERT_TRUE(log.waitFor(QStringLiteral("lost")));
    expectFinished(wiz, 154);
    EXPECT_EQ(log.starting(QStringLiteral("report")).size(), 1) << "a report after the engine's end";
}

TEST_F(FirstRun, WithoutTheEngineTheLibraryScansItself) {
    IndexEngineForm engine; // never connected
    wizForm wiz(&engine, lib, mui);
    toReadyPage(wiz);
    button(wiz, "nextBUT")->click();
    expectFinished(wiz);
}

TEST_F(FirstRun, TheMainWindowMayAskForTheScan) {
    wizForm wiz(nullptr, lib, mui);
    QList<bool> asked;
    wiz.refreshLibrary = [&](bool forced) {
        asked << forced;
        return true;
    };
    toReadyPage(wiz);
    button(wiz, "nextBUT")->click();
    EXPECT_EQ(asked, QList<bool>{true});
    EXPECT_EQ(wiz.page(), wizForm::Scanning);
    EXPECT_FALSE(wiz.isEnabled());
    wiz.LibRefreshComplete();
    EXPECT_EQ(wiz.page(), wizForm::Finished);
    EXPECT_TRUE(wiz.isEnabled());
}

TEST_F(FirstRun, WhenNothingCanScanTheWizardSaysSoAndGoesBack) {
    wizForm wiz(nullptr, lib, mui);
    toReadyPage(wiz);
    lib.setDatabase(QString()); // the library closed: its own refresh cannot run either
    ASSERT_FALSE(lib.Ready());
    {
        WhenShown<QMessageBox> box(answer(mui.Text(652), mui.Text(653)));
        button(wiz, "nextBUT")->click();
        EXPECT_TRUE(box.done());
    }
    EXPECT_EQ(wiz.page(), wizForm::ReadyToScan);
    EXPECT_TRUE(wiz.isEnabled());
    EXPECT_TRUE(wiz.findChild<QWidget*>(QStringLiteral("wFrame(2)"))->isVisible());
}

} // namespace
} // namespace tn::desktop

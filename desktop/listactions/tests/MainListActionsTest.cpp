// The list actions in the main window: its list's right click, Delete key and Selected Items menu, the tree
// popup's Send To Folder/Disk, the virtual-folder entries after a tree build, and the tree and list the
// actions refresh.
#include "desktop/listactions/MainListActions.h"

#include "desktop/convert/FrmConvert.h"
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/tests/DeskFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QHeaderView>
#include <QApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QItemSelectionModel>
#include <QMenu>

using tn::desktop::AlbumKey;
using tn::desktop::ListActions;
using tn::desktop::ListPrompts;
using tn::desktop::mainForm;

namespace {

struct MainListActionsTest : ::testing::Test, tn::test::DeskFixture {
    ListActions* actions = nullptr;
    int option = 0;          // the delete choice
    QString target;          // the picked folder
    tn::desktop::PropertiesOutcome outcome;
    std::function<void()> editInProperties;

    // Starts the window as the program does: the actions attached before the start-up.
    bool startWithActions() {
        tn::desktop::MainFormPrompts prompts;
        prompts.message = [this](QWidget*, const QString& text, const QString& title, int) {
            messages << title + u'|' + text;
        };
        prompts.ask = [this](QWidget*, const QString&, const QString&) { return answer; };
        prompts.choose = [this](QWidget*, const QString&, const QStringList&) { return choice; };
        form = std::make_unique<mainForm>(QStringList{}, nullptr, prompts);
        actions = tn::desktop::AttachListActions(*form, [this](ListPrompts& p) {
            p.message = [this](QWidget*, const QString& text, const QString& title, int) {
                messages << title + u'|' + text;
            };
            p.ask = [this](QWidget*, const QString&, const QString&) { return answer; };
            p.choose = [this](QWidget*, const QString&, const QStringList&) { return option; };
            p.browseFolder = [this](QWidget*, const QString&) { return target; };
            p.properties = [this](QWidget*, const QString&) {
                if (editInProperties)
                    editInProperties();
                return outcome;
            };
        });
        QSignalSpy started(form.get(), &mainForm::startedUp);
        form->StartUp();
        EXPECT_TRUE(started.wait(30000));
        return !started.isEmpty() && started.first().first().toBool();
    }
    QList<qint64> listed() const {
        QList<qint64> ids;
        for (int r = 0; r < form->fileListModel()->rowCount(); ++r)
            ids.append(form->fileListModel()->id(r));
        return ids;
    }
    int rowOf(qint64 id) const { return int(listed().indexOf(id)); }
    void selectRows(const QList<int>& rows) {
        QItemSelectionModel* sel = form->llist()->selectionModel();
        sel->clear();
        for (int r : rows)
            sel->select(form->fileListModel()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!rows.isEmpty())
            sel->setCurrentIndex(form->fileListModel()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
    }
    QString selectedKey() const { return mainForm::nodeKey(form->tv1()->currentItem()); }
};

} // namespace

TEST_F(MainListActionsTest, TheWindowsListTreeAndMenusReachTheActions) {
    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    const qint64 b = mp3(QStringLiteral("b.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    const qint64 c = mp3(QStringLiteral("c.mp3"), QStringLiteral("Other"), QStringLiteral("Else"));
    ASSERT_TRUE(startWithActions());

    // the Selected Items submenu of the List menu holds the tools
    select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    ASSERT_EQ(listed().size(), 2);
    selectRows({rowOf(b), rowOf(a)});
    QAction* enumTracks = form->selectedItemsMenu()->findChild<QAction*>(QStringLiteral("smList2(4)"));
    ASSERT_NE(enumTracks, nullptr);
    ASSERT_TRUE(form->selectedItemsMenu()->actions().contains(enumTracks));
    QSignalSpy numbered(actions, &tn::desktop::ListActions::tagsWritten);
    enumTracks->trigger();
    ASSERT_TRUE(numbered.wait(60000));
    const bool aFirst = rowOf(a) < rowOf(b); // the list's order numbers them
    EXPECT_EQ(column("SELECT group_concat(MD_TRACK, ',') FROM (SELECT MD_TRACK FROM FILES WHERE ID IN (1, 2) "
                     "ORDER BY ID)"),
              aFirst ? QStringLiteral("1,2") : QStringLiteral("2,1"));

    // a right click with a selection opens the popup, with a virtual folder made from the tree meanwhile
    select(QStringLiteral("_mfr"));
    form->popAction_Click(0);
    select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    selectRows({0});
    form->llist()->rightClicked(QPoint(10, 10));
    EXPECT_TRUE(actions->popList()->isVisible());
    ASSERT_NE(actions->entry(QStringLiteral("mVFItem(0)")), nullptr);
    EXPECT_TRUE(actions->entry(QStringLiteral("mVFItem(0)"))->isVisible());
    actions->popList()->hide();

    // Send to, New Format: the converter with the selected files
    selectRows({rowOf(a)});
    int queued = -1;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* converter = qobject_cast<tn::desktop::frmConvert*>(QApplication::activeModalWidget())) {
            poll.stop();
            queued = converter->QueueCount();
            converter->reject();
        }
    });
    poll.start();
    actions->entry(QStringLiteral("mConvert"))->trigger();
    EXPECT_EQ(queued, 1);

    // properties that renamed the album: the album's node under its new name is selected and listed
    selectRows({rowOf(a)});
    outcome = {true, false, true};
    editInProperties = [&] {
        form->MediaLib()->Id3()->SetField(a, tn::medialib::TAG_ALBUM, QStringLiteral("New"));
        form->MediaLib()->Id3()->SetField(b, tn::medialib::TAG_ALBUM, QStringLiteral("New"));
    };
    actions->mLPop_Click(15);
    EXPECT_EQ(selectedKey(), AlbumKey(QStringLiteral("Band"), QStringLiteral("New")));
    EXPECT_EQ(listed().size(), 2);

    // the tree popup's Send To Folder/Disk copies every listed file into a folder named after the node
    select(QStringLiteral("_artBand"));
    target = home.file(QStringLiteral("out"));
    QDir().mkpath(target);
    answer = true;
    form->menuEntry(QStringLiteral("popAction(6)"))->trigger();
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/Band/a.mp3")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/Band/b.mp3")));

    // a new virtual folder reaches Send to with the tree's build; adding to it and moving within it
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Trip')")).ok());
    const qint64 trip = db.lastInsertId();
    form->MediaLib()->virtualFolders()->refresh();
    form->BuildLibraryTree(tn::desktop::TS_VFOLDERS);
    QAction* tripEntry = actions->entry(QStringLiteral("mVFItem(1)")); // after "New Folder"
    ASSERT_NE(tripEntry, nullptr);
    EXPECT_EQ(tripEntry->text(), QStringLiteral("Trip"));
    EXPECT_TRUE(tripEntry->isVisible());
    selectRows({rowOf(a), rowOf(b)});
    tripEntry->trigger();
    select(QStringLiteral("_mvf%1").arg(trip));
    ASSERT_EQ(listed().size(), 2);
    const qint64 second = listed()[1];
    selectRows({1});
    actions->mLPop_Click(12); // Move Up
    EXPECT_EQ(listed()[0], second);
    EXPECT_EQ(form->selectedRows(), QList<int>{0});

    // the Delete key: the entries leave the folder, the files stay in the library
    option = 0;
    form->llist_KeyUp(Qt::Key_Delete);
    EXPECT_EQ(listed().size(), 1);
    EXPECT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("3"));

    // elsewhere Delete takes the rows and rebuilds the tree: an artist without files goes
    select(QStringLiteral("_artOther"));
    selectRows({0});
    option = 0;
    form->llist_KeyUp(Qt::Key_Delete);
    EXPECT_EQ(node(QStringLiteral("_artOther")), nullptr);
    EXPECT_EQ(column(QStringLiteral("SELECT count(*) FROM FILES WHERE ID = %1").arg(c).toUtf8().constData()),
              QStringLiteral("0"));
    EXPECT_TRUE(QFileInfo::exists(home.file(QStringLiteral("music/c.mp3"))));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_F(MainListActionsTest, ShownColumnsWidthsGoBackToTheirSettingsAtShutdown) {
    ASSERT_TRUE(startWithActions());
    auto& columns = tn::desktop::appSettings().ListColumns;
    for (int n = 1; n <= 12; ++n)
        columns[size_t(n)] = {n == 1 || n == 3 || n == 4, 1500 + 15 * n};
    form->SetupListColumns();
    for (int h = 0; h < 3; ++h)
        form->llist()->header()->resizeSection(h, 100 + 10 * h);
    form->Shutdown();
    QList<int> widths;
    for (int n = 1; n <= 12; ++n)
        widths << columns[size_t(n)].Width;
    EXPECT_EQ(widths, (QList<int>{1500, 1530, 1650, 1800, 1575, 1590, 1605, 1620, 1635, 1650, 1665, 1680}));
    EXPECT_EQ(tn::desktop::ReadAppSetting(QStringLiteral("List\\Columns\\C03Width"), {}), QStringLiteral("1650"));
}

// Send to, New Format with "Delete original files" on every file of an album: once the converter closes, the
// list shows the library as it is, without the rows of the sources it deleted (their album is gone with them).
TEST_F(MainListActionsTest, AConversionThatDeletesItsSourcesRefillsTheList) {
    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    const qint64 b = mp3(QStringLiteral("b.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    ASSERT_TRUE(startWithActions());
    select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    ASSERT_EQ(listed().size(), 2);
    selectRows({rowOf(a), rowOf(b)});
    const QString out = home.file(QStringLiteral("converted"));

    QStringList seen;
    bool started = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->windowTitle();
            box->accept();
            return;
        }
        auto* converter = qobject_cast<tn::desktop::frmConvert*>(modal);
        if (!converter || started)
            return;
        started = true;
        const auto tick = [converter](const char* name) {
            auto* box = converter->findChild<QCheckBox*>(QLatin1String(name));
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        };
        converter->findChild<QComboBox*>(QStringLiteral("fType"))->setCurrentIndex(2); // WAV
        tick("chk1"); // not into the source folder
        QTest::keyClicks(converter->findChild<QLineEdit*>(QStringLiteral("fPath")), out);
        tick("chk6"); // delete the originals
        tick("chk5"); // the results stay out of the library
        QTest::mouseClick(converter->findChild<QPushButton*>(QStringLiteral("nextBUT")), Qt::LeftButton);
    });
    poll.start();
    actions->entry(QStringLiteral("mConvert"))->trigger();
    poll.stop();
    ASSERT_TRUE(started);
    EXPECT_EQ(seen, QStringList{QStringLiteral("Success")});
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("music/a.mp3"))));
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/a.wav")));
    EXPECT_EQ(listed(), QList<qint64>{});
}

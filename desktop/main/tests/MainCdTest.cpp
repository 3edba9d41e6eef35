// The main window with audio CDs: generated BIN/CUE discs stand in for drives. Clicking a disc's node shows
// the panel with its tracks, a track plays in the micro player, discs arriving and leaving change the tree
// (with the pop-up when it is wanted), and a picture of the panel is kept.
#include "desktop/cdpanel/CdPanel.h"
#include "desktop/cdrip/CddbForm.h"
#include "desktop/cdrip/RipWizForm.h"
#include "desktop/cdrip/tests/CddbServer.h"
#include "desktop/main/DeskEngine.h"
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/tests/DeskFixture.h"
#include "desktop/services/PopMsg.h"
#include "microplayer/uPlayer.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"
#include "utility/controls/OvButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

using tn::desktop::CdPanel;
using tn::test::ImageTrack;

namespace {

class ImageDrives : public tn::utility::CdDriveSource {
public:
    QStringList list;
    QStringList drives() override { return list; }
    void startWatching() override {}
    void stopWatching() override {}
    void change() { Q_EMIT mediaChanged(); }
};

// An engine whose news the test gives.
class NewsEngine : public tn::desktop::DeskEngine {
public:
    bool Connect() override { return true; }
};

struct MainCdTest : ::testing::Test, tn::test::DeskFixture {
    std::shared_ptr<ImageDrives> drives = std::make_shared<ImageDrives>();
    void SetUp() override { tn::utility::setCdDriveSource(drives); }
    void TearDown() override {
        form.reset();
        tn::utility::setCdDriveSource(nullptr);
    }
    QString disc(const QString& name, int tracks, const QString& folder = QStringLiteral("img")) {
        QVector<ImageTrack> t;
        for (int i = 0; i < tracks; ++i)
            t.append({true, (40 + 13 * i) * 75, 0.0});
        return tn::test::writeCdImage(home.file(folder), name, t);
    }
    // The watcher hears of a change; the coalesced tree build has run when this returns.
    void mediaChanged() {
        QSignalSpy built(form.get(), &tn::desktop::mainForm::treeBuilt);
        drives->change();
        ASSERT_TRUE(built.wait(10000));
    }
    int popups() { return int(tn::desktop::popMsgService()->openWindows().size()); }
};

} // namespace

TEST_F(MainCdTest, DiscNodeShowsThePanelAndATrackPlaysInTheMicroPlayer) {
    row(QStringLiteral("A"), QStringLiteral("B"));
    const QString cue = disc(QStringLiteral("one"), 12);
    drives->list = {cue};
    ASSERT_TRUE(start());
    CdPanel* panel = form->acdFrame();
    EXPECT_GT(panel->cdiGenre()->count(), 100); // the library's genre table, the empty entry first
    EXPECT_EQ(panel->cdiGenre()->itemData(0).toInt(), 255);
    EXPECT_TRUE(panel->cdiGenre()->itemText(0).isEmpty());

    select(QStringLiteral("_cdi1"));
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(panel->geometry(), form->llist()->geometry());
    ASSERT_EQ(panel->tlist()->topLevelItemCount(), 12);
    EXPECT_EQ(panel->tlist()->topLevelItem(11)->text(1), QStringLiteral("12"));
    EXPECT_EQ(panel->cdiTracks()->text(), QStringLiteral("12"));
    EXPECT_TRUE(panel->btRipCD(0)->isEnabled() && panel->btRipCD(1)->isEnabled() &&
                panel->btGetCDInfo()->isEnabled());

    // the track plays from the disc's drive; the hidden player shows itself
    form->MicroPlayer()->hide();
    panel->tlist()->setCurrentItem(panel->tlist()->topLevelItem(2));
    panel->tlist_DblClick();
    EXPECT_FALSE(form->MicroPlayer()->isHidden());
    const QTreeWidget* list = form->MicroPlayer()->playlist();
    ASSERT_EQ(list->topLevelItemCount(), 12);
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 2);
    EXPECT_EQ(form->MicroPlayer()->listTag(), QStringLiteral("CD_") + cue);

    // another node hides the panel again
    select(QStringLiteral("_artA"));
    EXPECT_TRUE(panel->isHidden());
}

// While the panel covers the file list, the List menu and its keys are off: Ctrl+A selects nothing hidden.
TEST_F(MainCdTest, TheListMenuIsOffWhileThePanelShows) {
    row(QStringLiteral("A"), QStringLiteral("B"));
    row(QStringLiteral("A"), QStringLiteral("C"));
    drives->list = {disc(QStringLiteral("one"), 3)};
    ASSERT_TRUE(start());
    showActive();
    QAction* selectAll = form->menuEntry(QStringLiteral("smList(0)"));
    ASSERT_NE(selectAll, nullptr);
    clickNode(QStringLiteral("_artA"));
    ASSERT_EQ(form->fileListModel()->rowCount(), 2);

    clickNode(QStringLiteral("_cdi1"));
    EXPECT_FALSE(form->acdFrame()->isHidden());
    EXPECT_FALSE(form->listMenu()->menuAction()->isEnabled());
    for (const char* entry : {"smList(0)", "smList(1)", "smList(3)"})
        EXPECT_FALSE(form->menuEntry(QString::fromLatin1(entry))->isEnabled()) << entry;
    QTest::keyClick(form->tv1(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->tv1(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(form->selectedRows().isEmpty());

    // another node: the list and its menu are back
    clickNode(QStringLiteral("_artA"));
    EXPECT_TRUE(form->acdFrame()->isHidden());
    EXPECT_TRUE(form->listMenu()->menuAction()->isEnabled());
    QTest::keyClick(form->tv1(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->selectedRows(), (QList<int>{0, 1}));
}

TEST_F(MainCdTest, DiscsArrivingAndLeavingChangeTheTreeAndMayBeAnnounced) {
    const QString first = disc(QStringLiteral("one"), 2), second = disc(QStringLiteral("two"), 3);
    tn::desktop::WriteAppSetting(QStringLiteral("WMsg\\NewAudioCD"), QStringLiteral("0"));
    ASSERT_TRUE(start());
    EXPECT_EQ(node(QStringLiteral("_cdl")), nullptr);

    // a disc while the pop-up is off: the node, no pop-up
    drives->list = {first};
    mediaChanged();
    ASSERT_NE(node(QStringLiteral("_cdi1")), nullptr);
    EXPECT_EQ(popups(), 0);

    // a second one while it is on: its node and the pop-up
    tn::desktop::appSettings().MsgNewAudioCD = true;
    drives->list = {first, second};
    mediaChanged();
    ASSERT_NE(node(QStringLiteral("_cdi2")), nullptr);
    EXPECT_EQ(popups(), 1);

    // the shown disc leaves: the panel follows the drive that is left; the last one leaving hides it
    select(QStringLiteral("_cdi2"));
    EXPECT_EQ(form->acdFrame()->tlist()->topLevelItemCount(), 3);
    drives->list = {second};
    mediaChanged();
    EXPECT_EQ(node(QStringLiteral("_cdi2")), nullptr);
    EXPECT_EQ(popups(), 1);
    drives->list.clear();
    mediaChanged();
    EXPECT_EQ(node(QStringLiteral("_cdl")), nullptr);
    EXPECT_TRUE(form->acdFrame()->isHidden());
}

// An image whose BIN file is gone does not vanish without a word: a pop-up names it and why, once; the disc
// beside it is shown as ever. A sheet that names another data file than the one read gets both names.
TEST_F(MainCdTest, AnImageThatCannotBeReadIsNamedOnce) {
    // A folder whose path is wider than the pop-up.
    const QString dir = QStringLiteral("Disc_images_kept_from_the_old_computer_in_the_attic");
    const QString good = disc(QStringLiteral("good"), 2), broken = disc(QStringLiteral("broken"), 1, dir);
    const QString bin = home.file(dir + QStringLiteral("/broken.bin"));
    ASSERT_TRUE(QFile::remove(bin));
    const QString one = disc(QStringLiteral("one"), 1);
    const QString oneBin = home.file(QStringLiteral("img/one.bin"));
    ASSERT_TRUE(QFile::rename(oneBin, home.file(QStringLiteral("img/t1.raw"))));
    tn::test::writeFile(one, tn::test::readFile(one).replace("one.bin", "t1.raw"));
    tn::desktop::WriteAppSetting(QStringLiteral("WMsg\\NewAudioCD"), QStringLiteral("0"));
    drives->list = {good, broken, one};
    ASSERT_TRUE(start());
    ASSERT_NE(node(QStringLiteral("_cdi1")), nullptr);
    EXPECT_EQ(node(QStringLiteral("_cdi2")), nullptr);
    // Both are named in one pop-up (two would lie on one another), each in its own paragraph.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popups() > 0; }, 10000));
    QTest::qWait(100);
    ASSERT_EQ(popups(), 1);
    tn::desktop::popMsgForm* pop = tn::desktop::popMsgService()->openWindows()[0];
    // The pop-up wraps its lines where it must, long paths too.
    const auto unwrapped = [](QString text) { return text.remove(QStringLiteral("\r\n")).remove(u' '); };
    EXPECT_EQ(unwrapped(pop->MText),
              unwrapped(QStringLiteral("The disc image %1 cannot be read: its data file %2 is missing.").arg(broken, bin) +
                        QStringLiteral("The disc image %1 cannot be read: its data file %2 is missing (the sheet names "
                                       "%3, but an image is read from the file named as its sheet, with .bin).")
                            .arg(one, oneBin, home.file(QStringLiteral("img/t1.raw")))));
    EXPECT_EQ(pop->MText.count(QStringLiteral("\r\n\r\n")), 1);
    // No line is wider than the text area, whatever the length of the folder's path.
    const QFontMetrics metrics(pop->font());
    for (const QString& line : pop->MText.split(QStringLiteral("\r\n")))
        EXPECT_LE(metrics.horizontalAdvance(line), pop->width()) << line.toStdString();
    const QString shots = tn::test::binaryDir() + QStringLiteral("/screenshots/desktop-main");
    QDir().mkpath(shots);
    EXPECT_TRUE(pop->grab().save(shots + QStringLiteral("/unreadable-images.png")));
    drives->change();
    QCoreApplication::processEvents();
    QTest::qWait(100);
    EXPECT_EQ(popups(), 1);
}

// The panel's buttons open the real lookup window, against the CD-database test server on loopback, and the
// real rip wizard, which the test reads and closes.
TEST_F(MainCdTest, ButtonsOpenTheLookupAndTheRipWizardWithThePanelsDisc) {
    QString entry = QStringLiteral("210 jazz 0a0b0c0d entry follows\r\nDTITLE=x / y\r\n");
    for (int i = 0; i < 3; ++i)
        entry += QStringLiteral("TTITLE%1=Take %2\r\n").arg(i).arg(i + 1);
    entry += QStringLiteral("DYEAR=1959\r\nDGENRE=Jazz\r\n.\r\n");
    auto server = std::make_unique<tn::test::CddbServer>(
        home, QVector<tn::test::Rule>{
                  {QStringLiteral("cddb query"), QStringLiteral("200 jazz 0a0b0c0d Miles Davis / Kind of Blue\r\n")},
                  {QStringLiteral("cddb read"), entry}});

    drives->list = {disc(QStringLiteral("one"), 3), disc(QStringLiteral("two"), 3)};
    ASSERT_TRUE(start());
    select(QStringLiteral("_cdi2"));
    CdPanel* panel = form->acdFrame();
    panel->btGetCDInfo_Click(); // one exact match: the window reads it and closes by itself
    // the first command posted is the disc's own query
    EXPECT_EQ(server->commands().value(0), panel->cdiIDTag());
    QStringList titles;
    for (int i = 0; i < panel->tlist()->topLevelItemCount(); ++i)
        titles << panel->tlist()->topLevelItem(i)->text(0);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Take 1"), QStringLiteral("Take 2"), QStringLiteral("Take 3")}));
    EXPECT_EQ(panel->cdiArtist()->text() + u'|' + panel->cdiAlbum()->text() + u'|' + panel->cdiYear()->text(),
              QStringLiteral("Miles Davis|Kind of Blue|1959"));
    EXPECT_EQ(panel->cdiGenre()->currentText(), QStringLiteral("Jazz"));
    server.reset();

    // "Rip selected" hands the wizard the second track of the second drive under its looked-up title
    panel->tlist()->topLevelItem(1)->setSelected(true);
    QString seen;
    QTimer::singleShot(0, [&] {
        auto* wizard = qobject_cast<tn::desktop::ripWizForm*>(QApplication::activeModalWidget());
        if (!wizard)
            return;
        seen = QStringLiteral("%1 %2|%3|%4|%5|%6").arg(wizard->CDTrackCount).arg(wizard->CDDriveIndex)
                   .arg(wizard->CDTrackName(1)).arg(wizard->CDTrackNumber(1)).arg(wizard->CDArtist)
                   .arg(wizard->CDGenreID);
        wizard->askYesNo = [](const QString&, const QString&) { return true; };
        wizard->reject();
    });
    panel->btRipCD_Click(1);
    EXPECT_EQ(seen, QStringLiteral("1 2|Take 2|2|Miles Davis|8"));
}

// What the lookup put into the panel stays while the rip wizard is used: a tree rebuild while it shows (the
// engine's report) and the library refresh after a rip into the library both show the disc's node again.
TEST_F(MainCdTest, TheLookedUpNamesStayThroughTheRipWizard) {
    tn::test::CddbServer server(
        home,
        {{QStringLiteral("cddb query"), QStringLiteral("200 jazz 0a0b0c0d Miles Davis / Kind of Blue\r\n")},
         {QStringLiteral("cddb read"),
          QStringLiteral("210 jazz 0a0b0c0d\r\nTTITLE0=So What\r\nTTITLE1=Blue in "
                         "Green\r\nDYEAR=1959\r\nDGENRE=Jazz\r\n.\r\n")}});
    drives->list = {tn::test::writeCdImage(home.file(QStringLiteral("img")), QStringLiteral("kob"),
                                           {{true, 75, 440}, {true, 90, 550}})};
    auto* engine = new NewsEngine;
    ASSERT_TRUE(start({}, engine));
    showActive();
    clickNode(QStringLiteral("_cdi1"));
    CdPanel* panel = form->acdFrame();
    ASSERT_FALSE(panel->isHidden());
    const auto shown = [panel]() -> std::string {
        QStringList t;
        for (int i = 0; i < panel->tlist()->topLevelItemCount(); ++i)
            t << panel->tlist()->topLevelItem(i)->text(0);
        return QString(t.join(u',') + u'|' + panel->cdiArtist()->text() + u'|' + panel->cdiAlbum()->text() +
                       u'|' + panel->cdiYear()->text() + u'|' + panel->cdiGenre()->currentText())
            .toStdString();
    };
    QTest::mouseClick(panel->btGetCDInfo(), Qt::LeftButton);
    const std::string looked = "So What,Blue in Green|Miles Davis|Kind of Blue|1959|Jazz";
    ASSERT_EQ(shown(), looked);

    // Opened, the engine reports while it shows, closed with Cancel and Yes.
    std::string whileOpen;
    auto opened = whenModal<tn::desktop::ripWizForm>([&](tn::desktop::ripWizForm* wizard) {
        QSignalSpy built(form.get(), &tn::desktop::mainForm::treeBuilt);
        Q_EMIT engine->IndexCompleted(0, 0, 0, 0);
        ASSERT_TRUE(built.wait(10000));
        whileOpen = shown();
        whenModal<QMessageBox>(
            [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton); });
        QTest::mouseClick(wizard->cancelBUT(), Qt::LeftButton);
    });
    QTest::mouseClick(panel->btRipCD(0), Qt::LeftButton);
    ASSERT_TRUE(*opened);
    EXPECT_EQ(whileOpen, looked);
    EXPECT_EQ(shown(), looked);

    // Ripped as WAV into a folder that joins the library; the library's refresh rebuilds the tree.
    const QString out = home.file(QStringLiteral("ripped"));
    QDir().mkpath(out);
    QSignalSpy built(form.get(), &tn::desktop::mainForm::treeBuilt);
    bool finished = false;
    opened = whenModal<tn::desktop::ripWizForm>([&](tn::desktop::ripWizForm* wizard) {
        wizard->fType()->setCurrentIndex(2);
        wizard->oFolder()->selectAll();
        QTest::keyClicks(wizard->oFolder(), out);
        if (wizard->chk1()->isChecked())
            QTest::mouseClick(wizard->chk1(), Qt::LeftButton, {}, QPoint(8, wizard->chk1()->height() / 2));
        if (!wizard->chk2()->isChecked())
            QTest::mouseClick(wizard->chk2(), Qt::LeftButton, {}, QPoint(8, wizard->chk2()->height() / 2));
        QTest::mouseClick(wizard->nextBUT(), Qt::LeftButton);
        QSignalSpy ended(wizard, &tn::desktop::ripWizForm::runFinished);
        QTest::mouseClick(wizard->nextBUT(), Qt::LeftButton);
        ASSERT_TRUE(ended.wait(120000));
        finished = !ended.first().first().toBool();
        QTest::mouseClick(wizard->nextBUT(), Qt::LeftButton);
    });
    QTest::mouseClick(panel->btRipCD(0), Qt::LeftButton);
    ASSERT_TRUE(*opened);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return column("SELECT COUNT(*) FROM FILES") == u"2"; }, 30000));
    ASSERT_TRUE(built.count() > 0 || built.wait(10000));
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(shown(), looked);
}

// A picture of the panel for the record, in the build folder's screenshots/desktop-main (also under Xvfb).
TEST_F(MainCdTest, PictureForTheRecord) {
    row(QStringLiteral("Miles Davis"), QStringLiteral("Kind of Blue"));
    drives->list = {disc(QStringLiteral("pic"), 9)};
    ASSERT_TRUE(start());
    form->resize(1000, 640);
    form->show();
    select(QStringLiteral("_cdi1"));
    CdPanel* panel = form->acdFrame();
    panel->cdiArtist()->setText(QStringLiteral("Miles Davis"));
    panel->cdiAlbum()->setText(QStringLiteral("Kind of Blue"));
    panel->cdiYear()->setText(QStringLiteral("1959"));
    panel->tlist()->topLevelItem(1)->setSelected(true);
    QCoreApplication::processEvents();
    const QString folder = tn::test::binaryDir() + QStringLiteral("/screenshots/desktop-main");
    QDir().mkpath(folder);
    const QString name = QGuiApplication::platformName() == u"xcb" ? QStringLiteral("/cdpanel-xcb.png")
                                                                    : QStringLiteral("/cdpanel.png");
    EXPECT_TRUE(form->grab().save(folder + name));
}

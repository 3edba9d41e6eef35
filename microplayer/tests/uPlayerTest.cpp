// The micro player offscreen over a recording layer: its list, buttons, display, events and layout; and a
// picture of it written to the build tree.
#include "microplayer/Icons.h"
#include "microplayer/uPlayer.h"
#include "microplayer/tests/FakeLayer.h"
#include "tests/support/TestHome.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/controls/PropertyBag.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace tn::microplayer;
using tn::controls::OvButton;
using tn::test::FakeLayer;

namespace {

// This is the only path the drive source below reports. Loading it lists tracks, opens it as
// cdaudio and tags the list "CD_" plus this path.
const QString kDrive = QStringLiteral("/dev/fakecd");

// It never starts or stops watching, so no drive-change notice can arrive while a test runs.
struct FakeDrives : tn::utility::CdDriveSource {
    QStringList drives() override { return {kDrive}; }
    void startWatching() override {}
    void stopWatching() override {}
};

// A player over a recording layer, a fake CD drive and a clock the test moves.
struct Rig {
    QTemporaryDir dir;
    // The layer is declared before the player, so it is already registered when the player is
    // built. The destructor resets the player before the layer unregisters.
    FakeLayer layer;
    // The player reads this through the lambda below instead of wall time. Tests raise it by hand
    // so that timer ticks count as elapsed seconds.
    qint64 now = 0;
    std::unique_ptr<uPlayer> player;
    Rig() {
        // The drive source is set before the player is built, so the player sees the single drive
        // from the start.
        tn::utility::setCdDriveSource(std::make_shared<FakeDrives>());
        player = std::make_unique<uPlayer>(nullptr, [this] { return now; });
    }
    ~Rig() {
        // The player goes first, while the drive source and the layer still exist; only then is
        // the global source cleared.
        player.reset();
        tn::utility::setCdDriveSource(nullptr);
    }
    // The file gets one byte so that the path exists; LoadMedia refuses a path that is not on
    // disk.
    QString file(const QString& name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }
    // Every query uses the alias audiocd_test, and later calls overwrite earlier answers. Track i
    // gets the length "0d:1d:00" with d = i % 10, so track 2 gives "02:12:00" and so does track
    // 12. With 0 tracks the loop adds nothing.
    void disc(int tracks) {
        layer.answer(QStringLiteral("status audiocd_test media present wait"), QStringLiteral("true"));
        layer.answer(QStringLiteral("status audiocd_test number of tracks wait"), QString::number(tracks));
        layer.answer(QStringLiteral("status audiocd_test type track 1 wait"), QStringLiteral("audio"));
        for (int i = 1; i <= tracks; ++i)
            layer.answer(QStringLiteral("status audiocd_test length track %1 wait").arg(i),
                         QStringLiteral("0%1:1%1:00").arg(i % 10));
    }
    // Buttons are found by object name. Here 0 is play/stop, 1 and 4 step back and forward, 2 and
    // 3 are fast rewind and forward, 5 toggles the list, and 6 closes.
    OvButton* button(int i) { return player->findChild<OvButton*>(QStringLiteral("mpButton(%1)").arg(i)); }
    QString title() { return player->findChild<QLabel*>(QStringLiteral("mpTitle"))->text(); }
    QString time() { return player->findChild<QLabel*>(QStringLiteral("mpTime"))->text(); }
    QTreeWidget* list() { return player->playlist(); }
    // Column 0's UserRole holds each entry's key: the full path for a file, or "t" plus the number
    // for a track, such as "t1".
    QStringList keys() {
        QStringList out;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            out << list()->topLevelItem(i)->data(0, Qt::UserRole).toString();
        return out;
    }
    // Returns -1 when nothing is selected, so a table row can expect "no selection".
    int selected() {
        const auto sel = list()->selectedItems();
        return sel.isEmpty() ? -1 : list()->indexOfTopLevelItem(sel.first());
    }
    // Counts exact command text, so a single extra space or a different number does not match.
    int plays(const QString& what) { return layer.count(what); }
    void setPlaying(bool playing) {
        // "playing" marks the mode as playing; an empty reply is what the tests use for not
        // playing.
        layer.answer(QStringLiteral("status mplayer mode wait"), playing ? QStringLiteral("playing") : QString());
    }
};

QImage picture(OvButton* b) {
    return b->Picture().toImage();
}

} // namespace

TEST(uPlayer, NamesItsControlsAndStartsIdle) {
    Rig rig;
    for (const char* name : {"mpInterface", "mpDisplay", "mpTitle", "mpTime", "mpPBar", "volCTL", "mpBack", "plList",
                             "pTimer", "mpButton(0)", "mpButton(6)"})
        EXPECT_NE(rig.player->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
    const auto icons = sharedIcons();
    for (int i = 0; i <= 4; ++i)
        EXPECT_FALSE(rig.button(i)->isEnabled()) << i;
    // Before anything is loaded, button 0 shows the play image from img2, while eject comes from
    // img.
    EXPECT_EQ(picture(rig.button(0)), icons->img2[I_PLAY].toImage());
    EXPECT_EQ(picture(rig.button(6)), icons->img[I_EJECT].toImage());
    EXPECT_EQ(rig.button(0)->toolTip(), QStringLiteral("Play"));
    EXPECT_EQ(rig.button(5)->toolTip(), QStringLiteral("Show/Hide Playlist"));
    EXPECT_EQ(rig.button(5)->Caption(), QStringLiteral("PL"));
    EXPECT_EQ(rig.time(), QStringLiteral("--:--:--"));
    // With the list hidden the player is 38 pixels high; showing the list makes it 134.
    EXPECT_EQ(rig.player->height(), 38);
    EXPECT_EQ(rig.player->width(), 255);
}

TEST(uPlayer, LoadsFilesAndPlaysThem) {
    Rig rig;
    const QString a = rig.file(QStringLiteral("a song.mp3")), b = rig.file(QStringLiteral("b.wav"));
    const QString playA = QStringLiteral("open \"%1\" alias mplayer wait shareable").arg(a);
    QString title;
    // The title comes back as the bare file name, and the file is opened under alias mplayer with
    // its path quoted, because it contains a space.
    rig.player->LoadMedia(a, &title);
    EXPECT_EQ(title, QStringLiteral("a song.mp3"));
    EXPECT_EQ(rig.keys(), QStringList{a});
    EXPECT_EQ(rig.list()->topLevelItem(0)->text(1), QStringLiteral(" "));
    EXPECT_EQ(rig.player->listTag(), QStringLiteral("FL"));
    EXPECT_EQ(rig.plays(playA), 1);
    for (int i = 0; i <= 4; ++i)
        EXPECT_TRUE(rig.button(i)->isEnabled()) << i;
    EXPECT_EQ(rig.button(0)->toolTip(), QStringLiteral("Stop"));
    EXPECT_EQ(picture(rig.button(2)), sharedIcons()->img[I_FR].toImage());
    EXPECT_EQ(rig.title(), QStringLiteral("a song.mp3"));
    EXPECT_TRUE(rig.player->findChild<QTimer*>(QStringLiteral("pTimer"))->isActive());

    // Appending keeps the list and ignores a path it already holds.
    QString named = QStringLiteral("Bee");
    // Appending with a name uses that name as the entry's column-0 text instead of the file name.
    rig.player->LoadMedia(b, &named, 0, true);
    // Appending a path the list already holds adds nothing and leaves entry 0 selected.
    rig.player->LoadMedia(a, nullptr, 0, true);
    EXPECT_EQ(rig.keys(), (QStringList{a, b}));
    EXPECT_EQ(rig.list()->topLevelItem(1)->text(0), QStringLiteral("Bee"));
    EXPECT_EQ(rig.selected(), 0);

    // A path that is not there, or no text at all, leaves the list as it was.
    for (const QString& bad : {rig.dir.filePath(QStringLiteral("gone.mp3")), QString(), QStringLiteral("1")}) {
        rig.player->LoadMedia(bad);
        EXPECT_EQ(rig.title(), QStringLiteral("Error loading media"));
        EXPECT_EQ(rig.keys(), (QStringList{a, b}));
    }
    // Loading without appending starts a new list.
    rig.player->LoadMedia(b);
    EXPECT_EQ(rig.keys(), QStringList{b});
}

TEST(uPlayer, ListsADiscsTracks) {
    struct Case {
        int tracks, chosen;
        int selected; // -1: none
    } cases[] = {{12, 12, 11}, {12, 0, -1}, {12, 13, -1}, {3, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // A new rig for each case starts with an empty command log and an empty answer table.
        Rig rig;
        rig.disc(c.tracks);
        rig.player->LoadMedia(kDrive, nullptr, c.chosen);
        ASSERT_EQ(rig.list()->topLevelItemCount(), c.tracks);
        EXPECT_EQ(rig.list()->topLevelItem(0)->text(0), QStringLiteral("Track 01"));
        EXPECT_EQ(rig.list()->topLevelItem(0)->data(0, Qt::UserRole).toString(), QStringLiteral("t1"));
        EXPECT_EQ(rig.list()->topLevelItem(1)->text(1), QStringLiteral("02:12:00"));
        EXPECT_EQ(rig.player->listTag(), QStringLiteral("CD_") + kDrive);
        EXPECT_EQ(rig.selected(), c.selected);
        const QString play = QStringLiteral("play mplayer from %1 to %2").arg(c.chosen).arg(c.chosen + 1);
        EXPECT_EQ(rig.plays(play), c.selected >= 0 ? 1 : 0);
        EXPECT_EQ(rig.layer.count(QStringLiteral("open \"/dev/fakecd\" type cdaudio alias mplayer wait shareable")),
                  c.selected >= 0 ? 1 : 0);
    }
    // An empty drive says so and leaves the list empty; a file after a disc replaces its tracks, even appended.
    Rig rig;
    // With zero tracks the title becomes "No media" and the list stays empty.
    rig.disc(0);
    rig.player->LoadMedia(kDrive);
    EXPECT_EQ(rig.title(), QStringLiteral("No media"));
    EXPECT_EQ(rig.list()->topLevelItemCount(), 0);
    rig.disc(4);
    rig.player->LoadMedia(kDrive, nullptr, 2);
    const QString f = rig.file(QStringLiteral("f.mp3"));
    // The file is appended after disc tracks, yet it replaces them and the tag returns to "FL".
    rig.player->LoadMedia(f, nullptr, 0, true);
    EXPECT_EQ(rig.keys(), QStringList{f});
    EXPECT_EQ(rig.player->listTag(), QStringLiteral("FL"));
}

TEST(uPlayer, ButtonsStepPlayStopAndClose) {
    Rig rig;
    rig.disc(3);
    // Track 3 is chosen, so the starting selection is index 2.
    rig.player->LoadMedia(kDrive, nullptr, 3);
    rig.setPlaying(true);
    struct Step {
        int button;
        int selected;
        const char* play; // the play command it sends, or nothing
    } steps[] = {{4, 0, "play mplayer from 1 to 2"}, {1, 2, "play mplayer from 3 to 4"},
                 {1, 1, "play mplayer from 2 to 3"}, {4, 2, "play mplayer from 3 to 4"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        // The log is cleared before each click, so each count reflects that single click only.
        rig.layer.sent.clear();
        rig.button(s.button)->click();
        EXPECT_EQ(rig.selected(), s.selected);
        EXPECT_EQ(rig.layer.count(QString::fromLatin1(s.play)), 1);
    }
    // Fast rewind and forward do nothing.
    rig.layer.sent.clear();
    rig.button(2)->click();
    rig.button(3)->click();
    EXPECT_TRUE(rig.layer.sent.isEmpty());
    // Play/Stop stops while playing and plays the selected entry when not.
    rig.button(0)->click();
    EXPECT_EQ(rig.layer.count(QStringLiteral("stop mplayer wait")), 1);
    EXPECT_EQ(rig.button(0)->toolTip(), QStringLiteral("Play"));
    EXPECT_EQ(rig.time(), QStringLiteral("--:--:--"));
    rig.setPlaying(false);
    // Once the mode no longer reads as playing, the same button replays the selected entry, index
    // 2, which is track 3.
    rig.button(0)->click();
    EXPECT_EQ(rig.layer.count(QStringLiteral("play mplayer from 3 to 4")), 1);

    // Close: the host may keep playback running.
    qint16 answer = 1;
    QObject::connect(rig.player.get(), &uPlayer::ClosePlayer, rig.player.get(),
                     [&answer](qint16& cancel) { cancel = answer; }, Qt::DirectConnection);
    rig.layer.sent.clear();
    rig.button(6)->click();
    EXPECT_EQ(rig.layer.count(QStringLiteral("stop mplayer wait")), 0);
    answer = 0;
    rig.button(6)->click();
    EXPECT_EQ(rig.layer.count(QStringLiteral("stop mplayer wait")), 1);
}

TEST(uPlayer, PlaylistToggleAndLayout) {
    Rig rig;
    QStringList order;
    // These two handlers record the order of the signals: Resize must arrive just before
    // TogglePlaylist.
    QObject::connect(rig.player.get(), &uPlayer::Resize, [&] { order << QStringLiteral("Resize"); });
    QObject::connect(rig.player.get(), &uPlayer::TogglePlaylist, [&] { order << QStringLiteral("Toggle"); });
    QSignalSpy changed(rig.player.get(), &uPlayer::PropertyChanged);
    rig.button(5)->click();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("showpl"));
    EXPECT_TRUE(rig.player->ShowPLaylist());
    EXPECT_EQ(rig.player->height(), 134);
    EXPECT_EQ(order.last(), QStringLiteral("Toggle"));
    EXPECT_EQ(order.at(order.size() - 2), QStringLiteral("Resize"));
    // After the toggle, showpl reads back as true from the written properties.
    EXPECT_EQ(rig.player->WriteProperties().read(QStringLiteral("showpl"), false), true);
    rig.button(5)->click();
    EXPECT_EQ(rig.player->height(), 38);
    // Written even at its default.
    EXPECT_TRUE(rig.player->WriteProperties().values().contains(QStringLiteral("showpl")));
    // Reading a bag with showpl set to true shows the list again and restores the 134-pixel
    // height.
    rig.player->ReadProperties(tn::controls::PropertyBag(QVariantMap{{QStringLiteral("showpl"), true}}));
    EXPECT_EQ(rig.player->height(), 134);

    rig.player->show();
    rig.player->resize(120, 134);
    // A width below 198 is raised to 198.
    EXPECT_EQ(rig.player->width(), 198);
    rig.player->resize(400, 134);
    // At width 400 the background ends at x = 399, its last pixel, and the list spans the full
    // 400.
    EXPECT_EQ(rig.player->findChild<QWidget*>(QStringLiteral("mpBack"))->geometry().right(), 399);
    EXPECT_EQ(rig.list()->width(), 400);
}

TEST(uPlayer, DisplayFollowsTheEngine) {
    Rig rig;
    const QString longName = QStringLiteral("An exceedingly long title that cannot fit the display at all.mp3");
    const QString path = rig.file(longName);
    rig.layer.answer(QStringLiteral("status mplayer position wait"), QStringLiteral("30000"));
    rig.layer.answer(QStringLiteral("status mplayer length wait"), QStringLiteral("120000"));
    rig.player->LoadMedia(path);
    // A name too long for the label is cut and ends in "...", while the tooltip keeps the whole
    // name.
    EXPECT_TRUE(rig.title().endsWith(QStringLiteral("...")));
    EXPECT_LT(rig.title().size(), longName.size());
    EXPECT_EQ(rig.player->findChild<QLabel*>(QStringLiteral("mpTitle"))->toolTip(), longName);

    // The 250 ms timer polls; the status is asked at most once a second of the player's clock.
    auto* timer = rig.player->findChild<QTimer*>(QStringLiteral("pTimer"));
    const QString exchange = QStringLiteral("set mplayer time format milliseconds wait");
    for (int tick = 0; tick < 8; ++tick) {
        rig.now += 250;
        // The timeout signal is invoked directly, so each tick runs without real waiting. Eight
        // ticks move the clock from 0 to 2000 ms.
        QMetaObject::invokeMethod(timer, "timeout");
    }
    // A position of 30000 ms of 120000 ms shows as 00:00:30 and fills the bar to 30000/120000 = 25
    // percent.
    EXPECT_EQ(rig.time(), QStringLiteral("00:00:30"));
    EXPECT_EQ(rig.player->findChild<tn::controls::OvProgressBar*>(QStringLiteral("mpPBar"))->Value(), 25);
    // Over those 2000 ms the time-format command goes out twice, once per second of the player's
    // clock.
    EXPECT_EQ(rig.layer.count(exchange), 2);
}

TEST(uPlayer, DrawingTheVolumeNeverWritesIt) {
    Rig rig;
    rig.layer.levels = 0x40008000u; // the user's balance: left louder
    rig.layer.volumeWrites.clear();
    rig.player->LoadMedia(rig.file(QStringLiteral("v.mp3")));
    // Neither loading nor Reset may write the volume; they only read it.
    rig.player->Reset();
    EXPECT_TRUE(rig.layer.volumeWrites.isEmpty());
    EXPECT_EQ(rig.layer.levels, 0x40008000u);
    auto* vol = rig.player->findChild<VolumeBar*>(QStringLiteral("volCTL"));
    // 50.0008 is 0x8000/0xFFFF × 100, the larger of the two 16-bit halves; the smaller half,
    // 0x4000, would give about 25.
    EXPECT_NEAR(vol->level(), 50.0008, 1e-3);
    // A drag with the left button sets both channels.
    QMouseEvent drag(QEvent::MouseMove, QPointF(vol->width() / 4.0, 2), vol->mapToGlobal(QPointF(vol->width() / 4.0, 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // A move with the left button held at a quarter of the width writes once. Both 16-bit halves
    // get the same value, and the level ends near 25.
    QApplication::sendEvent(vol, &drag);
    ASSERT_EQ(rig.layer.volumeWrites.size(), 1);
    EXPECT_EQ(rig.layer.volumeWrites[0] & 0xFFFF, rig.layer.volumeWrites[0] >> 16);
    EXPECT_NEAR(vol->level(), 25, 0.5);
    QMouseEvent hover(QEvent::MouseMove, QPointF(1, 2), vol->mapToGlobal(QPointF(1, 2)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    // A move with no button held must not write.
    QApplication::sendEvent(vol, &hover);
    EXPECT_EQ(rig.layer.volumeWrites.size(), 1);
}

TEST(uPlayer, PictureForTheRecord) {
    Rig rig;
    rig.disc(5);
    rig.layer.answer(QStringLiteral("status mplayer position wait"), QStringLiteral("372000"));
    // The device type cdaudio makes the display work per track: track 2 with length 200000 and
    // position 300000.
    rig.layer.answer(QStringLiteral("capability mplayer device type wait"), QStringLiteral("cdaudio"));
    rig.layer.answer(QStringLiteral("status mplayer current track wait"), QStringLiteral("2"));
    rig.layer.answer(QStringLiteral("status mplayer length track 2 wait"), QStringLiteral("200000"));
    rig.layer.answer(QStringLiteral("status mplayer position track 2 wait"), QStringLiteral("300000"));
    rig.player->setShowPLaylist(true);
    rig.player->resize(320, rig.player->height());
    rig.player->LoadMedia(kDrive, nullptr, 2);
    QMetaObject::invokeMethod(rig.player->findChild<QTimer*>(QStringLiteral("pTimer")), "timeout");
    rig.player->show();
    QApplication::processEvents();
    const QImage shot = rig.player->grab().toImage();
    // The grabbed image is scaled by the device pixel ratio, so on a high-density screen it is
    // larger than the widget.
    EXPECT_EQ(shot.size(), rig.player->size() * rig.player->devicePixelRatio());
    const QString out = tn::test::binaryDir() + QStringLiteral("/tests/artefacts");
    QDir().mkpath(out);
    // The file name carries the Qt platform name, so each platform writes its own picture.
    EXPECT_TRUE(shot.save(out + QStringLiteral("/microplayer-") + QGuiApplication::platformName() + QStringLiteral(".png")));
}

// A disc track that plays to its end (through the real playback layer, on a disc image): the display keeps
// the final position of that track, as it does for a file, instead of the next track's start.
TEST(uPlayer, ACdTrackThatEndsKeepsItsFinalPosition) {
    struct ImageDrive : tn::utility::CdDriveSource {
        QStringList list;
        QStringList drives() override { return list; }
        void startWatching() override {}
        void stopWatching() override {}
    };
    QTemporaryDir dir;
    auto drives = std::make_shared<ImageDrive>();
    drives->list = {tn::test::writeCdImage(dir.path(), QStringLiteral("disc"),
                                           {{true, 2 * 75, 440.0}, {true, 3 * 75, 660.0}})};
    tn::utility::setCdDriveSource(drives);
    {
        // No FakeLayer exists here, and the player uses its default clock.
        uPlayer player;
        player.setShowPLaylist(true);
        player.show();
        player.LoadMedia(drives->list.first());
        QTreeWidget* list = player.playlist();
        ASSERT_EQ(list->topLevelItemCount(), 2);
        const QRect first = list->visualItemRect(list->topLevelItem(0));
        // The click selects the first track row, and the double-click then starts it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
        auto* time = player.findChild<QLabel*>(QStringLiteral("mpTime"));
        auto* bar = player.findChild<tn::controls::OvProgressBar*>(QStringLiteral("mpPBar"));
        // The wait lasts up to 20 s for the time to start counting; on failure it prints the label
        // text.
        ASSERT_TRUE(QTest::qWaitFor([&] { return time->text().startsWith(QStringLiteral("00:00:")); }, 20000))
            << time->text().toStdString();
        // Past the track's end the display settles on its length and stays there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return time->text() == QStringLiteral("00:00:02") && bar->Value() == 100; },
                                    20000))
            << time->text().toStdString() << " " << bar->Value();
        // Waiting 2.5 s more runs past the point where the second track would begin, so the
        // display must still read 00:00:02 and 100.
        QTest::qWait(2500);
        EXPECT_EQ(time->text(), QStringLiteral("00:00:02"));
        EXPECT_EQ(bar->Value(), 100);
    }
    tn::utility::setCdDriveSource(nullptr);
}

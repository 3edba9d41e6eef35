// The audio-CD panel on generated BIN/CUE discs standing in for drives: the track rows and disc facts against
// cd-info's own reading of the image, the lookup's results, what the rip wizard is handed, and playing a track.
#include "desktop/cdpanel/CdPanel.h"
#include "medialib/metaedit/MetaEdit.h"
#include "utility/cdaudio/CdWatcher.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"
#include "utility/controls/OvButton.h"

#include "tests/support/TestHome.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTreeWidget>

#include <gtest/gtest.h>

using tn::desktop::CdLookupResult;
using tn::desktop::CdPanel;
using tn::desktop::CdRipRequest;
using tn::test::ImageTrack;

namespace {

// A drive source whose drive list is whatever the test assigns to list; starting and stopping the
// watch do nothing.
class ImageDrives : public tn::utility::CdDriveSource {
public:
    QStringList list;
    QStringList drives() override { return list; }
    void startWatching() override {}
    void stopWatching() override {}
};

// The track lengths ("m:ss") and total length cd-info reads from the image: from each start to the next.
struct CdInfoDisc {
    QStringList lengths;
    QString total;
};
// Whole seconds as "m:ss", with the minutes unpadded and the seconds padded to two digits: 62
// gives "1:02" and 3700 gives "61:40".
QString mss(int seconds) { return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')); }
// Runs cd-info on the cue sheet and turns the start of each audio or leadout row into frames at 75
// per second. Each length is the gap to the next start in whole seconds, and the total runs from
// the first start to the leadout.
CdInfoDisc cdInfo(const QString& cue) {
    QProcess p;
    p.start(QStringLiteral("cd-info"), {QStringLiteral("--no-header"), QStringLiteral("--no-device-info"),
                                        QStringLiteral("--no-disc-mode"), QStringLiteral("--cue-file"), cue});
    // Waits up to a minute; if cd-info cannot run, the expectation fails, the output is empty and
    // the lengths come back empty.
    EXPECT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // A row reads as an index, the start as minutes, seconds and frames, a number, then the type;
    // rows of any other type are not matched.
    static const QRegularExpression row(QStringLiteral("^\\s*\\d+: (\\d\\d):(\\d\\d):(\\d\\d)\\s+\\d+\\s+(audio|leadout)"),
                                        QRegularExpression::MultilineOption);
    QList<int> starts;
    for (auto it = row.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        starts << (m.captured(1).toInt() * 60 + m.captured(2).toInt()) * 75 + m.captured(3).toInt();
    }
    CdInfoDisc d;
    // The last start, the leadout, gets no length of its own; with fewer than two starts there are
    // no lengths and the total stays empty.
    for (int i = 0; i + 1 < starts.size(); ++i)
        d.lengths << mss((starts[i + 1] - starts[i]) / 75);
    if (starts.size() > 1)
        d.total = mss((starts.last() - starts.first()) / 75);
    return d;
}

// The home is declared first, so it is built before, and destroyed after, the watcher and the
// panel; the lists record every call the panel makes to its three services.
struct CdPanelTest : ::testing::Test {
    tn::test::TempHome home;
    std::shared_ptr<ImageDrives> drives = std::make_shared<ImageDrives>();
    tn::utility::CdWatcher watcher;
    CdPanel panel;
    QStringList lookups;
    // Returned by the lookup service on each call; tests set it before clicking.
    CdLookupResult answer;
    QList<CdRipRequest> rips;
    QStringList plays; // "media|title|track"

    void SetUp() override {
        // The fake source is installed before the watcher is handed to the panel; TearDown puts
        // back null.
        tn::utility::setCdDriveSource(drives);
        panel.setWatcher(&watcher);
        // The genre list as the library gives it: the empty entry 255 first, then names with their numbers.
        tn::medialib::GenreListTarget* g = panel.genreList();
        const QList<QPair<QString, int>> genres{{QString(), 255}, {QStringLiteral("Blues"), 0},
                                                {QStringLiteral("Jazz"), 8}, {QStringLiteral("Rock"), 17}};
        // Clearing first makes index i the item just added, so setItemData tags the right entry.
        g->clear();
        for (int i = 0; i < genres.size(); ++i) {
            g->addItem(genres[i].first);
            g->setItemData(i, genres[i].second);
        }
        // The three services by position: the lookup records its query and returns answer, the rip
        // records the request, and play records media, title and track.
        panel.setServices({[this](QWidget*, const QString& q) {
                               lookups << q;
                               return answer;
                           },
                           [this](QWidget*, const CdRipRequest& r) { rips << r; },
                           [this](const QString& m, const QString& t, qint32 n) {
                               plays << m + u'|' + t + u'|' + QString::number(n);
                           }});
    }
    void TearDown() override { tn::utility::setCdDriveSource(nullptr); }

    // Each length s becomes an audio track of s * 75 + 17 frames, so 185 gives 13892. The 17 extra
    // frames are less than a second, and whole-second readings come back as s.
    QString disc(const QString& name, const QList<int>& seconds) {
        QVector<ImageTrack> tracks;
        for (int s : seconds)
            tracks.append({true, s * 75 + 17, 0.0});
        return tn::test::writeCdImage(home.file(QStringLiteral("img")), name, tracks);
    }
    // The text of column c for every top-level row, in row order.
    QStringList column(int c) {
        QStringList out;
        for (int i = 0; i < panel.tlist()->topLevelItemCount(); ++i)
            out << panel.tlist()->topLevelItem(i)->text(c);
        return out;
    }
    // True only when the info button, the rip-all button (0) and the rip-selected button (1) are
    // enabled exactly as the three flags say.
    bool buttons(bool info, bool all, bool selected) {
        return panel.btGetCDInfo()->isEnabled() == info && panel.btRipCD(0)->isEnabled() == all &&
               panel.btRipCD(1)->isEnabled() == selected;
    }
};

TEST_F(CdPanelTest, TracksAndDiscFactsMatchWhatCdInfoReads) {
    const QList<int> seconds{185, 62, 240, 59, 301, 7, 130, 95, 600, 44, 75, 212};
    const QString first = disc(QStringLiteral("twelve"), seconds);
    const QString second = disc(QStringLiteral("two"), {30, 3700});
    drives->list = {first, second};

    // Drives are numbered from 1, so this shows the first cue; driveIndex then reports 1.
    panel.FillCdPanel(1);
    const CdInfoDisc ref = cdInfo(first);
    ASSERT_EQ(ref.lengths.size(), 12);
    QStringList numbers, titles;
    for (int t = 1; t <= 12; ++t) {
        // Track numbers are padded to two digits, and titles default to "Track N".
        numbers << QStringLiteral("%1").arg(t, 2, 10, QLatin1Char('0'));
        titles << QStringLiteral("Track %1").arg(t);
    }
    EXPECT_EQ(column(0), titles);
    EXPECT_EQ(column(1), numbers);
    EXPECT_EQ(column(2), ref.lengths);
    EXPECT_EQ(panel.cdiTracks()->text(), QStringLiteral("12"));
    EXPECT_EQ(panel.cdiLength()->text(), ref.total);
    EXPECT_EQ(panel.driveIndex(), 1);
    // The query tag's third space-separated word is the disc id that the caption shows.
    EXPECT_TRUE(panel.cdiIDTag().startsWith(QStringLiteral("cddb query ")));
    // The caption is the query's disc id, all eight digits, in capitals.
    EXPECT_EQ(panel.cdiID()->text(), panel.cdiIDTag().section(u' ', 2, 2).toUpper());
    EXPECT_TRUE(buttons(true, true, true));

    // the second drive, an hour-long track among them
    panel.cdiArtist()->setText(QStringLiteral("left over"));
    panel.FillCdPanel(2);
    EXPECT_EQ(column(2), cdInfo(second).lengths);
    // 3700 seconds: the minutes go past 59 instead of wrapping into hours.
    EXPECT_EQ(column(2).last(), QStringLiteral("61:40"));
    // Tracks at 2 and 32 seconds: digit sums 2 + 5 make the id's top byte 07, and its zero stays.
    EXPECT_EQ(panel.cdiID()->text().size(), 8);
    EXPECT_TRUE(panel.cdiID()->text().startsWith(QStringLiteral("07"))) << panel.cdiID()->text().toStdString();
    EXPECT_EQ(panel.cdiID()->text(), panel.cdiIDTag().section(u' ', 2, 2).toUpper());
    EXPECT_EQ(panel.cdiArtist()->text(), QString());
    EXPECT_EQ(panel.driveIndex(), 2);

    // drives outside the list clear the panel and leave nothing to play, look up or rip
    for (int drive : {0, 3, -1}) {
        panel.FillCdPanel(drive);
        EXPECT_EQ(panel.driveIndex(), 0) << drive;
        EXPECT_EQ(panel.tlist()->topLevelItemCount(), 0);
        EXPECT_TRUE(panel.cdiTracks()->text().isEmpty() && panel.cdiID()->text().isEmpty() &&
                    panel.cdiIDTag().isEmpty());
        EXPECT_TRUE(buttons(false, false, false));
        // Each handler on the cleared panel must reach no service; this is checked once after the
        // loop.
        panel.btGetCDInfo_Click();
        panel.btRipCD_Click(0);
        panel.tlist_DblClick();
    }
    EXPECT_TRUE(lookups.isEmpty() && rips.isEmpty() && plays.isEmpty());
}

TEST_F(CdPanelTest, LookupFillsTitlesFieldsAndGenre) {
    drives->list = {disc(QStringLiteral("d"), {60, 61, 62})};
    panel.FillCdPanel(1);
    // Index 2 is "Jazz" in the list built in SetUp (0 is empty, 1 Blues, 2 Jazz, 3 Rock).
    panel.cdiGenre()->setCurrentIndex(2);

    // a failed or cancelled lookup changes nothing
    answer.LookupSucceeded = false;
    answer.CDI_ARTIST = QStringLiteral("Nobody");
    panel.btGetCDInfo_Click();
    // The lookup is asked once, with exactly the disc's query tag.
    ASSERT_EQ(lookups, QStringList{panel.cdiIDTag()});
    EXPECT_EQ(panel.cdiArtist()->text(), QString());
    EXPECT_EQ(column(0).first(), QStringLiteral("Track 1"));
    EXPECT_EQ(panel.cdiGenre()->currentText(), QStringLiteral("Jazz"));

    const struct {
        QString genre, category;
        QString shown; // the genre selected afterwards
    } cases[] = {
        {QStringLiteral("rock"), QStringLiteral("blues"), QStringLiteral("Rock")},  // the genre text counts first
        {QStringLiteral("Krautrock?"), QStringLiteral("blues"), QStringLiteral("Blues")}, // else the category
        {QStringLiteral("nothing"), QStringLiteral("misc"), QString()},             // neither: the empty entry
    };
    for (const auto& c : cases) {
        // Reset on each case so that no field from the previous answer carries over.
        answer = {};
        answer.LookupSucceeded = true;
        answer.CDI_ARTIST = QStringLiteral("Can");
        answer.CDI_ALBUM = QStringLiteral("Tago Mago");
        answer.CDI_YEAR = QStringLiteral("1971");
        answer.CDI_GENREDESC = c.genre;
        answer.CDI_CATEGORY = c.category;
        answer.CDI_TRACK = {QStringLiteral("Paperhouse"), QStringLiteral("Mushroom")}; // fewer than the tracks
        panel.btGetCDInfo_Click();
        // The third row's title becomes empty rather than keeping "Track 3".
        EXPECT_EQ(column(0), (QStringList{QStringLiteral("Paperhouse"), QStringLiteral("Mushroom"), QString()}));
        EXPECT_EQ(panel.cdiArtist()->text() + u'|' + panel.cdiAlbum()->text() + u'|' + panel.cdiYear()->text(),
                  QStringLiteral("Can|Tago Mago|1971"));
        EXPECT_EQ(panel.cdiGenre()->currentText(), c.shown) << qPrintable(c.genre);
    }
}

TEST_F(CdPanelTest, RipWizardGetsAllOrTheSelectedTracksInListOrder) {
    drives->list = {disc(QStringLiteral("a"), {10}), disc(QStringLiteral("b"), {60, 61, 62, 63})};
    panel.FillCdPanel(2);
    // Padded texts; the request must carry them trimmed.
    panel.cdiArtist()->setText(QStringLiteral("  Artist "));
    panel.cdiAlbum()->setText(QStringLiteral(" Album"));
    panel.cdiYear()->setText(QStringLiteral("1999 "));
    // Index 3 is "Rock", whose item data is 17, hence CDGenreID 17.
    panel.cdiGenre()->setCurrentIndex(3);
    // Rows 4 then 2 are selected, yet the request lists 2 and 4: list order, not selection order.
    panel.tlist()->topLevelItem(3)->setSelected(true);
    panel.tlist()->topLevelItem(1)->setSelected(true);

    panel.btRipCD_Click(0); // all, whatever is selected
    panel.btRipCD_Click(1);
    panel.tlist()->clearSelection();
    panel.btRipCD_Click(1); // nothing selected: the wizard opens with no track
    ASSERT_EQ(rips.size(), 3);
    const CdRipRequest& all = rips[0];
    EXPECT_EQ(all.CDArtist + u'|' + all.CDAlbum + u'|' + all.CDYear, QStringLiteral("Artist|Album|1999"));
    EXPECT_EQ(all.CDGenreID, 17);
    EXPECT_EQ(all.CDGenreDesc, QStringLiteral("Rock"));
    // The request carries the same 1-based drive index the panel was filled with.
    EXPECT_EQ(all.CDDriveIndex, 2);
    EXPECT_EQ(all.CDTrackCount, 4);
    EXPECT_EQ(all.CDTrackNumber, (QList<qint32>{1, 2, 3, 4}));
    EXPECT_EQ(rips[1].CDTrackCount, 2);
    EXPECT_EQ(rips[1].CDTrackNumber, (QList<qint32>{2, 4}));
    EXPECT_EQ(rips[1].CDTrackName, (QStringList{QStringLiteral("Track 2"), QStringLiteral("Track 4")}));
    EXPECT_EQ(rips[2].CDTrackCount, 0);
    EXPECT_TRUE(rips[2].CDTrackName.isEmpty());
}

TEST_F(CdPanelTest, DoubleClickPlaysTheTrackFromTheDrive) {
    const QString cue = disc(QStringLiteral("p"), {20, 21, 22});
    drives->list = {cue};
    panel.FillCdPanel(1);
    // Row index 2 is track 3; play receives the cue path, the row's title and the track number.
    panel.tlist()->setCurrentItem(panel.tlist()->topLevelItem(2));
    panel.tlist_DblClick();
    EXPECT_EQ(plays, QStringList{cue + QStringLiteral("|Track 3|3")});

    // nothing shown: nothing plays
    panel.FillCdPanel(5);
    panel.tlist_DblClick();
    EXPECT_EQ(plays.size(), 1);
}

TEST_F(CdPanelTest, LayoutFollowsThePanelSize) {
    for (const QSize size : {QSize(700, 500), QSize(300, 200), QSize(40, 30)}) {
        panel.resize(size);
        // The resize handler is called directly after each resize so the layout is checked at that
        // size.
        panel.acdFrame_Resize();
        const QTreeWidget* t = panel.tlist();
        EXPECT_GE(t->width(), 0);
        EXPECT_GE(t->height(), 0);
        EXPECT_LE(t->x() + t->width(), size.width());
        EXPECT_EQ(panel.cdiFrame()->y(), t->y() + t->height() + 2);
        EXPECT_EQ(panel.cdiFrame()->width(), t->width());
        // The toolbar is 3 px narrower than the panel but never below zero: 700 gives 697 and 40
        // gives 37.
        EXPECT_EQ(panel.cdfToolbar()->width(), qMax(0, size.width() - 3));
        // The info frame's bottom is only required to fit at heights of 300 and above.
        if (size.height() >= 300) {
            EXPECT_LE(panel.cdiFrame()->y() + panel.cdiFrame()->height(), size.height());
        }
    }
}

} // namespace

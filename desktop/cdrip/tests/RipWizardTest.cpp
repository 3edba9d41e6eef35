/*
 * Drives the CD-rip wizard end to end against a generated disc image. RipFixture points the drive
 * source at the image, moves TMPDIR and the last rip location into a fresh home, and fills the
 * wizard's disc texts as a lookup would. Each test shows the window, goes to page 2 with
 * nextClicked or a mouse click, reads the Status column through statuses, and waits for
 * runFinished through run. Results are checked on disk, in the temporary folder, in the settings
 * the window writes when it goes, in the library's watched folders, and by probe's tags and
 * lengths. Statuses are compared as mui.Text of their numbers, so the tests follow the language
 * files and hold no fixed strings.
 */
#include "desktop/cdrip/RipNames.h"
#include "desktop/cdrip/RipWizForm.h"
#include "desktop/services/AppSettings.h"
#include "medialib/folders/WatchedFolders.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"
#include "utility/controls/OvButton.h"

#include "tests/support/TestHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QScopeGuard>

using namespace tn::desktop;
using tn::test::ImageTrack;

namespace {

// Builds the language object every status is compared against, from the language files in the
// build folder; LCID 1033 is English (United States). Each fixture gets its own copy.
tn::lang::clsMUI english() {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    return mui;
}

// Drive source whose list only the test sets; start and stop watching do nothing, so the list
// changes only when insert writes it.
class ImageDrives : public tn::utility::CdDriveSource {
public:
    QStringList list;
    QStringList drives() override { return list; }
    void startWatching() override {}
    void stopWatching() override {}
};

// A track's disc text and its length in CD sectors, 75 to the second: 150 sectors is the 2.0 s
// that the WAV test checks.
struct Track {
    QString title;
    int sectors;
};

// A disc image in the drive list, the wizard's settings in a fresh home and the temporary folder inside it.
struct RipFixture : ::testing::Test {
    tn::test::TempHome home;
    std::shared_ptr<ImageDrives> drives = std::make_shared<ImageDrives>();
    tn::lang::clsMUI mui = english();
    // out is the folder page 1 proposes; temp is where TMPDIR points, so tests can check that a
    // run leaves nothing there.
    QString out, temp;
    // TMPDIR as it was before SetUp, put back in TearDown.
    QByteArray oldTmp;

    // The drive source and TMPDIR belong to the whole process, so they are set here and undone in
    // TearDown; otherwise one test's disc or temporary folder would leak into the next.
    void SetUp() override {
        tn::utility::setCdDriveSource(drives);
        out = home.file(QStringLiteral("out"));
        temp = home.file(QStringLiteral("tmp"));
        QDir().mkpath(out);
        QDir().mkpath(temp);
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.toLocal8Bit());
        // Makes out the folder page 1 shows: ChoicesAreKeptWhenTheWindowGoes expects it there with
        // a trailing slash.
        WriteAppSetting(QStringLiteral("CD-Rip\\Last Rip Location"), out);
    }
    void TearDown() override {
        tn::utility::setCdDriveSource(nullptr);
        qputenv("TMPDIR", oldTmp);
    }
    // Every call rewrites the same image file, so the drive always holds only the newest disc.
    void insert(const QVector<Track>& tracks) {
        QVector<ImageTrack> image;
        // hz grows before each use, so the tracks get 440, 550, 660 and so on, and no two tracks
        // share a value.
        double hz = 330;
        for (const Track& t : tracks)
            image << ImageTrack{true, t.sectors, hz += 110};
        drives->list = {tn::test::writeCdImage(home.file(QStringLiteral("img")), QStringLiteral("disc"), image)};
    }
    // Sets the disc texts as a lookup would. Titles and numbers are padded with spaces ("  One "
    // and " 1 "), and the expected names have none, so every test also checks that the wizard
    // trims them. Year and genre come back as tags in
    // RipsToMp3AndWmaWithTagsAndStayInsideTheFolder.
    void fill(ripWizForm& w, const QVector<Track>& tracks, const QString& artist, const QString& album) {
        w.CDArtist = artist;
        w.CDAlbum = album;
        w.CDYear = QStringLiteral("1987");
        w.CDGenreID = 17;
        w.CDGenreDesc = QStringLiteral("Rock");
        w.CDDriveIndex = 1;
        for (int n = 1; n <= tracks.size(); ++n) {
            w.setCDTrackName(n, QStringLiteral("  ") + tracks[n - 1].title + QStringLiteral(" "));
            w.setCDTrackNumber(n, QStringLiteral(" %1 ").arg(n));
        }
        w.CDTrackCount = int(tracks.size());
    }
    // The library as a first start makes it, from the blank template.
    void openLibrary(tn::medialib::NFMediaLibrary& lib) {
        QDir().mkpath(QFileInfo(tn::medialib::libraryDatabasePath()).absolutePath());
        ASSERT_TRUE(QFile::copy(tn::test::binaryDir() + QStringLiteral("/share/tunaro/data.blk"),
                                tn::medialib::libraryDatabasePath()));
        QFile(tn::medialib::libraryDatabasePath()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        lib.setDatabase(tn::medialib::libraryDatabasePath());
        ASSERT_TRUE(lib.Ready());
    }
    // Column 3 is the Status column; one text per row, top to bottom.
    static QStringList statuses(const ripWizForm& w) {
        QStringList s;
        for (int i = 0; i < w.llist()->topLevelItemCount(); ++i)
            s << w.llist()->topLevelItem(i)->text(3);
        return s;
    }
    // Runs page 2 to its end; true when the run ended cancelled.
    static bool run(ripWizForm& w) {
        QSignalSpy ended(&w, &ripWizForm::runFinished);
        w.nextClicked();
        EXPECT_TRUE(ended.wait(240000));
        return ended.value(0).value(0).toBool();
    }
    // Recursive, with hidden files, and sorted, so lists compare the same whatever order the
    // directory gives.
    QStringList filesBelow(const QString& root, const QString& pattern) const {
        QStringList found;
        QDirIterator it(root, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        found.sort();
        return found;
    }
};

// Tags (mutagen) and length (ffprobe) of each file, as JSON.
QJsonObject probe(const QStringList& files) {
    const QString code = QStringLiteral(R"(
import json, subprocess, sys, mutagen
out = {}
for p in sys.argv[1:]:
    f = mutagen.File(p)
    tags = {}
    if f is not None and f.tags is not None:
        for k, v in f.tags.items():
            vals = v if isinstance(v, list) else [v]
            tags[k] = '/'.join(str(getattr(x, 'value', x)) for x in vals)
    d = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', p],
                       capture_output=True, text=True).stdout.strip()
    out[p] = {'tags': tags, 'duration': float(d or -1)}
print(json.dumps(out))
)");
    // Output that is not a JSON object gives an empty object, so later lookups yield empty values
    // and the checks fail rather than crash.
    return QJsonDocument::fromJson(tn::test::python(code, files)).object();
}

} // namespace

TEST(RipNames, NamesFromPatternsAndDiscTexts) {
    struct Case {
        const char* pattern;
        int track;
        QString title, artist, album, year;
        const char* ext;
        QString name;
    };
    // Worked cases. "%n - %t" with track 3 gives "03 - Intro", so lower case works like upper and
    // numbers take two digits. "%N.MP3" keeps ".mp3" from being added a second time, but gains
    // ".wma". '/' and '\' become '-', a bare ".." becomes "_", and control characters are dropped.
    // In "%x%%N", "%x" stays, the first '%' of "%%" stays too, and "%N" becomes "05", so "%%" is
    // no escape.
    const Case cases[] = {
        {"%n - %t", 3, QStringLiteral("Intro"), {}, {}, {}, ".mp3", QStringLiteral("03 - Intro.mp3")},
        {"%N.MP3", 7, {}, {}, {}, {}, ".mp3", QStringLiteral("07.MP3")},
        {"%N.MP3", 7, {}, {}, {}, {}, ".wma", QStringLiteral("07.MP3.wma")},
        {"%A - %B (%Y) %T", 12, QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1999"), ".wav",
         QStringLiteral("A - B (1999) T.wav")},
        {"%T", 1, QStringLiteral("AC/DC\\live"), {}, {}, {}, ".mp3", QStringLiteral("AC-DC-live.mp3")},
        {"%T", 1, QStringLiteral(".."), {}, {}, {}, ".mp3", QStringLiteral("_.mp3")},
        {"%T", 1, QStringLiteral("bell\x07tab\tnl\n"), {}, {}, {}, ".mp3", QStringLiteral("belltabnl.mp3")},
        // A disc text that holds a placeholder stays as it is.
        {"%T %A", 1, QStringLiteral("100%A"), QStringLiteral("Z"), {}, {}, ".mp3", QStringLiteral("100%A Z.mp3")},
        {"%x%%N", 5, {}, {}, {}, {}, ".mp3", QStringLiteral("%x%05.mp3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(RipFileName(RipPattern(QLatin1String(c.pattern)), c.track, c.title, c.artist, c.album, c.year,
                              QLatin1String(c.ext)),
                  c.name);
    }
    // Subfolder names are trimmed and joined with " - ". If one side is empty, only the other is
    // used. If both are empty, the result is empty, meaning no subfolder. Only a whole ".."
    // becomes "_", so "../c" becomes "..-c".
    EXPECT_EQ(RipSubfolder(QStringLiteral(" Band "), QString()), QStringLiteral("Band"));
    EXPECT_EQ(RipSubfolder(QString(), QStringLiteral("Album")), QStringLiteral("Album"));
    EXPECT_EQ(RipSubfolder(QStringLiteral("A"), QStringLiteral("B")), QStringLiteral("A - B"));
    EXPECT_EQ(RipSubfolder(QStringLiteral(".."), QString()), QStringLiteral("_"));
    EXPECT_EQ(RipSubfolder(QStringLiteral("a/b"), QStringLiteral("../c")), QStringLiteral("a-b - ..-c"));
    EXPECT_EQ(RipSubfolder(QString(), QString()), QString());
    // A name leaves the folder if it is empty, is "..", or climbs out through "..".
    EXPECT_TRUE(StaysInside(QStringLiteral("/music/x"), QStringLiteral("01 - a.mp3")));
    EXPECT_FALSE(StaysInside(QStringLiteral("/music/x"), QStringLiteral("..")));
    EXPECT_FALSE(StaysInside(QStringLiteral("/music/x"), QStringLiteral("../a.mp3")));
    EXPECT_FALSE(StaysInside(QStringLiteral("/music/x"), QString()));
}

TEST_F(RipFixture, TrackListMarksNamesThatCannotBeUsed) {
    struct Case {
        const char* name;
        QVector<Track> tracks;
        QString artist, album, pattern, format, folder;
        QStringList expected; // status text numbers per row
        bool next;
        QString rowFolder; // what the folder column ends with
    };
    // Each case gives the disc, the settings and the expected row statuses. "same names" shows
    // that "Same" and "same" clash, since both rows are marked alike. Format "7" is no valid
    // choice. "/dev/null/x" cannot be made, because its parent is a device file.
    const Case cases[] = {
        {"fine", {{QStringLiteral("One"), 75}, {QStringLiteral("Two"), 75}}, QStringLiteral("Band"), QStringLiteral("LP"),
         QStringLiteral("%n - %t"), QStringLiteral("0"), {}, {QStringLiteral("113"), QStringLiteral("113")}, true,
         QStringLiteral("/out/Band - LP/")},
        {"same names", {{QStringLiteral("Same"), 75}, {QStringLiteral("same"), 75}, {QStringLiteral("Other"), 75}},
         QStringLiteral("Band"), {}, QStringLiteral("%T"), QStringLiteral("1"), {},
         {QStringLiteral("114"), QStringLiteral("114"), QStringLiteral("113")}, false, QStringLiteral("/out/Band/")},
        {"question mark", {{QStringLiteral("Why?"), 75}, {QStringLiteral("Fine"), 75}}, {}, QStringLiteral("Album"),
         QStringLiteral("%T"), QStringLiteral("7"), {}, {QStringLiteral("112"), QStringLiteral("113")}, false,
         QStringLiteral("/out/Album/")},
        {"hidden name", {{QStringLiteral(".hidden"), 75}}, {}, {}, QStringLiteral("%T"), QStringLiteral("2"), {},
         {QStringLiteral("112")}, false, QStringLiteral("/out/")},
        {"unusable folder", {{QStringLiteral("One"), 75}}, {}, {}, QStringLiteral("%T"), QStringLiteral("0"),
         QStringLiteral("/dev/null/x"), {QStringLiteral("111")}, false, QStringLiteral("/dev/null/x/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the image and the three settings before a fresh window reads them.
        insert(c.tracks);
        WriteAppSetting(QStringLiteral("CD-Rip\\FileName Format"), c.pattern);
        WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), c.format);
        WriteAppSetting(QStringLiteral("CD-Rip\\Last Rip Location"), c.folder.isEmpty() ? out : c.folder);
        ripWizForm w(mui, nullptr);
        fill(w, c.tracks, c.artist, c.album);
        w.show();
        // With neither artist nor album there is no subfolder to make.
        EXPECT_EQ(w.chk1()->isEnabled(), !QString(c.artist + c.album).isEmpty());
        EXPECT_EQ(w.chk1()->isChecked(), !QString(c.artist + c.album).isEmpty());
        // An unknown format index falls back to the first entry.
        EXPECT_EQ(w.fType()->currentIndex(), c.format == u"7" ? 0 : c.format.toInt());
        // The encoder settings button shows only for indexes 0 and 1, the two encoded formats.
        // Index 2, WAV, has no encoder settings.
        EXPECT_EQ(w.encSetBut()->isVisibleTo(&w), w.fType()->currentIndex() < 2);
        w.nextClicked();
        ASSERT_TRUE(w.onPage2());
        QStringList expected;
        for (const QString& n : c.expected)
            expected << mui.Text(n.toInt());
        EXPECT_EQ(statuses(w), expected);
        EXPECT_EQ(w.nextBUT()->isEnabled(), c.next);
        EXPECT_TRUE(w.llist()->topLevelItem(0)->text(2).endsWith(c.rowFolder))
            << w.llist()->topLevelItem(0)->text(2).toStdString();
        // Each row carries "t" plus its track number under Qt::UserRole.
        EXPECT_EQ(w.llist()->topLevelItem(0)->data(0, Qt::UserRole).toString(), QStringLiteral("t1"));
        // Back returns to page 1, and Next is enabled there again whatever page 2 said.
        w.backClicked();
        EXPECT_FALSE(w.onPage2());
        EXPECT_TRUE(w.nextBUT()->isEnabled());
    }
}

TEST_F(RipFixture, ChoicesAreKeptWhenTheWindowGoes) {
    insert({{QStringLiteral("One"), 75}});
    {
        // The window is scoped so its destructor runs before the settings are read back: the
        // settings are written when the window goes.
        ripWizForm w(mui, nullptr);
        fill(w, {{QStringLiteral("One"), 75}}, QStringLiteral("A"), QStringLiteral("B"));
        w.show();
        EXPECT_EQ(w.fName()->text(), QStringLiteral("%N - %T"));
        EXPECT_EQ(w.oFolder()->text(), out + u'/');
        // Changes every choice, then clicks sDefBut. Afterwards the name pattern reads "%N - %T"
        // again while the format, subfolder and library choices keep their changes, so the button
        // resets only the pattern.
        w.fType()->setCurrentIndex(1);
        w.fName()->setText(QStringLiteral("%T"));
        w.chk1()->setChecked(false);
        w.chk2()->setChecked(false);
        w.oFolder()->setText(home.file(QStringLiteral("missing")));
        w.findChild<tn::controls::OvButton*>(QStringLiteral("sDefBut"))->click();
    }
    EXPECT_EQ(ReadAppSetting(QStringLiteral("CD-Rip\\Output Format"), {}), QStringLiteral("1"));
    EXPECT_EQ(ReadAppSetting(QStringLiteral("CD-Rip\\FileName Format"), {}), QStringLiteral("%N - %T"));
    EXPECT_EQ(ReadAppSetting(QStringLiteral("CD-Rip\\Create subfolder"), {}), QStringLiteral("0"));
    EXPECT_EQ(ReadAppSetting(QStringLiteral("CD-Rip\\Add2Library"), {}), QStringLiteral("0"));
    // A folder that does not exist is not kept.
    EXPECT_EQ(ReadAppSetting(QStringLiteral("CD-Rip\\Last Rip Location"), {}), out);
}

// A subfolder that cannot be made in a folder that can is told as the names' fault, in the system's words: an
// artist too long for a folder name, a file that has the subfolder's name. Next stays off.
TEST_F(RipFixture, ASubfolderRefusedForTheNamesSaysSo) {
    const QVector<Track> tracks{{QStringLiteral("One"), 75}};
    insert(tracks);
    // A plain file named "Band - LP" stands where the subfolder for artist "Band" and album "LP"
    // would go.
    tn::test::writeFile(out + QStringLiteral("/Band - LP"), "not a folder");
    const struct {
        const char* name;
        QString artist;
        int error;
    } cases[] = {{"artist too long", QString(300, u'x'), ENAMETOOLONG}, {"a file of that name", QStringLiteral("Band"), EEXIST}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ripWizForm w(mui, nullptr);
        fill(w, tracks, c.artist, QStringLiteral("LP"));
        w.show();
        ASSERT_TRUE(w.chk1()->isChecked());
        QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
        ASSERT_TRUE(w.onPage2());
        // The status wraps the system's own text for the error, as std::strerror gives it.
        EXPECT_EQ(statuses(w), QStringList{mui.Text(7148, {QString::fromLocal8Bit(std::strerror(c.error))})});
        EXPECT_FALSE(w.nextBUT()->isEnabled());
        // Without the subfolder the same folder takes the track.
        QTest::mouseClick(w.backBUT(), Qt::LeftButton);
        // A real click on the box, so the wizard reacts as it would to the user and clears the
        // subfolder for this disc.
        QTest::mouseClick(w.chk1(), Qt::LeftButton, {}, QPoint(8, w.chk1()->height() / 2));
        QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
        EXPECT_EQ(statuses(w), QStringList{mui.Text(113)});
        // Re-checked so the saved choice is the same when the next case's window opens.
        w.chk1()->setChecked(true); // kept as it was for the next disc
    }
}

// A disc without names clears "Create subfolder" for itself only: the choice stays for the next disc.
TEST_F(RipFixture, ADiscWithoutNamesKeepsTheSubfolderChoiceForTheNext) {
    const QVector<Track> tracks{{QStringLiteral("One"), 75}};
    insert(tracks);
    WriteAppSetting(QStringLiteral("CD-Rip\\Create subfolder"), QStringLiteral("1"));
    {
        ripWizForm w(mui, nullptr);
        fill(w, tracks, {}, {});
        // Answers Yes to any question the Cancel click raises, so the window closes.
        w.askYesNo = [](const QString&, const QString&) { return true; };
        w.show();
        // With no names the box is cleared and disabled on screen only. The stored setting,
        // checked below, stays "1", and the next disc with names finds it checked again.
        EXPECT_FALSE(w.chk1()->isChecked());
        EXPECT_FALSE(w.chk1()->isEnabled());
        QTest::mouseClick(w.cancelBUT(), Qt::LeftButton);
        EXPECT_FALSE(w.isVisible());
    }
    EXPECT_EQ(ReadAppSetting(QStringLiteral("CD-Rip\\Create subfolder"), {}), QStringLiteral("1"));
    ripWizForm next(mui, nullptr);
    fill(next, tracks, QStringLiteral("Band"), QStringLiteral("LP"));
    next.show();
    EXPECT_TRUE(next.chk1()->isEnabled());
    EXPECT_TRUE(next.chk1()->isChecked());
}

// Hostile disc texts: separators, "..", control characters; the files must land in the chosen folder.
TEST_F(RipFixture, RipsToMp3AndWmaWithTagsAndStayInsideTheFolder) {
    // Lengths 150, 225 and 113 sectors: 2.0, 3.0 and about 1.51 s. The titles test a path climb, a
    // control character and a bare "..".
    const QVector<Track> tracks = {{QStringLiteral("../escape"), 150}, {QStringLiteral("ctl\x07name"), 225},
                                   {QStringLiteral(".."), 113}};
    insert(tracks);
    for (const char* format : {"0", "1"}) {
        SCOPED_TRACE(format);
        const bool mp3 = format == QLatin1String("0");
        WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), QLatin1String(format));
        ripWizForm w(mui, nullptr);
        // The artist "A/B" and album "../../Up" become the one subfolder "A-B - ..-..-Up": the
        // separators turn into '-', and since no part is a bare "..", nothing climbs out of out.
        fill(w, tracks, QStringLiteral("A/B"), QStringLiteral("../../Up"));
        w.show();
        w.nextClicked();
        // Next must be enabled, that is, no name was refused; on failure the statuses are printed.
        ASSERT_TRUE(w.nextBUT()->isEnabled()) << statuses(w).join(u',').toStdString();
        EXPECT_FALSE(run(w));
        const QString ext = mp3 ? QStringLiteral(".mp3") : QStringLiteral(".wma");
        const QString folder = out + QStringLiteral("/A-B - ..-..-Up/");
        const QStringList expected = {folder + QStringLiteral("01 - ..-escape") + ext,
                                      folder + QStringLiteral("02 - ctlname") + ext,
                                      folder + QStringLiteral("03 - _") + ext};
        // The whole home is searched, so a file that escaped out would show up as an extra entry.
        EXPECT_EQ(filesBelow(home.path(), QStringLiteral("*") + ext), expected);
        EXPECT_EQ(statuses(w), QStringList(3, mui.Text(116)));
        EXPECT_EQ(w.nextBUT()->Caption(), mui.Text(110));
        EXPECT_FALSE(w.backBUT()->isEnabled());
        EXPECT_FALSE(w.cancelBUT()->isEnabled());
        // Both the file search and the plain listing must find the temporary folder empty: no
        // working file or folder may outlive the run.
        EXPECT_TRUE(filesBelow(temp, QStringLiteral("*")).isEmpty());
        EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

        const QJsonObject facts = probe(expected);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const QJsonObject f = facts.value(expected[i]).toObject();
            // The length must be within 0.15 s of sectors / 75. For example, 225 sectors gives 3.0
            // s.
            EXPECT_NEAR(f.value(QStringLiteral("duration")).toDouble(), tracks[i].sectors / 75.0, 0.15);
            const QJsonObject t = f.value(QStringLiteral("tags")).toObject();
            // The tags keep the raw disc text, control character and ".." included; only the file
            // names are cleaned.
            const QString title = QStringList{QStringLiteral("../escape"), QStringLiteral("ctl\x07name"), QStringLiteral("..")}[i];
            auto tag = [&](const char* key) { return t.value(QLatin1String(key)).toString(); };
            // MP3 is checked through its ID3 frame names, and WMA through its attribute names.
            if (mp3) {
                EXPECT_EQ(tag("TIT2"), title);
                EXPECT_EQ(tag("TPE1"), QStringLiteral("A/B"));
                EXPECT_EQ(tag("TALB"), QStringLiteral("../../Up"));
                EXPECT_EQ(tag("TRCK"), QString::number(i + 1));
                EXPECT_EQ(tag("TDRC"), QStringLiteral("1987"));
                EXPECT_EQ(tag("TCON"), QStringLiteral("Rock"));
            } else {
                EXPECT_EQ(tag("Title"), title);
                EXPECT_EQ(tag("Author"), QStringLiteral("A/B"));
                EXPECT_EQ(tag("WM/AlbumTitle"), QStringLiteral("../../Up"));
                EXPECT_EQ(tag("WM/TrackNumber"), QString::number(i + 1));
                EXPECT_EQ(tag("WM/Year"), QStringLiteral("1987"));
                EXPECT_EQ(tag("WM/Genre"), QStringLiteral("Rock"));
            }
        }
    }
}

TEST_F(RipFixture, WavRipJoinsTheLibrary) {
    const QVector<Track> tracks = {{QStringLiteral("One"), 150}, {QStringLiteral("Two"), 75}};
    insert(tracks);
    tn::medialib::NFMediaLibrary lib;
    ASSERT_NO_FATAL_FAILURE(openLibrary(lib));
    QSignalSpy refreshed(&lib, &tn::medialib::NFMediaLibrary::RefreshComplete);

    // Format index 2 is WAV.
    WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), QStringLiteral("2"));
    ripWizForm w(mui, &lib);
    fill(w, tracks, QStringLiteral("Band"), QStringLiteral("Disc"));
    w.show();
    w.nextClicked();
    EXPECT_FALSE(run(w));
    // WAV rows end with a different status from the encoded formats: 108 here, 116 for MP3 in the
    // cancel test.
    EXPECT_EQ(statuses(w), QStringList(2, mui.Text(108)));
    const QStringList wavs = filesBelow(out, QStringLiteral("*.wav"));
    ASSERT_EQ(wavs.size(), 2);
    const QJsonObject facts = probe(wavs);
    // 150 sectors is 2.0 s. WAV holds the samples as read, so the tolerance is tighter than for
    // the encoded formats.
    EXPECT_NEAR(facts.value(wavs[0]).toObject().value(QStringLiteral("duration")).toDouble(), 2.0, 0.01);
    // The chosen folder, not the album's subfolder, is watched, and the refresh finds the files.
    ASSERT_TRUE(refreshed.count() > 0 || refreshed.wait(60000));
    // Reloads the watched-folder list before it is counted.
    lib.mediaFolders()->refresh();
    ASSERT_EQ(lib.mediaFolders()->count(), 1);
    EXPECT_EQ(lib.mediaFolders()->itemPath(0), out + u'/');
    // The second argument of RefreshComplete is the number the refresh found: 2 here, one per
    // ripped file, and 1 in the cancel test.
    EXPECT_EQ(refreshed.value(0).value(1).toInt(), 2);
    QSignalSpy closed(&w, &QDialog::accepted);
    // After a finished run the Next button closes the window as accepted.
    w.nextClicked();
    EXPECT_EQ(closed.count(), 1);
}

// Cancel while the second track is read, and (MP3) while it is encoded: the first track is in the folder and
// its row says so, the second row says it was cancelled and nothing of it is there, the third was never
// reached.
TEST_F(RipFixture, CancelStopsTheRunAndLeavesNoPartialFiles) {
    // The long track lasts 240 s (75 * 240 sectors), so the cancel always lands well before it
    // ends.
    const QVector<Track> tracks = {{QStringLiteral("One"), 75}, {QStringLiteral("Long"), 75 * 240},
                                   {QStringLiteral("Three"), 75}};
    insert(tracks);
    const struct {
        const char* format;
        bool whileEncoding;
    } cases[] = {{"0", false}, {"0", true}, {"2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.whileEncoding ? " while encoding" : " while ripping"));
        const bool mp3 = c.format == QLatin1String("0");
        // The folder is cleared for each case, so the single-file check sees only this case's
        // output.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), QLatin1String(c.format));
        ripWizForm w(mui, nullptr);
        fill(w, tracks, QString(), QString());
        int asked = 0;
        // The first Cancel is answered No and the run must go on; the second is answered Yes and
        // the run stops.
        w.askYesNo = [&](const QString& text, const QString& title) {
            EXPECT_EQ(text, mui.Text(105));
            EXPECT_EQ(title, mui.Text(106));
            return ++asked > 1; // No first, then Yes
        };
        w.show();
        w.nextClicked();
        // Cancel as soon as the long track is read, or as soon as its encoding starts (whatever the row
        // then says, it is not yet encoded).
        QObject::connect(w.llist()->model(), &QAbstractItemModel::dataChanged, &w, [&] {
            const QString status = w.llist()->topLevelItem(1)->text(3);
            const bool now = c.whileEncoding ? status == mui.Text(7140) || status == mui.Text(116)
                                             : status == mui.Text(109);
            // The check on cancelBUT keeps the handler from cancelling again: after the Yes the
            // button is disabled, and later status changes find it off.
            if (now && w.cancelBUT()->isEnabled()) {
                w.cancelClicked();
                EXPECT_TRUE(w.running());
                w.cancelClicked();
                EXPECT_FALSE(w.cancelBUT()->isEnabled());
            }
        });
        // run returns true because the run ended cancelled.
        EXPECT_TRUE(run(w));
        EXPECT_EQ(asked, 2);
        const QStringList files = filesBelow(out, QStringLiteral("*"));
        ASSERT_EQ(files.size(), 1) << files.join(u',').toStdString();
        EXPECT_TRUE(files[0].endsWith(QStringLiteral("/01 - One.") + (mp3 ? u"mp3" : u"wav")));
        // Row 0 kept its saved status, row 1 reads 7141, and row 2 keeps the status page 2 gave
        // it, since it was never reached.
        EXPECT_EQ(statuses(w), (QStringList{mui.Text(mp3 ? 116 : 108), mui.Text(7141), mui.Text(113)}));
        EXPECT_EQ(w.llist()->topLevelItem(1)->foreground(1).color(), QColor(255, 0, 0));
        EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        // After a cancelled run, Back is on, Next is off, Cancel is on, and the progress frame is
        // hidden.
        EXPECT_TRUE(w.backBUT()->isEnabled());
        EXPECT_FALSE(w.nextBUT()->isEnabled());
        EXPECT_TRUE(w.cancelBUT()->isEnabled());
        EXPECT_FALSE(w.pbFrame()->isVisible());
        // Cancel now closes the window.
        QSignalSpy rejected(&w, &QDialog::rejected);
        // Cancel now closes the window as rejected.
        w.cancelClicked();
        EXPECT_EQ(rejected.count(), 1);
    }
}

// A run cancelled after its first track was encoded: that file stays, so the chosen folder joins the library
// and the refresh indexes the track with its tags, as after a whole run.
TEST_F(RipFixture, ACancelledRunStillAddsWhatItSavedToTheLibrary) {
    const QVector<Track> tracks = {{QStringLiteral("One"), 75}, {QStringLiteral("Long"), 75 * 240}};
    insert(tracks);
    tn::medialib::NFMediaLibrary lib;
    ASSERT_NO_FATAL_FAILURE(openLibrary(lib));
    QSignalSpy refreshed(&lib, &tn::medialib::NFMediaLibrary::RefreshComplete);
    WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), QStringLiteral("0"));
    ripWizForm w(mui, &lib);
    fill(w, tracks, QStringLiteral("Band"), QStringLiteral("Disc"));
    w.askYesNo = [](const QString&, const QString&) { return true; };
    w.show();
    w.nextClicked();
    // With a library given, the "add to library" box starts checked.
    ASSERT_TRUE(w.chk2()->isChecked());
    // Cancels with a real click as soon as row 1 reads 109. By then row 0's MP3 is written.
    QObject::connect(w.llist()->model(), &QAbstractItemModel::dataChanged, &w, [&] {
        if (w.llist()->topLevelItem(1)->text(3) == mui.Text(109) && w.cancelBUT()->isEnabled())
            QTest::mouseClick(w.cancelBUT(), Qt::LeftButton);
    });
    EXPECT_TRUE(run(w));
    const QStringList files = filesBelow(out, QStringLiteral("*"));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(statuses(w), (QStringList{mui.Text(116), mui.Text(7141)}));
    ASSERT_TRUE(refreshed.count() > 0 || refreshed.wait(60000));
    lib.mediaFolders()->refresh();
    ASSERT_EQ(lib.mediaFolders()->count(), 1);
    EXPECT_EQ(lib.mediaFolders()->itemPath(0), out + u'/');
    // The refresh found one file, and the library holds it under its path with the title tag from
    // the disc text.
    EXPECT_EQ(refreshed.value(0).value(1).toInt(), 1);
    EXPECT_EQ(lib.Item(files[0]).File_.Path, files[0]);
    EXPECT_EQ(lib.Item(files[0]).Id3_.Title, QStringLiteral("One"));
}

// A folder this program cannot write in. Found so before the run, page 2 names it with the system's words and
// offers no run; become so after page 2 was shown, each row of the run names why it failed, at once (no track is
// read in vain). Either way the folder does not join the library, since nothing was written there.
TEST_F(RipFixture, AFolderThatCannotBeWrittenIsNamedAndNotWatched) {
    // The first track lasts 60 s, long enough that reading it in vain would show as a delay before
    // the rows fail.
    const QVector<Track> tracks = {{QStringLiteral("One"), 75 * 60}, {QStringLiteral("Two"), 75}};
    insert(tracks);
    const QString locked = home.file(QStringLiteral("locked"));
    QDir().mkpath(locked);
    WriteAppSetting(QStringLiteral("CD-Rip\\Last Rip Location"), locked);
    tn::medialib::NFMediaLibrary lib;
    ASSERT_NO_FATAL_FAILURE(openLibrary(lib));
    for (const char* format : {"0", "2"}) {
        SCOPED_TRACE(format);
        WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), QLatin1String(format));
        QString reason;
        {
            ripWizForm w(mui, &lib);
            fill(w, tracks, QString(), QString());
            w.show();
            QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
            // Page 2 first sees the folder as writable; the lock comes after, so the failure must
            // be found during the run.
            ASSERT_EQ(statuses(w), QStringList(2, mui.Text(113)));
            // makeUnwritable returns why it could not lock the folder, for example when
            // permissions are not enforced. GTEST_SKIP then ends the whole test.
            if (const QString why = tn::test::makeUnwritable(locked); !why.isEmpty())
                GTEST_SKIP() << "the folder cannot be made read-only here: " << why.toStdString();
            // The system's text for the refusal, which both the run's rows and page 2 must quote.
            reason = tn::test::refusalToWrite(locked);
            ASSERT_FALSE(reason.isEmpty());
            QSignalSpy ended(&w, &ripWizForm::runFinished);
            QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
            ASSERT_TRUE(ended.wait(240000));
            EXPECT_FALSE(ended.value(0).value(0).toBool());
            // The run's status nests the reason two levels deep: 7144 wraps the reason, and 7142
            // wraps that.
            const QString failed = mui.Text(7142, {mui.Text(7144, {reason})});
            EXPECT_EQ(statuses(w), QStringList(2, failed));
            EXPECT_TRUE(failed.contains(reason)) << failed.toStdString();
            EXPECT_EQ(w.llist()->topLevelItem(0)->foreground(3).color(), QColor(255, 0, 0));
        }
        {
            // A second window, opened with the folder already locked, refuses on page 2 with 7147
            // and keeps Next off.
            ripWizForm w(mui, &lib);
            fill(w, tracks, QString(), QString());
            w.show();
            QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
            EXPECT_EQ(statuses(w), QStringList(2, mui.Text(7147, {reason})));
            EXPECT_FALSE(w.nextBUT()->isEnabled());
        }
        // Unlocked again, the folder must be empty, and the library must watch no folder, since
        // nothing was written.
        tn::test::restoreWritable(locked);
        EXPECT_TRUE(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        lib.mediaFolders()->refresh();
        EXPECT_EQ(lib.mediaFolders()->count(), 0);
    }
}

// A name taken after the list was checked (here a link to another file, made while page 2 shows): the new file
// is dropped rather than put in its place or written through the link, and the row says so.
TEST_F(RipFixture, ANameTakenDuringTheRunIsNeitherReplacedNorWrittenThrough) {
    const QVector<Track> tracks = {{QStringLiteral("Blocked"), 75}, {QStringLiteral("Free"), 75}};
    insert(tracks);
    const QString elsewhere = home.file(QStringLiteral("elsewhere.mp3"));
    tn::test::writeFile(elsewhere, "someone else's");
    WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), QStringLiteral("0"));
    ripWizForm w(mui, nullptr);
    fill(w, tracks, QString(), QString());
    w.show();
    QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
    ASSERT_EQ(statuses(w), QStringList(2, mui.Text(113)));
    // The link is made after page 2 checked the names, so only the run itself can find the name
    // taken.
    ASSERT_TRUE(QFile::link(elsewhere, out + QStringLiteral("/01 - Blocked.mp3")));
    QSignalSpy ended(&w, &ripWizForm::runFinished);
    QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
    ASSERT_TRUE(ended.wait(240000));
    EXPECT_FALSE(ended.value(0).value(0).toBool());
    // Row 0 reads 7123 and row 1 is saved as usual: one taken name does not stop the rest of the
    // run.
    EXPECT_EQ(statuses(w), (QStringList{mui.Text(7123), mui.Text(116)}));
    EXPECT_EQ(w.llist()->topLevelItem(0)->foreground(1).color(), QColor(255, 0, 0));
    // The target keeps its content and the link still points at it: the new file was neither
    // written through the link nor put in its place.
    EXPECT_EQ(tn::test::readFile(elsewhere), "someone else's");
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/01 - Blocked.mp3")).symLinkTarget(), elsewhere);
    // The folder holds exactly the link and the one new file, with no leftover working file of any
    // kind.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("01 - Blocked.mp3"), QStringLiteral("02 - Free.mp3")}));
    EXPECT_EQ(probe({out + QStringLiteral("/02 - Free.mp3")})
                  .value(out + QStringLiteral("/02 - Free.mp3")).toObject().value(QStringLiteral("tags")).toObject()
                  .value(QStringLiteral("TIT2")).toString(),
              QStringLiteral("Free"));
}

// Names the run could not use are marked on page 2 before it, as invalid names are, and keep Next disabled:
// an existing file, a link (also one to a file elsewhere), a name longer than the file system takes (a title
// of 1,024 characters); and a second disc ripped with the same pattern into the same folder.
TEST_F(RipFixture, TakenAndOverlongNamesAreMarkedBeforeTheRun) {
    // Row 0's name is taken by a file and row 1's by a link to a file elsewhere. Row 2's
    // 1,024-character title makes a name too long for the file system. Row 3 is free.
    const QVector<Track> tracks = {{QStringLiteral("Intro"), 75}, {QStringLiteral("Outro"), 75},
                                   {QString(1024, u'x'), 75}, {QStringLiteral("Fresh"), 75}};
    insert(tracks);
    const QString elsewhere = home.file(QStringLiteral("elsewhere.wav"));
    tn::test::writeFile(elsewhere, "someone else's");
    tn::test::writeFile(out + QStringLiteral("/01 - Intro.wav"), "disc one");
    ASSERT_TRUE(QFile::link(elsewhere, out + QStringLiteral("/02 - Outro.wav")));
    WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), QStringLiteral("2"));
    {
        ripWizForm w(mui, nullptr);
        fill(w, tracks, QString(), QString());
        w.show();
        QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
        ASSERT_TRUE(w.onPage2());
        // The existing file and the link share 7121, the overlong name gets 7122, and the free
        // name gets the usual status.
        EXPECT_EQ(statuses(w), (QStringList{mui.Text(7121), mui.Text(7121), mui.Text(7122), mui.Text(113)}));
        for (int row : {0, 1, 2})
            EXPECT_EQ(w.llist()->topLevelItem(row)->foreground(1).color(), QColor(255, 0, 0)) << row;
        EXPECT_FALSE(w.nextBUT()->isEnabled());
        // A click on the disabled Next starts nothing.
        QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
        EXPECT_FALSE(w.running());
    }
    EXPECT_EQ(tn::test::readFile(out + QStringLiteral("/01 - Intro.wav")), "disc one");
    EXPECT_EQ(tn::test::readFile(elsewhere), "someone else's");

    // Disc 1 and then disc 2 with the pattern "%N" into one folder.
    const QString shared = home.file(QStringLiteral("discs"));
    QDir().mkpath(shared);
    WriteAppSetting(QStringLiteral("CD-Rip\\Last Rip Location"), shared);
    WriteAppSetting(QStringLiteral("CD-Rip\\FileName Format"), QStringLiteral("%N"));
    const QVector<Track> two = {{QStringLiteral("A"), 75}, {QStringLiteral("B"), 75}};
    insert(two);
    {
        ripWizForm w(mui, nullptr);
        fill(w, two, QString(), QString());
        w.show();
        QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
        ASSERT_EQ(statuses(w), QStringList(2, mui.Text(113)));
        QSignalSpy ended(&w, &ripWizForm::runFinished);
        QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
        ASSERT_TRUE(ended.wait(240000));
    }
    const QByteArray first = tn::test::readFile(shared + QStringLiteral("/01.wav"));
    // More than 44 bytes, the size of a plain WAV header, so the first disc really wrote audio.
    ASSERT_GT(first.size(), 44);
    insert({{QStringLiteral("C"), 150}, {QStringLiteral("D"), 150}});
    {
        ripWizForm w(mui, nullptr);
        fill(w, {{QStringLiteral("C"), 150}, {QStringLiteral("D"), 150}}, QString(), QString());
        w.show();
        QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
        // Every name of the second disc is already taken by the first, so page 2 marks both rows
        // and offers no run.
        EXPECT_EQ(statuses(w), QStringList(2, mui.Text(7121)));
        EXPECT_FALSE(w.nextBUT()->isEnabled());
    }
    // The first disc's file is byte for byte unchanged.
    EXPECT_EQ(tn::test::readFile(shared + QStringLiteral("/01.wav")), first);
}

// Every reason in the Status column shows whole: its cell is as tall as the wrapped text needs, and the
// pointer resting on it shows the whole text as a tool tip.
TEST_F(RipFixture, StatusReasonsShowWhole) {
    const QVector<Track> tracks = {
        {QStringLiteral("Intro"), 75}, {QString(1024, u'x'), 75}, {QStringLiteral("Fresh"), 75}};
    insert(tracks);
    tn::test::writeFile(out + QStringLiteral("/01 - Intro.wav"), "disc one");
    WriteAppSetting(QStringLiteral("CD-Rip\\Output Format"), QStringLiteral("2"));
    ripWizForm w(mui, nullptr);
    fill(w, tracks, QString(), QString());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.nextBUT(), Qt::LeftButton);
    ASSERT_EQ(statuses(w), (QStringList{mui.Text(7121), mui.Text(7122), mui.Text(113)}));
    QTreeWidget* list = w.llist();
    // The text inset allowed on each side of the cell, from the style's focus-frame margin plus
    // one pixel.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        SCOPED_TRACE(row);
        const QModelIndex status = list->model()->index(row, 3);
        const QString reason = status.data().toString();
        const QRect cell = list->visualRect(status);
        // The height the reason needs when word-wrapped in the cell's width less both margins; it
        // must fit the cell, whose height must follow the text.
        const QRect needed = list->fontMetrics().boundingRect(QRect(0, 0, cell.width() - 2 * margin, 1000),
                                                              Qt::TextWordWrap, reason);
        EXPECT_LE(needed.height(), cell.height()) << reason.toStdString();
        EXPECT_LE(needed.width(), cell.width() - 2 * margin) << reason.toStdString();

        // A tool tip event at the cell's centre, sent to the viewport as the pointer would send
        // it; the tip must show the whole reason.
        QHelpEvent tip(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &tip);
        EXPECT_EQ(QToolTip::text(), reason);
        // Hidden so the next row's check cannot read this row's tip.
        QToolTip::hideText();
    }
    // The picture for the record, beside the other windows' in the build folder.
    const QString shots = tn::test::binaryDir() + QStringLiteral("/screenshots/desktop-cdrip");
    QDir().mkpath(shots);
    // Saves the window, with the longest reasons shown, as a picture beside the other windows'
    // pictures.
    EXPECT_TRUE(w.grab().save(shots + QStringLiteral("/rip-status.png")));
}

TEST_F(RipFixture, SettingsButtonOpensTheEncoderSettingsOfTheChosenFormat) {
    insert({{QStringLiteral("One"), 75}});
    ripWizForm w(mui, nullptr);
    fill(w, {{QStringLiteral("One"), 75}}, QString(), QString());
    w.show();
    w.fType()->setCurrentIndex(1);
    int seenTab = -1;
    QString seenName;
    // click() below blocks in the modal dialog's own event loop. This zero-delay timer runs inside
    // that loop: it reads the dialog's name and its open tab, then rejects the dialog, so click()
    // returns.
    QTimer::singleShot(0, &w, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        seenName = dialog->objectName();
        if (auto* tabs = dialog->findChild<QTabBar*>())
            seenTab = tabs->currentIndex();
        static_cast<QDialog*>(dialog)->reject();
    });
    w.encSetBut()->click();
    EXPECT_EQ(seenName, QStringLiteral("encSetForm"));
    // Tab 1 matches format index 1: the dialog opens at the chosen format's settings.
    EXPECT_EQ(seenTab, 1);
    // WAV, index 2, has no encoder settings, so the button hides.
    w.fType()->setCurrentIndex(2);
    EXPECT_FALSE(w.encSetBut()->isVisibleTo(&w));
}

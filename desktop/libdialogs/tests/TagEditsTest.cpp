// Tag edits through the properties window and across several files, on generated MP3 and WMA files: read back
// with mutagen, rows with the stock sqlite3 tool.
#include "desktop/libdialogs/PropForm.h"
#include "desktop/libdialogs/SelForm.h"
#include "desktop/libdialogs/TagEdits.h"
#include "desktop/libdialogs/tests/DialogRun.h"
#include "desktop/libdialogs/tests/LibDialogsFixture.h"
#include "platform/files/EditedFile.h"
#include "shared/lang/MUI.h"
#include "tests/support/TestHome.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace tn::desktop;
using tn::test::execWith;
using tn::test::fileTags;

namespace {

// Finds a descendant widget by object name and type; a missing one is recorded as a non-fatal
// failure that carries the name, and the test continues with a null pointer.
template <class T = QWidget>
T* child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

QLineEdit* box(QWidget& w, const char* name) {
    return child<QLineEdit>(w, name);
}

// Picks a genre in the window's combo box by its shown name. Index 0 is refused as well as -1 (not
// found): the Backspace case below shows that entry 0 is the empty genre, so it names no genre.
// The ASSERT only leaves this helper, not the test.
void pickGenre(propForm& f, const char* name) {
    auto* genres = child<QComboBox>(f, "cmbGenre");
    const int index = genres->findText(QString::fromLatin1(name));
    ASSERT_GT(index, 0) << name;
    genres->setCurrentIndex(index);
}

// Tags every generated MP3 starts with; they show up in the expected rows, e.g. "Old Title|Old
// Artist|Old Album|1990|3|0|Blues|0", where Blues is stored with genre id 0.
const tn::test::Tags oldTags{QStringLiteral("Old Title"), QStringLiteral("Old Artist"), QStringLiteral("Old Album"),
                             QStringLiteral("1990"),      QStringLiteral("3"),          QStringLiteral("Blues")};

// The tag columns of a row, in this order.
const char* const kTagColumns = "MD_TITLE, MD_ARTIST, MD_ALBUM, MD_YEAR, MD_TRACK, MD_GENREID, MD_GENREDESC, RATING";

// A report the test did not expect.
void unexpectedReport(QWidget*, const QString& text, const QString&) {
    // Given to a window as its report callback, so any message box it would show fails the test
    // with the message text.
    ADD_FAILURE() << qPrintable(text);
}

// Fixture: DialogLibrary supplies the library (lib) and the helpers mp3, wma, add, columns and sql
// used below.
struct TagEditsTest : ::testing::Test, tn::test::DialogLibrary {
    // Changes the file's tags as `expected` says (a null value: the key is gone) and keeps every other tag.
    void expectTags(const QMap<QString, QString>& before, const QString& file,
                    const std::vector<std::pair<const char*, const char*>>& expected) {
        // For each expected key, the value is checked first, and then the key is reset to what it
        // was before (or removed if it was absent). After that, the whole map must equal the old
        // one, which proves no other tag changed. Example: v1.title "New Title" is checked and
        // then set back to "Old Title".
        QMap<QString, QString> after = fileTags(file);
        for (const auto& [key, value] : expected) {
            const QString k = QLatin1String(key);
            if (value)
                EXPECT_EQ(after.value(k), QString::fromUtf8(value)) << key;
            else
                EXPECT_FALSE(after.contains(k)) << key;
            if (before.contains(k))
                after.insert(k, before.value(k));
            else
                after.remove(k);
        }
        // Catches any tag the edit touched but the case did not list.
        EXPECT_EQ(after, before);
    }
};

} // namespace

// Each edit reaches the file's tags and the row; fields the user did not touch stay as they were in both.
TEST_F(TagEditsTest, PropertiesWindowWritesTheEditedFieldsToFileAndRow) {
    // One edit through the window: the file kind, the user's actions, the tag changes expected in
    // the file, the expected kTagColumns values joined by '|', and the expected change flags.
    struct Case {
        const char* name;
        bool wma;
        std::function<void(propForm&)> edit;
        std::vector<std::pair<const char*, const char*>> tags;
        const char* row;
        bool artistChanged, albumChanged;
    };
    const std::vector<Case> cases = {
        {"title with blanks around it",
         false,
         [](propForm& f) { box(f, "idTitle")->setText(QStringLiteral("  New Title  ")); },
         {{"v1.title", "New Title"}, {"v2.TIT2", "New Title"}},
         "New Title|Old Artist|Old Album|1990|3|0|Blues|0",
         false,
         false},
        {"artist and album",
         false,
         [](propForm& f) {
             box(f, "idArtist")->setText(QStringLiteral("Someone Else"));
             box(f, "idAlbum")->setText(QStringLiteral("Another Album"));
         },
         {{"v1.artist", "Someone Else"},
          {"v2.TPE1", "Someone Else"},
          {"v1.album", "Another Album"},
          {"v2.TALB", "Another Album"}},
         "Old Title|Someone Else|Another Album|1990|3|0|Blues|0",
         true,
         true},
        {"genre cleared with Backspace, year and track",
         false,
         [](propForm& f) {
             // Backspace in the genre box empties it and moves the combo box to entry 0. The file
             // then gets v1 genre 255 and loses TCON, and the row gets genre id 255 with an empty
             // description.
             QTest::keyClick(box(f, "idGenre"), Qt::Key_Backspace);
             EXPECT_EQ(child<QComboBox>(f, "cmbGenre")->currentIndex(), 0);
             EXPECT_TRUE(box(f, "idGenre")->text().isEmpty());
             box(f, "idYear")->setText(QStringLiteral("2001"));
             box(f, "idTrack")->setText(QStringLiteral("12"));
         },
         {{"v1.genre", "255"},
          {"v2.TCON", nullptr},
          {"v1.year", "2001"},
          {"v2.TDRC", "2001"},
          {"v1.track", "12"},
          {"v2.TRCK", "12"}},
         "Old Title|Old Artist|Old Album|2001|12|255||0",
         false,
         false},
        {"rating alone",
         false,
         [](propForm& f) { child<QComboBox>(f, "cmbRating")->setCurrentIndex(4); },
         {},
         "Old Title|Old Artist|Old Album|1990|3|0|Blues|4",
         false,
         false},
        {"WMA title, genre and rating",
         true,
         [](propForm& f) {
             box(f, "idTitle")->setText(QStringLiteral("Wma Title"));
             // Rock is stored as genre id 17, both in asf.WM/GenreID and in the row's MD_GENREID.
             // The generated WMA has no tags, so its other columns stay empty.
             pickGenre(f, "Rock");
             child<QComboBox>(f, "cmbRating")->setCurrentIndex(5);
         },
         {{"asf.Title", "Wma Title"}, {"asf.WM/Genre", "Rock"}, {"asf.WM/GenreID", "17"}},
         "Wma Title|||||17|Rock|5",
         false,
         false},
    };
    // Counts across both kinds, so every case gets its own file name (m0.mp3, m1.mp3, ...,
    // w4.wma).
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.wma ? wma(QStringLiteral("w%1.wma").arg(n++)) : mp3(QStringLiteral("m%1.mp3").arg(n++), oldTags);
        // Puts the file in the library; its row id must be positive for columns() to read it.
        const qint64 id = add(file);
        ASSERT_GT(id, 0);
        const QMap<QString, QString> before = fileTags(file);
        // Built with no language texts and no owner widget; any report fails the test.
        propForm f(lib, nullptr, nullptr, unexpectedReport);
        f.setFile(file); // as the list passes it: the item's full path
        // The lambda drives the window while it is open; the OK click ends it.
        execWith(f, [&] {
            EXPECT_FALSE(child<QPushButton>(f, "applyBUT")->isEnabled()); // filling the window is no edit
            c.edit(f);
            EXPECT_TRUE(child<QPushButton>(f, "applyBUT")->isEnabled());
            child<QPushButton>(f, "okBut")->click();
        });
        // OK gives result 1; the next test shows Cancel giving 2.
        EXPECT_EQ(f.DialogResult, 1);
        EXPECT_TRUE(f.TagsChanged);
        EXPECT_EQ(f.ArtistChanged, c.artistChanged);
        EXPECT_EQ(f.AlbumChanged, c.albumChanged);
        // The rating-only case expects no tag change in the file; its RATING of 4 reaches the row
        // alone.
        expectTags(before, file, c.tags);
        EXPECT_EQ(columns(id, kTagColumns), QString::fromLatin1(c.row));
    }
}

// Apply writes at once; Cancel afterwards leaves the result at 2 and writes nothing more.
TEST_F(TagEditsTest, ApplyThenCancelKeepsWhatApplyWrote) {
    const QString file = mp3(QStringLiteral("a.mp3"), oldTags);
    const qint64 id = add(file);
    propForm f(lib, nullptr, nullptr, unexpectedReport);
    f.setFile(id);
    execWith(f, [&] {
        box(f, "idTitle")->setText(QStringLiteral("Applied"));
        child<QPushButton>(f, "applyBUT")->click();
        // Apply writes without closing the window; the checks wait up to 60 s for that write to
        // finish.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.writing(); }, 60000));
        // Apply turns off again once nothing is pending, until the next edit.
        EXPECT_FALSE(child<QPushButton>(f, "applyBUT")->isEnabled());
        EXPECT_EQ(columns(id, "MD_TITLE"), QStringLiteral("Applied"));
        // This year edit is made after Apply and is then cancelled, so it must reach neither the
        // row nor the file.
        box(f, "idYear")->setText(QStringLiteral("1234"));
        child<QPushButton>(f, "cancelBUT")->click();
    });
    // The result is that of Cancel, yet TagsChanged stays true because Apply already wrote.
    EXPECT_EQ(f.DialogResult, 2);
    EXPECT_TRUE(f.TagsChanged);
    EXPECT_EQ(columns(id, kTagColumns), QStringLiteral("Applied|Old Artist|Old Album|1990|3|0|Blues|0"));
    EXPECT_EQ(fileTags(file).value(QStringLiteral("v1.year")), QStringLiteral("1990"));
    // The window keeps showing the edited values.
    EXPECT_EQ(f.item().Id3_.Year, QStringLiteral("1234"));
}

// A file that cannot be written is named to the user; the file and its row keep their values, the window
// stays open with the edit still pending, and OK writes it once the file can take it.
TEST_F(TagEditsTest, FailedWriteIsReportedAndTheRowKept) {
    // The same failure is checked for both formats, each on a file named "ro".
    for (bool wmaFile : {false, true}) {
        SCOPED_TRACE(wmaFile ? "WMA" : "MP3");
        const QString file = wmaFile ? wma(QStringLiteral("ro.wma")) : mp3(QStringLiteral("ro.mp3"), oldTags);
        const qint64 id = add(file);
        const QString rowBefore = columns(id, kTagColumns);
        // Read-only for everyone, so the write must fail.
        ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // The exact bytes, to prove later that the failed write left the file untouched.
        const QByteArray bytes = tn::test::readFile(file);

        QStringList reports;
        // Collects each report as "title|text" and checks that it is owned by the window itself.
        propForm f(lib, nullptr, nullptr, [&](QWidget* parent, const QString& text, const QString& title) {
            EXPECT_EQ(parent, &f);
            reports << title + u'|' + text;
        });
        f.setFile(id);
        // Set inside the lambda: by the time execWith returns, the second OK has closed the
        // window.
        bool openAfterOk = false;
        execWith(f, [&] {
            box(f, "idTitle")->setText(QStringLiteral("Never Written"));
            box(f, "idArtist")->setText(QStringLiteral("Nobody"));
            child<QPushButton>(f, "okBut")->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !f.writing(); }, 60000));
            openAfterOk = f.isVisible();
            // The edit is still pending after the failed OK, so Apply is on.
            EXPECT_TRUE(child<QPushButton>(f, "applyBUT")->isEnabled());
            EXPECT_EQ(box(f, "idTitle")->property("Tag").toString(), QStringLiteral("X"));

            // The user makes the file writable and tries again.
            ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
            EXPECT_EQ(columns(id, kTagColumns), rowBefore);
            EXPECT_EQ(tn::test::readFile(file), bytes);
            child<QPushButton>(f, "okBut")->click();
        });
        EXPECT_TRUE(openAfterOk);
        // Exactly one report: the failed first OK gives one, and the successful second OK gives
        // none.
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0], QStringLiteral("Properties|The changes could not be written to ") + file +
                                  QStringLiteral(": the file is marked read-only."));
        EXPECT_EQ(f.DialogResult, 1);
        // The artist flag is set by the successful retry, even though the first OK wrote nothing.
        EXPECT_TRUE(f.ArtistChanged);
        EXPECT_EQ(columns(id, "MD_TITLE, MD_ARTIST"), QStringLiteral("Never Written|Nobody"));
        const auto tags = fileTags(file);
        EXPECT_EQ(tags.value(wmaFile ? QStringLiteral("asf.Title") : QStringLiteral("v2.TIT2")),
                  QStringLiteral("Never Written"));
    }
}

// Editing several files at once writes only the field the user chose; each file keeps its other tags and
// its row its other columns, and a file that refuses the edit is named alone.
TEST_F(TagEditsTest, SeveralFilesChangeOnlyTheChosenField) {
    const QString a = mp3(QStringLiteral("s/a.mp3"), oldTags);
    const QString b = mp3(QStringLiteral("s/b.mp3"), {QStringLiteral("Second"), QStringLiteral("Band B"),
                                                      QStringLiteral("Album B"), QStringLiteral("2005"),
                                                      QStringLiteral("7"), QStringLiteral("Jazz")});
    const QString c = wma(QStringLiteral("s/c.wma"));
    const QList<QString> files{a, b, c};
    // Each target pairs the row id from add() with the file path.
    QList<TagTarget> targets;
    for (const QString& file : files)
        targets.append({add(file), file});
    ASSERT_EQ(targets.size(), 3);
    // A rating set straight in the database, to show later that tag edits leave it alone.
    sql(QStringLiteral("UPDATE FILES SET RATING = 2 WHERE ID = %1;").arg(targets[2].id));

    // The tag columns of the three rows, in the order a, b, c.
    const auto rows = [&] {
        QStringList out;
        for (const TagTarget& t : targets)
            out << columns(t.id, kTagColumns);
        return out;
    };

    // The artist, picked in the pick-a-value dialog from those the files have.
    selForm pickArtist;
    for (const QString& name : {QStringLiteral("Old Artist"), QStringLiteral("Band B")})
        pickArtist.sList()->addItem(name);
    execWith(pickArtist, [&] {
        // Clicks "Band B", the second entry, at its drawn position.
        const QRect r = pickArtist.sList()->visualItemRect(pickArtist.sList()->item(1));
        QTest::mouseClick(pickArtist.sList()->viewport(), Qt::LeftButton, {}, r.center());
        child<QPushButton>(pickArtist, "okBut")->click();
    });
    ASSERT_EQ(pickArtist.DialogResult, 1);
    QList<QMap<QString, QString>> before;
    for (const QString& file : files)
        before << fileTags(file);
    TagChanges artist;
    artist.artist = pickArtist.Value()->text();
    // TagEditTexts::of(nullptr) gives the English reasons that the expectations below compare
    // with.
    TagEditResult r = writeTagEdits(tagEdits(lib, targets, artist), TagEditTexts::of(nullptr));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.artistWritten);
    EXPECT_FALSE(r.albumWritten);
    expectTags(before[0], a, {{"v1.artist", "Band B"}, {"v2.TPE1", "Band B"}});
    expectTags(before[1], b, {{"v1.artist", "Band B"}, {"v2.TPE1", "Band B"}});
    // A WMA file takes the artist as asf.Author. The row of c keeps rating 2 and its genre id of
    // 255.
    expectTags(before[2], c, {{"asf.Author", "Band B"}});
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Old Title|Band B|Old Album|1990|3|0|Blues|0"),
                                   QStringLiteral("Second|Band B|Album B|2005|7|8|Jazz|0"),
                                   QStringLiteral("|Band B||||255||2")}));

    // The genre, picked from the genre list with the value box locked; one file is read-only now.
    selForm pickGenre;
    // Filled as ListActions fills it for Set Genre: an empty first entry carrying 255, then the
    // named genres.
    fillGenreList(lib, pickGenre.sList(), true);
    ASSERT_GT(pickGenre.sList()->count(), 100);
    EXPECT_EQ(pickGenre.sList()->item(0)->text(), QString());
    EXPECT_EQ(pickGenre.sList()->item(0)->data(Qt::UserRole).toInt(), 255);
    // Locking the value box and starting its tag at 255 copies what the pickGenre prompt does, so
    // the result comes only from a clicked entry.
    pickGenre.Value()->setEnabled(false);
    pickGenre.setValueTag(QStringLiteral("255"));
    execWith(pickGenre, [&] {
        const auto found = pickGenre.sList()->findItems(QStringLiteral("Funk"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        // A click picks the entry; making it current alone would not.
        pickGenre.sList()->scrollToItem(found[0]);
        QTest::mouseClick(pickGenre.sList()->viewport(), Qt::LeftButton, {},
                          pickGenre.sList()->visualItemRect(found[0]).center());
        child<QPushButton>(pickGenre, "okBut")->click();
    });
    ASSERT_EQ(pickGenre.DialogResult, 1);
    // Funk is genre 5. ValueTag holds the number and Value() the name, and both are written.
    EXPECT_EQ(pickGenre.ValueTag(), QStringLiteral("5"));
    // Only b is read-only for the genre edit; a and c must still be written.
    ASSERT_TRUE(QFile::setPermissions(b, QFile::ReadOwner));
    before.clear();
    for (const QString& file : files)
        before << fileTags(file);
    TagChanges genre;
    genre.genre = pickGenre.ValueTag().toInt();
    genre.genreDesc = pickGenre.Value()->text();
    r = writeTagEdits(tagEdits(lib, targets, genre), TagEditTexts::of(nullptr));
    // The only unwritten file is b, with the read-only reason. The artist flag stays false because
    // this edit changes only the genre.
    EXPECT_EQ(r.unwritten, (QList<tn::medialib::UnwrittenFile>{
                               {b, QStringLiteral("the file is marked read-only"), true}}));
    EXPECT_FALSE(r.artistWritten);
    expectTags(before[0], a, {{"v1.genre", "5"}, {"v2.TCON", "Funk"}});
    // b keeps every tag, and its row keeps Jazz with genre id 8.
    expectTags(before[1], b, {});
    expectTags(before[2], c, {{"asf.WM/Genre", "Funk"}, {"asf.WM/GenreID", "5"}});
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Old Title|Band B|Old Album|1990|3|5|Funk|0"),
                                   QStringLiteral("Second|Band B|Album B|2005|7|8|Jazz|0"),
                                   QStringLiteral("|Band B||||5|Funk|2")}));
}

// A file outside the library: its own tags are shown and written to the file alone; no row appears, and
// the library facts are unavailable.
TEST_F(TagEditsTest, FileOutsideTheLibraryIsEditedInTheFileAlone) {
    const QString file = mp3(QStringLiteral("outside.mp3"), oldTags);
    const QMap<QString, QString> before = fileTags(file);
    propForm f(lib, nullptr, nullptr, unexpectedReport);
    f.setFile(file);
    auto* tabs = child<QTabWidget>(f, "SSTab1");
    // Tab 1 (tags) works without a row; tab 2 (library) needs one and is off.
    EXPECT_TRUE(tabs->isTabEnabled(1));
    EXPECT_FALSE(tabs->isTabEnabled(2));
    EXPECT_EQ(box(f, "idTitle")->text(), QStringLiteral("Old Title"));
    EXPECT_EQ(box(f, "idGenre")->text(), QStringLiteral("Blues"));
    // The file name box shows just the name, without the folder.
    EXPECT_EQ(box(f, "ffFilename")->text(), QStringLiteral("outside.mp3"));
    execWith(f, [&] {
        box(f, "idTitle")->setText(QStringLiteral("Outside Title"));
        child<QComboBox>(f, "cmbRating")->setCurrentIndex(3); // no row to keep it
        child<QPushButton>(f, "okBut")->click();
    });
    EXPECT_EQ(f.DialogResult, 1);
    expectTags(before, file, {{"v1.title", "Outside Title"}, {"v2.TIT2", "Outside Title"}});
    // Editing a file outside the library never adds it: the FILES table stays empty.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("0"));
}

// The reasons every edit words alike are shown in the user's language; others as the edit gave them.
TEST(UnwrittenFilesTest, HeldFilesAreNamedInTheUsersLanguage) {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    // 1033 loads the English texts from the build's language folder.
    mui.setLCID(1033);
    // The held-here reason is shown as text 7132, the same text the language gives for that
    // number.
    EXPECT_EQ(UnwrittenFiles::reasonText(&mui, tn::files::heldHereReason()), mui.Text(7132));
    // With texts 7107 and 7132 replaced, the cases show that heldReason maps to 7107,
    // heldHereReason maps to 7132, and any other reason passes through unchanged.
    mui.SetText(7107, QStringLiteral("gesperrt von einem anderen Programm"));
    mui.SetText(7132, QStringLiteral("gesperrt von einer anderen Bearbeitung"));
    const struct {
        QString reason, shown;
    } cases[] = {{tn::files::heldReason(), QStringLiteral("gesperrt von einem anderen Programm")},
                 {tn::files::heldHereReason(), QStringLiteral("gesperrt von einer anderen Bearbeitung")},
                 {QStringLiteral("the file is marked read-only"), QStringLiteral("the file is marked read-only")}};
    for (const auto& c : cases) {
        EXPECT_EQ(UnwrittenFiles::reasonText(&mui, c.reason), c.shown);
        // Without a language object, every reason is shown as the edit gave it.
        EXPECT_EQ(UnwrittenFiles::reasonText(nullptr, c.reason), c.reason);
    }
}

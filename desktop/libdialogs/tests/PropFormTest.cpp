// The properties window offscreen: what it shows of an item, which pages it offers, and how it closes.
#include "desktop/libdialogs/PropForm.h"
#include "desktop/libdialogs/tests/DialogRun.h"
#include "desktop/libdialogs/tests/LibDialogsFixture.h"
#include "desktop/libdialogs/tests/OtherProgram.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>

using namespace tn::desktop;
using tn::test::execWith;

namespace {

template <class T = QLabel>
T* child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

QString text(QWidget& w, const char* name) {
    if (auto* e = w.findChild<QLineEdit*>(QString::fromLatin1(name)))
        return e->text();
    return child(w, name)->text();
}

void noReport(QWidget*, const QString& text, const QString&) {
    ADD_FAILURE() << qPrintable(text);
}

struct PropFormTest : ::testing::Test, tn::test::DialogLibrary {
    // What the window told the user, "title|text" each.
    QStringList reports;
    propForm::Report recorded() {
        return [this](QWidget*, const QString& text, const QString& title) { reports << title + u'|' + text; };
    }

    // Opens the Id3/Tag page and types each text over what its box holds, as a user would.
    static void typeTags(propForm& f, const QList<std::pair<const char*, QString>>& edits) {
        openPage(f, 1);
        for (const auto& [box, text] : edits) {
            auto* edit = f.findChild<QLineEdit*>(QLatin1String(box));
            ASSERT_NE(edit, nullptr) << box;
            QTest::mouseClick(edit, Qt::LeftButton);
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, text);
        }
    }
    static void openPage(propForm& f, int page) {
        QTabBar* tabs = f.findChild<QTabWidget*>(QStringLiteral("SSTab1"))->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
    }

    // Types the texts into the boxes of the Id3/Tag page, then clicks Apply with the process's file-size limit
    // at `limit` bytes (a write past it fails with EFBIG, as in every program of the suite) and leaves.
    void applyUnderSizeLimit(propForm& f, const QList<std::pair<const char*, QString>>& edits, qint64 limit) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        tn::test::execWith(f, [&] {
            typeTags(f, edits);
            rlimit low = old;
            low.rlim_cur = rlim_t(limit);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
            QTest::mouseClick(f.findChild<QPushButton*>(QStringLiteral("applyBUT")), Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !f.writing(); }, 60000));
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
            QTest::mouseClick(f.findChild<QPushButton*>(QStringLiteral("cancelBUT")), Qt::LeftButton);
        });
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    }

    // A row written straight into the library; `set` is a list of column assignments.
    qint64 insert(const QString& file, const char* type, const QString& set = {}) {
        const QString name = QFileInfo(file).fileName();
        sql(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES ('%1', '%2', '%3', '%4');")
                .arg(file, name, QFileInfo(file).completeBaseName(), QLatin1String(type)));
        const qint64 id = sql(QStringLiteral("SELECT max(ID) FROM FILES;")).toLongLong();
        if (!set.isEmpty())
            sql(QStringLiteral("UPDATE FILES SET %1 WHERE ID = %2;").arg(set).arg(id));
        return id;
    }
};

} // namespace

// The pages offered follow the file's type (letter case counting) and whether the library holds it.
TEST_F(PropFormTest, PagesFollowTypeAndLibrary) {
    const QString song = mp3(QStringLiteral("Band/song.mp3"), {QStringLiteral("T"), QStringLiteral("A")});
    const QString wave = wav(QStringLiteral("Band/tone.wav"));
    const struct {
        const char* name;
        qint64 id;
        bool tags, library, icon;
        const char* type;
    } cases[] = {
        {"MP3 in the library", add(song), true, true, true, "MP3"},
        {"WAV in the library", add(wave), false, true, true, "WAV"},
        {"type in lower case", insert(path(QStringLiteral("Band/x.mp3")), "mp3"), false, true, true, "mp3"},
        {"unknown item", 999, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        propForm f(lib, nullptr, nullptr, noReport);
        f.setFile(c.id);
        auto* pages = child<QTabWidget>(f, "SSTab1");
        EXPECT_EQ(pages->currentIndex(), 0);
        EXPECT_EQ(pages->isTabEnabled(1), c.tags);
        EXPECT_EQ(pages->isTabEnabled(2), c.library);
        EXPECT_EQ(!child(f, "icn")->pixmap().isNull(), c.icon);
        EXPECT_EQ(text(f, "ffType"), QLatin1String(c.type));
        EXPECT_FALSE(child<QPushButton>(f, "applyBUT")->isEnabled());
        if (c.id == 999) {
            for (const char* empty : {"ffFilename", "ffLocation", "ffSize", "ffAdded", "ffPCount", "idTitle"})
                EXPECT_EQ(text(f, empty), QString()) << empty;
        } else {
            EXPECT_EQ(text(f, "ffLocation"), path(QStringLiteral("Band/")));
        }
    }
    propForm f(lib, nullptr, nullptr, noReport);
    f.setFile(song);
    EXPECT_EQ(text(f, "ffFilename"), QStringLiteral("song.mp3"));
    EXPECT_EQ(text(f, "idTitle"), QStringLiteral("T"));
    EXPECT_EQ(text(f, "idArtist"), QStringLiteral("A"));
    EXPECT_FALSE(text(f, "ffBitrate").isEmpty());
    EXPECT_FALSE(text(f, "ffFreq").isEmpty());
    EXPECT_TRUE(child(f, "imgCover")->isHidden()); // no cover beside the file
}

// The size shows its byte count from 1024 bytes on; a missing file leaves size and dates empty while its
// tags stay editable.
TEST_F(PropFormTest, SizeAndDatesOfTheFile) {
    const struct {
        const char* file;
        int bytes; // -1: no file
        const char* size;
    } cases[] = {
        {"small.mp3", 1023, "1023 Bytes"},
        {"exact.mp3", 1024, "1 KB (1024 bytes)"},
        {"larger.mp3", 1536, "1.5 KB (1536 bytes)"},
        {"gone.mp3", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(QLatin1String(c.file));
        if (c.bytes >= 0)
            bytes(QLatin1String(c.file), QByteArray(c.bytes, 'x'));
        const qint64 id = insert(file, "MP3", QStringLiteral("MD_TITLE = 'Kept'"));
        propForm f(lib, nullptr, nullptr, noReport);
        f.setFile(id);
        EXPECT_EQ(text(f, "ffSize"), QLatin1String(c.size));
        const QString today = QLocale().toString(QDate::currentDate(), QLocale::LongFormat);
        for (const char* date : {"ffCreated", "ffModified", "ffAccessed"})
            EXPECT_EQ(text(f, date), c.bytes >= 0 ? today : QString()) << date;
        EXPECT_EQ(text(f, "idTitle"), QStringLiteral("Kept"));
        EXPECT_TRUE(child<QTabWidget>(f, "SSTab1")->isTabEnabled(1));
    }
}

// Stored genres and ratings outside the pickers' entries leave them on the empty entry; filling the window is
// no edit.
TEST_F(PropFormTest, StoredGenreRatingAndLibraryFacts) {
    const struct {
        const char* set;
        const char* genrePicked;
        const char* genreShown;
        int rating;
        const char* added;
        const char* playCount;
    } cases[] = {
        {"MD_GENREID = 17, MD_GENREDESC = 'Rock', RATING = 5, PLAYCOUNT = 3, DATE_ADDED = '2024-03-05 10:00:00'",
         "Rock", "Rock", 5, "2024-03-05", "3"},
        {"MD_GENREID = 200, MD_GENREDESC = 'Odd Name', RATING = 7, PLAYCOUNT = 0", "", "Odd Name", 0, "today", "0"},
        {"MD_GENREID = 255, MD_GENREDESC = 'Typed', RATING = 2, DATE_ADDED = '1899-12-30 00:00:00'", "", "Typed", 2,
         "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        const qint64 id = insert(path(QStringLiteral("g%1.mp3").arg(&c - cases)), "MP3", QLatin1String(c.set));
        propForm f(lib, nullptr, nullptr, noReport);
        f.setFile(id);
        EXPECT_EQ(child<QComboBox>(f, "cmbGenre")->currentText(), QLatin1String(c.genrePicked));
        EXPECT_EQ(text(f, "idGenre"), QLatin1String(c.genreShown));
        EXPECT_EQ(child<QComboBox>(f, "cmbRating")->currentIndex(), c.rating);
        const QString added = QLatin1String(c.added) == QLatin1String("today")
                                  ? QLocale().toString(QDate::currentDate(), QLocale::LongFormat)
                              : *c.added ? QLocale().toString(QDate::fromString(QLatin1String(c.added), Qt::ISODate),
                                                              QLocale::LongFormat)
                                         : QString();
        EXPECT_EQ(text(f, "ffAdded"), added);
        EXPECT_EQ(text(f, "ffPCount"), QLatin1String(c.playCount));
        EXPECT_FALSE(child<QPushButton>(f, "applyBUT")->isEnabled());
        for (const char* name : {"idTitle", "idGenre", "cmbRating"})
            EXPECT_TRUE(f.findChild<QWidget*>(QLatin1String(name))->property("Tag").toString().isEmpty()) << name;
    }
}

// Cancel, Escape and the close box end the modal display with 2 and write nothing; the window is only
// hidden, so the caller can still read it.
TEST_F(PropFormTest, ClosingWithoutOkWritesNothing) {
    const qint64 id = insert(path(QStringLiteral("c.mp3")), "MP3", QStringLiteral("MD_TITLE = 'Stays'"));
    for (const char* how : {"cancelBUT", "escape", "close box"}) {
        SCOPED_TRACE(how);
        propForm f(lib, nullptr, nullptr, noReport);
        f.setFile(id);
        execWith(f, [&] {
            child<QLineEdit>(f, "idTitle")->setText(QStringLiteral("Changed"));
            child<QComboBox>(f, "cmbRating")->setCurrentIndex(3);
            if (QLatin1String(how) == QLatin1String("cancelBUT"))
                child<QPushButton>(f, how)->click();
            else if (QLatin1String(how) == QLatin1String("escape"))
                QTest::keyClick(&f, Qt::Key_Escape);
        });
        EXPECT_EQ(f.DialogResult, 2);
        EXPECT_FALSE(f.TagsChanged);
        EXPECT_FALSE(f.ArtistChanged);
        EXPECT_EQ(f.item().Id3_.Title, QStringLiteral("Changed"));
        EXPECT_EQ(columns(id, "MD_TITLE, RATING"), QStringLiteral("Stays|0"));
    }
}

// A write the system refuses for a reason of its own, here the file-size limit of the process, is reported
// with the system's words for it, and neither the file nor its row changes.
TEST_F(PropFormTest, AWriteTheSystemRefusesIsReportedWithTheSystemsReason) {
    const QString song = mp3(QStringLiteral("Band/big.mp3"), {QStringLiteral("Old"), QStringLiteral("A")});
    const qint64 id = add(song);
    const QByteArray before = tn::test::readFile(song);
    propForm f(lib, nullptr, nullptr, recorded());
    f.setFile(id);
    // More than the tags hold: the file grows.
    applyUnderSizeLimit(f, {{"idTitle", QString(300, u'x')}}, before.size() / 2);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Properties|The changes could not be written to %1: ").arg(song)))
        << qPrintable(reports[0]);
    EXPECT_TRUE(reports[0].endsWith(QStringLiteral(": File too large."))) << qPrintable(reports[0]);
    EXPECT_EQ(tn::test::readFile(song), before);
    EXPECT_EQ(columns(id, "MD_TITLE"), QStringLiteral("Old"));
    EXPECT_TRUE(child<QPushButton>(f, "applyBUT")->isEnabled()); // the edit can be tried again
}

// An Apply that wrote some changed fields and not others says which were not, and keeps only those marked:
// under a file-size limit a title that would grow the file is refused, while a year of the same length goes
// in where it was.
TEST_F(PropFormTest, AnApplyThatWroteSomeFieldsNamesTheOnesItDidNot) {
    // Larger than the library, so that the library's own writes stay within the limit.
    const QString longTone = work + QStringLiteral("/long.wav");
    tn::test::tool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"),
                                 QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), longTone,
                                 QStringLiteral("synth"), QStringLiteral("180"), QStringLiteral("sine"), QStringLiteral("440")});
    const QString song = path(QStringLiteral("Band/long.mp3"));
    QDir().mkpath(QFileInfo(song).path());
    tn::test::tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("--tt"),
                                  QStringLiteral("Old"), QStringLiteral("--ta"), QStringLiteral("A"), QStringLiteral("--ty"),
                                  QStringLiteral("1999"), QStringLiteral("--add-id3v2"), longTone, song});
    const qint64 id = add(song);
    const qint64 size = QFileInfo(song).size();
    ASSERT_GT(size, 2 * QFileInfo(db).size());
    propForm f(lib, nullptr, nullptr, recorded());
    f.setFile(id);
    applyUnderSizeLimit(f, {{"idTitle", QString(300, u'x')}, {"idYear", QStringLiteral("2001")}}, size);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(
        QStringLiteral("Properties|Only some of the changes were written to %1 (not Title): ").arg(song)))
        << qPrintable(reports[0]);
    EXPECT_TRUE(reports[0].endsWith(QStringLiteral("File too large."))) << qPrintable(reports[0]);
    const QMap<QString, QString> tags = tn::test::fileTags(song);
    EXPECT_EQ(tags.value(QStringLiteral("v2.TIT2")), QStringLiteral("Old"));
    EXPECT_EQ(tags.value(QStringLiteral("v2.TDRC")), QStringLiteral("2001"));
    EXPECT_EQ(tags.value(QStringLiteral("v1.year")), QStringLiteral("2001"));
    EXPECT_EQ(columns(id, "MD_TITLE || '|' || MD_YEAR"), QStringLiteral("Old|2001"));
    EXPECT_TRUE(child<QPushButton>(f, "applyBUT")->isEnabled()); // the title can be tried again
}

// While another program holds the file or the library, Apply leaves the window going (its events keep being
// handled) and then says what could not be written and why; the edits stay marked, and once the other program
// has let go, OK writes them and closes the window.
TEST_F(PropFormTest, WhatAnotherProgramHoldsIsNamedWhileTheWindowGoesOn) {
    const struct {
        const char* name;
        tn::test::OtherProgram::What held;
        bool tags; // edits the title and the artist; else the rating
        const char* report;
    } cases[] = {
        {"a file locked by another program", tn::test::OtherProgram::LocksFile, true,
         "Properties|The changes could not be written to %1: another program holds it (it is locked)."},
        {"the library in another program's write", tn::test::OtherProgram::WritesLibrary, false,
         "Properties|The rating could not be stored in the library: another program holds the library (it is locked)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString song = mp3(QStringLiteral("held/%1.mp3").arg(&c - cases), {QStringLiteral("Old"), QStringLiteral("A")});
        const qint64 id = add(song);
        const QByteArray before = tn::test::readFile(song);
        reports.clear();
        propForm f(lib, nullptr, nullptr, recorded());
        f.setFile(id);
        std::optional<tn::test::OtherProgram> other(std::in_place, c.held, c.held == tn::test::OtherProgram::LocksFile ? song : db);
        int handledMeanwhile = 0;
        execWith(f, [&] {
            if (c.tags) {
                typeTags(f, {{"idTitle", QStringLiteral("New")}, {"idArtist", QStringLiteral("New")}});
            } else {
                openPage(f, 2);
                auto* rating = child<QComboBox>(f, "cmbRating");
                rating->setFocus(Qt::TabFocusReason);
                for (int i = 0; i < 4; ++i)
                    QTest::keyClick(rating, Qt::Key_Down);
                ASSERT_EQ(rating->currentIndex(), 4);
            }
            QTest::mouseClick(child<QPushButton>(f, "applyBUT"), Qt::LeftButton);
            // The click has returned before the write ended.
            EXPECT_TRUE(reports.isEmpty()) << qPrintable(reports.join(u'\n'));
            QTimer meanwhile;
            QObject::connect(&meanwhile, &QTimer::timeout, [&] { handledMeanwhile += reports.isEmpty() ? 1 : 0; });
            meanwhile.start(10);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 120000));
            meanwhile.stop();
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(reports[0].toStdString(), QString::fromLatin1(c.report).replace(QStringLiteral("%1"), song).toStdString());
            for (const char* name : {"idTitle", "idArtist", "cmbRating"})
                EXPECT_EQ(child<QWidget>(f, name)->property("Tag").toString(),
                          (c.tags != (QLatin1String(name) == QLatin1String("cmbRating"))) ? QStringLiteral("X")
                                                                                          : QString())
                    << name;
            EXPECT_EQ(tn::test::readFile(song), before);
            EXPECT_EQ(columns(id, "MD_TITLE || '|' || MD_ARTIST || '|' || RATING"), QStringLiteral("Old|A|0"));

            other.reset();
            QTest::mouseClick(child<QPushButton>(f, "okBut"), Qt::LeftButton);
        });
        EXPECT_GT(handledMeanwhile, 0);
        EXPECT_EQ(reports.size(), 1);
        EXPECT_EQ(f.DialogResult, 1);
        EXPECT_EQ(columns(id, "MD_TITLE || '|' || MD_ARTIST || '|' || RATING"),
                  c.tags ? QStringLiteral("New|New|0") : QStringLiteral("Old|A|4"));
        EXPECT_EQ(tn::test::fileTags(song).value(QStringLiteral("v2.TIT2")), c.tags ? QStringLiteral("New") : QStringLiteral("Old"));
    }
}

#pragma once
// A library for the filter tests: the blank template in a fresh home with file rows put in by SQL, opened
// through the library root the way the desktop opens it (so saved filters meet the same guard).
#include "medialib/library/LibraryConnection.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/db/Database.h"
#include "platform/db/tests/SqliteCli.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tn::desktop::test {

struct FileRow {
    const char* album;
    const char* artist;
    const char* title;
    const char* year;
    int genreId;
    const char* genre;
    const char* added; // DATE_ADDED, or an SQLite time modifier after "now" when it begins with "-"
    const char* fileDate;
    qint64 size;
    const char* type;
    qint64 bitRate;
    double duration;
};

class FilterLibrary {
public:
    FilterLibrary() {
        dbPath = medialib::libraryDatabasePath();
        const QString blank = tn::test::binaryDir() + QStringLiteral("/share/tunaro/data.blk");
        EXPECT_TRUE(QFile::copy(blank, dbPath)) << qPrintable(blank);
        QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
        auto d = db::Database::open(dbPath);
        EXPECT_TRUE(d.ok()) << qPrintable(d.error().text());
        if (d.ok())
            own = std::move(d).value();
    }
    ~FilterLibrary() {
        lib.reset();
        medialib::LibraryConnection::current().close();
    }

    qint64 add(const FileRow& r) {
        const QString added = QString::fromUtf8(r.added);
        const QString addedSql = added.startsWith(u'-') ? QStringLiteral("datetime('now', 'localtime', ?8)")
                                                        : QStringLiteral("?8");
        ++files_;
        const db::Error e = own.run(
            QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, SIZE, DATETIME, TYPE, BITRATE, DURATION, "
                           "MD_ALBUM, MD_ARTIST, MD_TITLE, MD_GENREID, MD_GENREDESC, MD_YEAR, DATE_ADDED) VALUES "
                           "(?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?9, ?10, ?11, ?12, ?13, ?14, %1)")
                .arg(addedSql),
            QStringLiteral("/music/%1.mp3").arg(files_), QStringLiteral("file%1").arg(files_), r.size,
            QString::fromUtf8(r.fileDate), QString::fromUtf8(r.type), r.bitRate, r.duration, added,
            QString::fromUtf8(r.album), QString::fromUtf8(r.artist), QString::fromUtf8(r.title), r.genreId,
            QString::fromUtf8(r.genre), QString::fromUtf8(r.year));
        EXPECT_TRUE(e.ok()) << qPrintable(e.text());
        return own.lastInsertId();
    }

    // The library root on the file, as the desktop holds it.
    db::Database& open() {
        lib = std::make_unique<medialib::NFMediaLibrary>();
        lib->setDatabase(dbPath);
        EXPECT_TRUE(lib->Ready());
        return *lib->DBConnection();
    }

    // The ids a statement selects, in order, as the stock sqlite3 tool runs it.
    QString idsBySqlite(const QString& statement) {
        return tn::test::sqliteOut(dbPath, QStringLiteral("SELECT group_concat(ID, ' ') FROM (SELECT ID FROM (%1) "
                                                          "ORDER BY ID);")
                                               .arg(statement));
    }

    tn::test::TempHome home;
    QString dbPath;
    db::Database own;
    std::unique_ptr<medialib::NFMediaLibrary> lib;

private:
    int files_ = 0;
};

} // namespace tn::desktop::test

#pragma once
// A library open on the calling thread, over a folder tree in the test's TUNARO_HOME.
#include "medialib/library/LibraryConnection.h"
#include "medialib/library/tests/LibraryFixture.h"
#include "platform/db/tests/SqliteCli.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tn::test {

struct OpenLibrary {
    TempHome home;
    QString db = copyTemplate(home);
    QString root = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/tree");

    OpenLibrary() {
        QDir().mkpath(root);
        EXPECT_TRUE(medialib::LibraryConnection::current().open(db));
    }
    ~OpenLibrary() { medialib::LibraryConnection::current().close(); }

    QString dir(const QString& rel) {
        EXPECT_TRUE(QDir().mkpath(root + u'/' + rel));
        return root + u'/' + rel;
    }
    // The stock tool's answer, lines joined by "|".
    QString sql(const QString& statement) { return sqliteOut(db, statement).replace(u'\n', u'|'); }
    // Inserts a library row for `path` and returns its id.
    qint64 row(const QString& path) {
        return sqliteOut(db, QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES "
                                            "('%1', 'f.mp3', 'f', 'MP3'); SELECT last_insert_rowid();")
                                 .arg(QString(path).replace(u'\'', QStringLiteral("''"))))
            .toLongLong();
    }
};

} // namespace tn::test

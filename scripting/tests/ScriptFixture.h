#pragma once
// A library built from generated files in a fresh home, the root object on it, and scripts run against it by
// the script engine with an "Out" writer (Out.Line a, b writes "a b" and a line feed).
#include "platform/db/Database.h"
#include "scripting/Core.h"
#include "tests/support/TestHome.h"
#include "vbscript/Engine.h"

#include <QString>
#include <memory>
#include <ostream>

// Test failures show texts as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tn::scripting::test {

struct Track {
    QString artist;
    QString album;
    QString title;     // the title tag
    QString fileTitle; // the file's name without extension; made from the title when empty
    QString track;
    QString year;
    QString genre;
    int playCount = 0;
    int rating = 0;
    QString lastPlay = QStringLiteral("1899-12-30 00:00:00");
    QString type = QStringLiteral("MP3");
    double duration = 60;
    QByteArray contents = QByteArrayLiteral("ID3 generated test file");
};

struct ScriptRun {
    bool ok = false;
    QString out;
    vbs::ErrorInfo error;
};

class LibraryFixture {
public:
    // Copies the blank template into the data folder; `open` makes the root object on it.
    explicit LibraryFixture(bool open = true);
    ~LibraryFixture();

    const QString& databasePath() const { return dbPath_; }
    tn::test::TempHome& home() { return home_; }
    db::Database& db() { return db_; }

    // Writes a real file for the track (under the home's music folder) and its FILES row; the row id.
    qint64 add(const Track& t);
    // Runs SQL on the fixture's own connection; fails the test on error.
    void exec(const QString& sql);

    Core& core() { return *core_; }
    vbs::Ref<Core> coreRef() { return core_; }
    void openCore();

    // Runs a page script with "TnS" (its members also global) and "Out".
    ScriptRun run(const QString& script);

private:
    tn::test::TempHome home_;
    QString dbPath_;
    db::Database db_;
    vbs::Ref<Core> core_;
    int files_ = 0;
};

// Runs a script against a given root object.
ScriptRun runPage(Core& core, const QString& script);

} // namespace tn::scripting::test

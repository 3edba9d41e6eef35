/*
 * Sets up a test library and runs scripts against it. The constructor copies the blank template
 * into the library's database path and opens its own connection to it. add() then writes one real
 * file and one FILES row per track, and run() executes a script on a fresh engine. That engine
 * gets an "Out" object that collects each script's output as text. run() dereferences core_, so it
 * needs either the constructor's default open or a later openCore(). The destructor drops the root
 * object before closing the thread's library connection.
 */
#include "scripting/tests/ScriptFixture.h"

#include "medialib/library/LibraryConnection.h"
#include "vbscript/Convert.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tn::scripting::test {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

namespace {

// Script object that gathers what a script writes; text grows across calls within one run and is
// read back by runPage.
class Out : public vbs::HostObject {
public:
    Out() : HostObject(describe()) {}
    QString text;
    static const ClassDesc& describe() {
        static const ClassDesc d = ClassBuilder<Out>("Out")
                                       .method("Line",
                                               [](Out& o, const Args& a) {
                                                   QStringList parts;
                                                   for (int i = 0; i < a.size(); ++i)
                                                       parts << vbs::toTextOrEmpty(vbs::deref(a[i]));
                                                   o.text += parts.join(u' ') + u'\n';
                                               })
                                       .build();
        return d;
    }
};

} // namespace

// A new engine for every call, so no script state carries over from one run to the next; only the
// root object is shared.
ScriptRun runPage(Core& core, const QString& script) {
    vbs::Engine engine;
    vbs::Ref<Out> out(new Out);
    // Out is added with false and TnS with true; the header describes the TnS members as also
    // global.
    engine.addObject(QStringLiteral("Out"), Value(out), false);
    engine.addObject(QStringLiteral("TnS"), Value(vbs::Ref<Core>(&core)), true);
    ScriptRun r;
    r.ok = engine.run(script);
    // The output is taken even when the run failed, so tests can show what was written before the
    // error.
    r.out = out->text;
    r.error = engine.error();
    // Objects are removed from the engine before it goes out of scope at the return.
    engine.clearObjects();
    return r;
}

// Each fixture starts from the blank template copied to the library path, then opens its own
// connection to the copy.
LibraryFixture::LibraryFixture(bool open) {
    dbPath_ = medialib::libraryDatabasePath();
    const QString blank = tn::test::binaryDir() + QStringLiteral("/share/tunaro/data.blk");
    EXPECT_TRUE(QFile::copy(blank, dbPath_)) << qPrintable(blank);
    // Owner read and write are set on the copy so this connection and the root object can write to
    // it.
    QFile::setPermissions(dbPath_, QFile::ReadOwner | QFile::WriteOwner);
    auto d = db::Database::open(dbPath_);
    EXPECT_TRUE(d.ok()) << qPrintable(d.error().text());
    // db_ is only filled when the open succeeded; otherwise the failure is already recorded by the
    // EXPECT above.
    if (d.ok())
        db_ = std::move(d).value();
    if (open)
        openCore();
}

// core_ is released first, and only then is the current library connection closed.
LibraryFixture::~LibraryFixture() {
    core_ = {};
    medialib::LibraryConnection::current().close();
}

void LibraryFixture::openCore() {
    core_ = vbs::Ref<Core>(new Core(dbPath_));
}

// The file title is fileTitle, else title, else "file<N>" with N the count of files added so far.
// Each track gets its own folder music/1, music/2, … so equal names never collide. The type is
// lowercased for the extension: title "Love", type MP3 gives "Love.mp3". SIZE is the real byte
// count of contents. DATETIME, DATE_ADDED, FREQUENCY 44100 and BITRATE 128000 are fixed values
// that tests compare against.
qint64 LibraryFixture::add(const Track& t) {
    const QString fileTitle = t.fileTitle.isEmpty() ? (t.title.isEmpty() ? QStringLiteral("file%1").arg(files_) : t.title)
                                                    : t.fileTitle;
    const QString folder = home_.file(QStringLiteral("music/%1").arg(++files_));
    QDir().mkpath(folder);
    const QString name = fileTitle + u'.' + t.type.toLower();
    const QString path = folder + u'/' + name;
    tn::test::writeFile(path, t.contents);
    auto st = db_.query(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, SIZE, DATETIME, TYPE, "
                                       "FREQUENCY, BITRATE, DURATION, MD_ALBUM, MD_ARTIST, MD_TITLE, MD_GENREDESC, "
                                       "MD_YEAR, MD_TRACK, RATING, PLAYCOUNT, LASTPLAY, DATE_ADDED) "
                                       "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                        path, name, fileTitle, qint64(t.contents.size()), QStringLiteral("2024-03-05 06:07:08"),
                        t.type, 44100, 128000, t.duration, t.album, t.artist, t.title, t.genre, t.year, t.track,
                        t.rating, t.playCount, t.lastPlay, QStringLiteral("2024-01-02 03:04:05"));
    EXPECT_TRUE(st.ok()) << qPrintable(st.error().text());
    // A failed prepare returns 0; a failed exec is only reported, and the id of the last insert is
    // still returned.
    if (!st.ok())
        return 0;
    const db::Error e = st->exec();
    EXPECT_TRUE(e.ok()) << qPrintable(e.text());
    return db_.lastInsertId();
}

void LibraryFixture::exec(const QString& sql) {
    const db::Error e = db_.execScript(sql);
    EXPECT_TRUE(e.ok()) << qPrintable(sql) << " " << qPrintable(e.text());
}

// core_ must already exist: built by the constructor with open true, or by openCore().
ScriptRun LibraryFixture::run(const QString& script) {
    return runPage(*core_, script);
}

} // namespace tn::scripting::test

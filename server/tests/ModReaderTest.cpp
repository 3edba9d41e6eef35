/*
 * Tests the archive reader by building .tnm files in a temporary home's "web" folder with a Python
 * writer driven by a JSON spec, then pointing a clsTNMod at that folder and checking what it
 * returns. The cases cover how folder and name become a lookup key, entries tagged with a language
 * ID, damage that stops reading partway, and several archives read in name order where the first
 * copy of a name wins.
 */
#include "server/ModReader.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using tn::server::clsTNMod;

namespace {

// Content travels as hex so that binary bytes, such as the NUL in the GIF below, survive the JSON
// text.
QJsonObject entry(const char* folder, const char* name, const QByteArray& content) {
    return QJsonObject{
        {"folder", folder}, {"name", name}, {"content_hex", QString::fromLatin1(content.toHex())}};
}

// Writes an archive with the Python writer of the format.
void writeArchive(const QString& path, const QJsonArray& entries, QJsonObject spec = {}) {
    // Entries are added to the caller's spec, so spec keys such as total_length or count change
    // the archive head, while keys inside an entry damage only that entry.
    spec.insert(QStringLiteral("entries"), entries);
    const QString specPath = path + QStringLiteral(".json");
    tn::test::writeFile(specPath, QJsonDocument(spec).toJson());
    const QString writer = tn::test::sourceDir() + QStringLiteral("/server/tests/tnm_writer.py");
    // The inline script drops its own argv slot and runs the writer as __main__, passing it the
    // archive path and the spec path.
    tn::test::python(QStringLiteral("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], "
                                    "run_name='__main__')\n"),
                     {writer, path, specPath});
    // The spec is removed once the archive is written, so the folder holds only what each test
    // puts there.
    QFile::remove(specPath);
}

// Each Archive owns a fresh TempHome, and dir is built from home during construction, so home must
// stay declared before dir.
struct Archive {
    tn::test::TempHome home;
    QString dir = home.file(QStringLiteral("web"));
    QString file(const char* name) const { return dir + u'/' + QLatin1String(name); }
    // A new reader is built on each call, so one folder can be read under different language IDs,
    // as in LanguageTaggedEntries.
    clsTNMod read(qint32 language = 0) const {
        clsTNMod m;
        m.setLanguageID(language);
        m.setModFolder(dir);
        return m;
    }
};

} // namespace

TEST(ModReader, EntriesAndKeys) {
    Archive a;
    QByteArray binary("GIF89a\0\x01\xff", 9);
    writeArchive(a.file("site.tnm"), {entry("", "index.tns", "<% x %>"), entry("images", "a.gif", binary),
                                      entry("/a/b/", "deep.htm", "deep"), entry("a", "one.txt", "one"),
                                      entry("\\", "root.css", "css")});
    // A file that is not .tnm starts with the format's magic text, yet entryCount stays at 5, so
    // only .tnm names are read.
    tn::test::writeFile(a.file("ignored.txt"), "TNMOD");
    const clsTNMod m = a.read();
    EXPECT_EQ(m.entryCount(), 5);
    // The lookups ignore case and accept either slash, and folders "/a/b/" and "\\" normalise like
    // plain ones. A missing name, an empty path, or a name without its folder gives empty bytes.
    const std::pair<const char*, QByteArray> lookups[] = {
        {"/index.tns", "<% x %>"},
        {"/INDEX.TNS", "<% x %>"},
        {"/images/a.gif", binary},
        {"\\images\\A.GIF", binary},
        {"/a/b/deep.htm", "deep"},
        {"/a/one.txt", "one"},
        {"/root.css", "css"},
        {"/images/b.gif", ""},
        {"", ""},
        {"/a.gif", ""},
    };
    for (const auto& [path, content] : lookups)
        EXPECT_EQ(m.ModReadFile(path), content) << path;
    // For example, "/images/a.gif" becomes "$images$a.gif", with each separator turned into "$".
    EXPECT_EQ(clsTNMod::keyOfPath("/images/a.gif"), QByteArray("$images$a.gif"));
    EXPECT_TRUE(m.ModFileExists("index.tns"));
    EXPECT_FALSE(m.ModFileExists("/nothing.htm"));
}

TEST(ModReader, LanguageTaggedEntries) {
    Archive a;
    writeArchive(a.file("site.tnm"),
                 {entry("", "index.tns", "plain"), entry("", "0$index.tns", "tagged 0"),
                  entry("", "1031$index.tns", "german"), entry("", "1031$only.htm", "de"),
                  entry("", "0$first.htm", "tagged"), entry("", "first.htm", "plain later")});
    const clsTNMod zero = a.read(0);
    EXPECT_EQ(zero.ModReadFile("/index.tns"), QByteArray("tagged 0"));
    EXPECT_EQ(zero.ModReadFile("/first.htm"), QByteArray("tagged")); // a tagged entry wins in either order
    EXPECT_EQ(zero.ModReadFile("/only.htm"), QByteArray());
    const clsTNMod german = a.read(1031);
    EXPECT_EQ(german.ModReadFile("/index.tns"), QByteArray("german"));
    EXPECT_EQ(german.ModReadFile("/only.htm"), QByteArray("de"));
}

// Damage of one kind at a time: what is read before the damage stays, nothing after it is read.
TEST(ModReader, DamagedArchives) {
    // Every case builds the same three entries, so the expected list shows exactly where reading
    // stopped.
    struct Case {
        const char* what;
        QJsonObject spec;
        // At -1 only the spec changes the head; otherwise change is merged into that entry.
        int damaged; // index of the damaged entry, -1 for the head
        QJsonObject change;
        QStringList expected;
    };
    const QJsonArray three = {entry("", "a.htm", "A"), entry("", "b.htm", "B"), entry("", "c.htm", "C")};
    // For example, "head length" on entry 2 keeps a.htm and b.htm, while a bad check byte on entry
    // 0 leaves nothing.
    const Case cases[] = {
        {"total length", QJsonObject{{"total_length", 5}}, -1, {}, {}},
        {"marker", QJsonObject{{"marker", 0}}, -1, {}, {}},
        {"magic", QJsonObject{{"magic", "TNMOX"}}, -1, {}, {}},
        {"entry number", {}, 1, QJsonObject{{"number", 3}}, {"a.htm"}},
        {"record length", {}, 1, QJsonObject{{"record_length", 7}}, {"a.htm"}},
        {"head length", {}, 2, QJsonObject{{"head_length", 9}}, {"a.htm", "b.htm"}},
        {"check byte", {}, 0, QJsonObject{{"check", 9}}, {}},
        {"zero date", {}, 1, QJsonObject{{"date", "1899-12-30 00:00:00"}}, {"a.htm"}},
        {"no date", {}, 1, QJsonObject{{"date", "someday"}}, {"a.htm"}},
        {"data", {}, 2, QJsonObject{{"damage_data", true}}, {"a.htm", "b.htm"}},
        {"more entries declared", QJsonObject{{"count", 9}}, -1, {}, {"a.htm", "b.htm", "c.htm"}},
        {"fewer entries declared", QJsonObject{{"count", 1}}, -1, {}, {"a.htm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a;
        QJsonArray entries = three;
        if (c.damaged >= 0) {
            QJsonObject e = entries[c.damaged].toObject();
            for (auto it = c.change.begin(); it != c.change.end(); ++it)
                e.insert(it.key(), it.value());
            entries[c.damaged] = e;
        }
        writeArchive(a.file("x.tnm"), entries, c.spec);
        const clsTNMod m = a.read();
        QStringList found;
        // Every content is non-empty, so an empty read here means the entry was not loaded.
        for (const char* name : {"a.htm", "b.htm", "c.htm"})
            if (!m.ModReadFile(QByteArray(QByteArray("/") + name)).isEmpty())
                found << QLatin1String(name);
        EXPECT_EQ(found, c.expected);
    }
}

TEST(ModReader, TwoArchives) {
    Archive a;
    // Read in name order: the first archive provides the shared entry; the second stops there.
    writeArchive(a.file("1.tnm"), {entry("", "same.htm", "first"), entry("", "one.htm", "1")});
    writeArchive(a.file("2.tnm"), {entry("", "two.htm", "2"), entry("", "same.htm", "second"),
                                   entry("", "after.htm", "never")});
    // A zero-byte archive is read beside the others without changing any result.
    tn::test::writeFile(a.file("empty.tnm"), QByteArray());
    const clsTNMod m = a.read();
    EXPECT_EQ(m.ModReadFile("/same.htm"), QByteArray("first"));
    EXPECT_EQ(m.ModReadFile("/two.htm"), QByteArray("2"));
    EXPECT_EQ(m.ModReadFile("/one.htm"), QByteArray("1"));
    EXPECT_EQ(m.ModReadFile("/after.htm"), QByteArray());
}

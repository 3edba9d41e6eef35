/*
 * Checks the registry store from inside the process and from outside it. Child processes (the
 * tn_reg_writer helper, the tnreg viewer and the stock sqlite3 shell) test concurrent writers, a
 * writer killed mid-write, hives with no file, read-only or broken files, a restored backup, file
 * modes and the on-disk tables. Tests expect to start with no hive files, as
 * AHiveWithoutFileReadsEmptyAndStaysUncreated asserts. Hive numbers given to the helper follow the
 * Hive enum: 0 is CurrentUser, 1 LocalMachine. Some tests read the tables keys and vals by name,
 * so they depend on the store's schema.
 */
#include "platform/registry/Registry.h"
#include "platform/registry/Testing.h"

#include "platform/places/Places.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace tn::reg;

namespace {

// Path of tn_reg_writer, which takes a hive number, key path, value prefix and count, and prints
// each index after its value is committed.
QString writerProgram() {
    return tn::test::binaryDir() + QStringLiteral("/tests/tn_reg_writer");
}

// Runs the stock shell on one file with one SQL statement or dot-command and returns its trimmed
// standard output. Standard error is dropped, so a failing command reads as "" and only the
// caller's comparison catches it; the wait is an EXPECT, so a hung shell is reported but the test
// goes on.
QString sqlite3(const QString& file, const QString& sqlText) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, sqlText});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Reports a failed read with the value's name but still returns the empty Value (type None, no
// data), so the caller's own comparisons fail as well.
Value valueAt(Hive h, const QString& key, const QString& name) {
    Value v;
    EXPECT_EQ(readValue(h, key, name, &v), Status::Ok) << name.toStdString();
    return v;
}

} // namespace

// Each case is written, then read back and compared byte for byte in type and data. The cases
// cover an embedded NUL (the explicit length 5 keeps the bytes after it), an empty string beside
// an empty binary, non-ASCII text and a multi-string ending in two NULs.
TEST(RegistryStore, ValuesKeepTheirTypeAndBytes) {
    ASSERT_EQ(createKey(Hive::CurrentUser, "Software\\Test", ""), Status::Ok);
    const struct {
        const char* name;
        Value value;
    } cases[] = {
        {"text", Value::string("abc")},
        {"empty", Value::string("")},
        {"embedded nul", Value{ValueType::String, QByteArray("ab\0cd", 5)}},
        {"unicode", Value::string(QStringLiteral("Grüße ♫"))},
        {"expand", Value::string("%HOME%/x", ValueType::ExpandString)},
        {"binary", Value::binary(QByteArray("\x2c\x01\x00\xff", 4))},
        {"empty binary", Value::binary(QByteArray())},
        {"dword", Value::dword(0xdeadbeef)},
        {"multi", Value{ValueType::MultiString, QByteArray("a\0b\0\0", 5)}},
    };
    for (const auto& c : cases)
        ASSERT_EQ(writeValue(Hive::CurrentUser, "Software\\Test", c.name, c.value), Status::Ok) << c.name;
    for (const auto& c : cases) {
        const Value v = valueAt(Hive::CurrentUser, "Software\\Test", c.name);
        EXPECT_EQ(v.type, c.value.type) << c.name;
        EXPECT_EQ(v.data, c.value.data) << c.name;
    }
    // The DWORD is stored little-endian: 0xdeadbeef becomes the bytes ef be ad de.
    EXPECT_EQ(valueAt(Hive::CurrentUser, "Software\\Test", "dword").data, QByteArray("\xef\xbe\xad\xde", 4));
}

TEST(RegistryStore, NamesCompareWithoutCaseAndKeepTheirCase) {
    bool created = false;
    ASSERT_EQ(createKey(Hive::LocalMachine, "Software\\Ovadel\\Äpfel", "cls", &created), Status::Ok);
    EXPECT_TRUE(created);
    // The same path in other case, with Ä against ä, finds the existing keys: `created` turns
    // false and the class stays "cls", not "other", as keyClass shows below.
    ASSERT_EQ(createKey(Hive::LocalMachine, "SOFTWARE\\ovadel\\äPFEL", "other", &created), Status::Ok);
    EXPECT_FALSE(created);
    QStringList names;
    // One subkey comes back, spelled as first created.
    ASSERT_EQ(subKeys(Hive::LocalMachine, "software", &names), Status::Ok);
    EXPECT_EQ(names, QStringList{"Ovadel"});
    QString cls;
    ASSERT_EQ(keyClass(Hive::LocalMachine, "software\\OVADEL\\äpfel", &cls), Status::Ok);
    EXPECT_EQ(cls, "cls");

    ASSERT_EQ(writeValue(Hive::LocalMachine, "Software\\Ovadel", "MainPath", Value::string("/a")),
              Status::Ok);
    // A second write under "MAINPATH" replaces the value: the name list still holds one entry
    // spelled "MainPath", and its data becomes "/b".
    ASSERT_EQ(writeValue(Hive::LocalMachine, "software\\ovadel", "MAINPATH", Value::string("/b")),
              Status::Ok);
    ASSERT_EQ(valueNames(Hive::LocalMachine, "Software\\Ovadel", &names), Status::Ok);
    EXPECT_EQ(names, QStringList{"MainPath"});
    EXPECT_EQ(valueAt(Hive::LocalMachine, "Software\\Ovadel", "mainpath").data, "/b");
}

TEST(RegistryStore, PathsAndDefaultValue) {
    // Empty levels are skipped: a leading, doubled or trailing "\" names the same key.
    ASSERT_EQ(createKey(Hive::CurrentUser, "A\\B\\C", "REG_DWORD"), Status::Ok);
    // All four spellings name A\B\C: leading, doubled and trailing separators drop out, and case
    // is ignored.
    for (const char* p : {"A\\B\\C", "\\A\\B\\C", "A\\\\B\\C\\", "a\\b\\c"})
        EXPECT_EQ(keyExists(Hive::CurrentUser, p), Status::Ok) << p;
    EXPECT_EQ(keyExists(Hive::CurrentUser, "A\\B\\D"), Status::NotFound);
    EXPECT_EQ(keyExists(Hive::CurrentUser, ""), Status::Ok); // the root

    // The empty name addresses the key's default value.
    ASSERT_EQ(writeValue(Hive::CurrentUser, "A", "", Value::string("default")), Status::Ok);
    EXPECT_EQ(valueAt(Hive::CurrentUser, "A", "").data, "default");
    Value v;
    // NotFound comes both for a missing value on an existing key and for a missing key.
    EXPECT_EQ(readValue(Hive::CurrentUser, "A", "x", &v), Status::NotFound);
    EXPECT_EQ(readValue(Hive::CurrentUser, "Missing", "", &v), Status::NotFound);

    // Writing never creates a key.
    EXPECT_EQ(writeValue(Hive::CurrentUser, "A\\New", "x", Value::string("1")), Status::NotFound);
    EXPECT_EQ(keyExists(Hive::CurrentUser, "A\\New"), Status::NotFound);

    // One level of 256 characters is over maxKeyNameLength (255) and refused as Invalid; exactly
    // 255 is accepted.
    EXPECT_EQ(createKey(Hive::CurrentUser, "A\\" + QString(256, u'k'), ""), Status::Invalid);
    EXPECT_EQ(createKey(Hive::CurrentUser, "A\\" + QString(255, u'k'), ""), Status::Ok);
}

TEST(RegistryStore, HivesAreSeparate) {
    ASSERT_EQ(createKey(Hive::CurrentUser, "K", ""), Status::Ok);
    // A key made in CurrentUser exists in no other hive.
    for (Hive h : {Hive::LocalMachine, Hive::Users, Hive::ClassesRoot})
        EXPECT_EQ(keyExists(h, "K"), Status::NotFound);
    QSet<QString> files;
    for (Hive h : {Hive::CurrentUser, Hive::LocalMachine, Hive::Users, Hive::ClassesRoot})
        files.insert(hiveFile(h));
    // Four distinct paths: each hive has a file of its own.
    EXPECT_EQ(files.size(), 4);
}

TEST(RegistryStore, NamesNeverBecomeFilePaths) {
    // The string holds no backslash, so it is one key level; its dots, slashes and wildcard
    // characters must stay inside the database.
    const QString odd = QStringLiteral("../../x/y:z*?");
    ASSERT_EQ(createKey(Hive::CurrentUser, odd, ""), Status::Ok);
    ASSERT_EQ(writeValue(Hive::CurrentUser, odd, "/etc/passwd", Value::string("v")), Status::Ok);
    EXPECT_EQ(valueAt(Hive::CurrentUser, odd, "/etc/passwd").data, "v");
    // The config folder may hold only entries named registry-…, and no folder x may appear beside
    // it.
    const QStringList entries =
        QDir(tn::places::configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& e : entries)
        EXPECT_TRUE(e.startsWith("registry-")) << e.toStdString();
    EXPECT_FALSE(QDir(tn::places::configDir() + "/../x").exists());
}

TEST(RegistryStore, DeleteKeyTreeRemovesOnlyTheSubtree) {
    // "Root\AB" shares the text prefix "Root\A" but is a sibling; its survival shows the subtree
    // is matched by whole levels.
    for (const char* k : {"Root\\A\\B\\C", "Root\\A\\D", "Root\\AB", "Other"})
        ASSERT_EQ(createKey(Hive::CurrentUser, k, ""), Status::Ok);
    ASSERT_EQ(writeValue(Hive::CurrentUser, "Root\\A\\B", "v", Value::string("1")), Status::Ok);
    ASSERT_EQ(writeValue(Hive::CurrentUser, "Root\\AB", "v", Value::string("2")), Status::Ok);

    // A lower-case path removes Root\A with B, C and D below it.
    EXPECT_EQ(deleteKeyTree(Hive::CurrentUser, "root\\a"), Status::Ok);
    EXPECT_EQ(keyExists(Hive::CurrentUser, "Root\\A"), Status::NotFound);
    EXPECT_EQ(keyExists(Hive::CurrentUser, "Root\\A\\B\\C"), Status::NotFound);
    EXPECT_EQ(valueAt(Hive::CurrentUser, "Root\\AB", "v").data, "2");
    EXPECT_EQ(keyExists(Hive::CurrentUser, "Other"), Status::Ok);
    // A new key of the old name starts empty: no orphaned values come back.
    ASSERT_EQ(createKey(Hive::CurrentUser, "Root\\A\\B", ""), Status::Ok);
    Value v;
    EXPECT_EQ(readValue(Hive::CurrentUser, "Root\\A\\B", "v", &v), Status::NotFound);

    EXPECT_EQ(deleteKeyTree(Hive::CurrentUser, "Missing"), Status::NotFound);
    // All three spellings name the root, which is refused.
    for (const char* root : {"", "\\", "\\\\"})
        EXPECT_EQ(deleteKeyTree(Hive::CurrentUser, root), Status::Invalid) << root;
    // Other still exists, so the refused calls removed nothing.
    EXPECT_EQ(keyExists(Hive::CurrentUser, "Other"), Status::Ok);
}

TEST(RegistryStore, DeleteValueTellsWhetherItWasThere) {
    ASSERT_EQ(createKey(Hive::CurrentUser, "K", ""), Status::Ok);
    ASSERT_EQ(writeValue(Hive::CurrentUser, "K", "V", Value::string("1")), Status::Ok);
    // Names match without case; deleting again gives NotFound, and so does a missing key.
    EXPECT_EQ(deleteValue(Hive::CurrentUser, "k", "v"), Status::Ok);
    EXPECT_EQ(deleteValue(Hive::CurrentUser, "K", "V"), Status::NotFound);
    EXPECT_EQ(deleteValue(Hive::CurrentUser, "Missing", "V"), Status::NotFound);
}

TEST(RegistryStore, ReadOnlyHiveStillReads) {
    ASSERT_EQ(createKey(Hive::CurrentUser, "K", ""), Status::Ok);
    ASSERT_EQ(writeValue(Hive::CurrentUser, "K", "V", Value::string("1")), Status::Ok);
    EXPECT_TRUE(writable(Hive::CurrentUser));
    // The test hook makes every hive act unwritable.
    tn::reg::testing::setReadOnly(true);
    EXPECT_FALSE(writable(Hive::CurrentUser));
    EXPECT_EQ(valueAt(Hive::CurrentUser, "K", "V").data, "1");
    // Writes fail as Failed, not Invalid, and the stored "1" stays, as the read after the hook is
    // lifted shows.
    EXPECT_EQ(writeValue(Hive::CurrentUser, "K", "V", Value::string("2")), Status::Failed);
    EXPECT_EQ(createKey(Hive::CurrentUser, "K2", ""), Status::Failed);
    EXPECT_EQ(keyExists(Hive::LocalMachine, "K"), Status::NotFound); // no hive file yet: an empty hive
    tn::reg::testing::setReadOnly(false);
    EXPECT_EQ(valueAt(Hive::CurrentUser, "K", "V").data, "1");
}

TEST(RegistryStore, StockSqliteReadsTheHive) {
    ASSERT_EQ(createKey(Hive::LocalMachine, "Software\\Ovadel\\Tunaro\\Server", ""), Status::Ok);
    ASSERT_EQ(
        writeValue(Hive::LocalMachine, "Software\\Ovadel\\Tunaro\\Server", "Port", Value::string("7007")),
        Status::Ok);
    const QString file = hiveFile(Hive::LocalMachine);
    // integrity_check prints "ok" for a sound file.
    EXPECT_EQ(sqlite3(file, "PRAGMA integrity_check"), "ok");
    // Reads the store's tables by name: vals.key refers to keys.id, and each key row holds its own
    // level's name.
    EXPECT_EQ(sqlite3(file, "SELECT v.data FROM vals v JOIN keys k ON v.key=k.id WHERE k.name='Server'"),
              "7007");
}

TEST(RegistryStore, FourProcessesWritingOneKeyLoseNothing) {
    // Four writers of 150 values each on one key of LocalMachine (hive 1) must leave 600 names.
    constexpr int perWriter = 150;
    const QString key = QStringLiteral("Software\\Shared");
    ASSERT_EQ(createKey(Hive::LocalMachine, key, ""), Status::Ok);
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < 4; ++w) {
        auto p = std::make_unique<QProcess>();
        // The prefixes w0- to w3- keep the four writers' names apart.
        p->start(writerProgram(), {"1", key, QStringLiteral("w%1-").arg(w), QString::number(perWriter)});
        ASSERT_TRUE(p->waitForStarted()) << writerProgram().toStdString();
        writers.push_back(std::move(p));
    }
    for (auto& p : writers) {
        ASSERT_TRUE(p->waitForFinished(100000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    QStringList names;
    ASSERT_EQ(valueNames(Hive::LocalMachine, key, &names), Status::Ok);
    EXPECT_EQ(names.size(), 4 * perWriter);
    // Spot-checks indices 0, 37, 74, 111 and 148 of each writer; each value starts with its own
    // name, followed by 2000 'x'.
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < perWriter; i += 37) {
            const QString name = QStringLiteral("w%1-%2").arg(w).arg(i);
            EXPECT_TRUE(valueAt(Hive::LocalMachine, key, name).data.startsWith(name.toUtf8()));
        }
}

TEST(RegistryStore, WriterKilledMidWriteLeavesHiveConsistent) {
    const QString key = QStringLiteral("Software\\Killed");
    ASSERT_EQ(createKey(Hive::CurrentUser, key, ""), Status::Ok);
    ASSERT_EQ(writeValue(Hive::CurrentUser, key, "before", Value::string("kept")), Status::Ok);
    QProcess p;
    // Hive 0, prefix v, count 0: the helper writes until killed.
    p.start(writerProgram(), {"0", key, "v", "0"});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    // Each printed line follows a committed write, so 200 lines mean v0 to v199 are committed; the
    // loop also stops if the helper exits early, which the assert below then reports.
    while (out.count('\n') < 200 && p.state() == QProcess::Running) {
        p.waitForReadyRead(10000);
        out += p.readAllStandardOutput();
    }
    ASSERT_EQ(p.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished();
    out += p.readAllStandardOutput();
    // The last non-empty line is the highest index known committed; values written after it are
    // not checked.
    const QList<QByteArray> lines = out.split('\n');
    int committed = -1;
    for (const QByteArray& l : lines)
        if (!l.isEmpty())
            committed = l.toInt();
    // 200 lines printed are indices 0 through 199, so at least 199.
    ASSERT_GE(committed, 199);

    EXPECT_EQ(sqlite3(hiveFile(Hive::CurrentUser), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(valueAt(Hive::CurrentUser, key, "before").data, "kept");
    // Each value up to that index must be there in full: v5 has a 2-character name, so 2002 bytes
    // (ASCII, so QString size equals UTF-8 size).
    for (int i = 0; i <= committed; ++i) {
        Value v;
        ASSERT_EQ(readValue(Hive::CurrentUser, key, QStringLiteral("v%1").arg(i), &v), Status::Ok) << i;
        EXPECT_EQ(v.data.size(), QStringLiteral("v%1").arg(i).size() + 2000);
    }
    // The hive still takes writes.
    EXPECT_EQ(writeValue(Hive::CurrentUser, key, "after", Value::string("1")), Status::Ok);
}

TEST(RegistryViewer, ShowsSubkeysAndTypedValues) {
    const QString key = QStringLiteral("Software\\Ovadel\\Tunaro");
    ASSERT_EQ(createKey(Hive::LocalMachine, key + "\\Server", ""), Status::Ok);
    ASSERT_EQ(writeValue(Hive::LocalMachine, key, "MainPath", Value::string("/opt/a \"b\"\n")), Status::Ok);
    ASSERT_EQ(writeValue(Hive::LocalMachine, key, "", Value::string("d")), Status::Ok);
    ASSERT_EQ(writeValue(Hive::LocalMachine, key, "Port", Value::dword(7007)), Status::Ok);
    ASSERT_EQ(writeValue(Hive::LocalMachine, key, "Raw", Value::binary(QByteArray("\x2c\x01", 2))),
              Status::Ok);
    ASSERT_EQ(
        writeValue(Hive::LocalMachine, key, "List", Value{ValueType::MultiString, QByteArray("a\0b\0\0", 5)}),
        Status::Ok);
    QProcess p;
    // The viewer gets a lower-case path and must still find the key.
    p.start(tn::test::binaryDir() + "/bin/tnreg", {"HKLM", "software\\ovadel\\tunaro"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    // Subkeys come first with a trailing backslash, then values ordered by name with the default
    // shown as "(Default)". Strings are quoted, with quotes backslash-escaped and the newline
    // shown as \x0a; a DWORD is decimal, binary is hex bytes, and each multi-string part is
    // quoted.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), "Server\\\n"
                                                            "(Default) REG_SZ \"d\"\n"
                                                            "List REG_MULTI_SZ \"a\" \"b\"\n"
                                                            "MainPath REG_SZ \"/opt/a \\\"b\\\"\\x0a\"\n"
                                                            "Port REG_DWORD 7007\n"
                                                            "Raw REG_BINARY 2c 01\n");

    QProcess missing;
    missing.start(tn::test::binaryDir() + "/bin/tnreg", {"HKLM", "Software\\Nothing"});
    ASSERT_TRUE(missing.waitForFinished(30000));
    // A missing key gives exit code 1.
    EXPECT_EQ(missing.exitCode(), 1);
    QProcess usage;
    usage.start(tn::test::binaryDir() + "/bin/tnreg", {"HKXX"});
    ASSERT_TRUE(usage.waitForFinished(30000));
    // An unknown hive name gives exit code 2.
    EXPECT_EQ(usage.exitCode(), 2);
}

TEST(RegistryStore, ProgramsStartingTogetherOnAFreshFolder) {
    // Each round starts on a folder with no hive: eight writers and two viewers race to create and open it.
    for (int round = 0; round < 6; ++round) {
        // A new TempHome per round, so each round starts with no hive file.
        tn::test::TempHome fresh;
        const QString key = QStringLiteral("Software\\Race");
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int w = 0; w < 8; ++w) {
            auto p = std::make_unique<QProcess>();
            // Hive 0 with five values each: 8 × 5 = 40 names expected.
            p->start(writerProgram(), {"0", key, QStringLiteral("w%1-").arg(w), "5"});
            programs.push_back(std::move(p));
        }
        for (int v = 0; v < 2; ++v) {
            auto p = std::make_unique<QProcess>();
            // Viewers given only a hive list its root while the file may be half made; all ten
            // programs must exit 0.
            p->start(tn::test::binaryDir() + "/bin/tnreg", {"HKCU"});
            programs.push_back(std::move(p));
        }
        for (auto& p : programs) {
            ASSERT_TRUE(p->waitForFinished(100000));
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0) << "round " << round << ": " << p->readAllStandardError().toStdString();
        }
        QStringList names;
        ASSERT_EQ(valueNames(Hive::CurrentUser, key, &names), Status::Ok);
        EXPECT_EQ(names.size(), 8 * 5) << "round " << round;
        EXPECT_EQ(sqlite3(hiveFile(Hive::CurrentUser), "PRAGMA integrity_check"), "ok");
    }
}

TEST(RegistryStore, AHiveWithoutFileReadsEmptyAndStaysUncreated) {
    for (Hive h : {Hive::CurrentUser, Hive::LocalMachine}) {
        EXPECT_EQ(keyExists(h, ""), Status::Ok);
        // The list starts non-empty to prove the call clears it.
        QStringList names{"stale"};
        EXPECT_EQ(subKeys(h, "", &names), Status::Ok);
        EXPECT_TRUE(names.isEmpty());
        EXPECT_EQ(valueNames(h, "\\", &names), Status::Ok);
        EXPECT_TRUE(names.isEmpty());
        Value v;
        EXPECT_EQ(readValue(h, "", "x", &v), Status::NotFound);
        EXPECT_EQ(keyExists(h, "Software"), Status::NotFound);
        // Reading never creates the hive file.
        EXPECT_FALSE(QFile::exists(hiveFile(h)));
    }
    const struct {
        QStringList args;
        int exitCode;
        QByteArray out;
    } views[] = {{{"HKLM"}, 0, ""}, {{"HKCU", "Software\\Missing"}, 1, ""}};
    for (const auto& c : views) {
        QProcess p;
        p.start(tn::test::binaryDir() + "/bin/tnreg", c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.readAllStandardOutput(), c.out);
    }
    const QStringList entries =
        QDir(tn::places::configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // No hive, journal or lock file may have appeared.
    EXPECT_TRUE(entries.isEmpty()) << entries.join(' ').toStdString();
    // The first write creates it.
    EXPECT_EQ(createKey(Hive::LocalMachine, "K", ""), Status::Ok);
    EXPECT_TRUE(QFile::exists(hiveFile(Hive::LocalMachine)));
}

TEST(RegistryStore, HivesReadInAReadOnlyFolderAndOnAFullDisk) {
    if (!tn::test::confinementAvailable())
        GTEST_SKIP() << "no private mount namespaces here, so no read-only folder or full disk for one program";
    const QString dir = tn::places::configDir();
    const QString viewer = tn::test::binaryDir() + "/bin/tnreg";
    // One hive left by a program that has ended (no write-ahead log), one held open by this process.
    QProcess writer;
    // The helper writes three values and exits, so the CurrentUser hive it used has no write-ahead
    // log left.
    writer.start(writerProgram(), {"0", "Software\\Ended", "e", "3"});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    // This process keeps its LocalMachine connection, so that hive keeps its -wal file, as checked
    // below.
    ASSERT_EQ(createKey(Hive::LocalMachine, "Software\\Open", ""), Status::Ok);
    ASSERT_EQ(writeValue(Hive::LocalMachine, "Software\\Open", "Port", Value::dword(7007)), Status::Ok);
    ASSERT_FALSE(QFile::exists(hiveFile(Hive::CurrentUser) + "-wal"));
    ASSERT_TRUE(QFile::exists(hiveFile(Hive::LocalMachine) + "-wal"));

    // The Ended value is long, so only its start is compared; HKU has no file and reads as an
    // empty root.
    const struct {
        QStringList args;
        int exitCode;
        QByteArray out;
    } views[] = {{{"HKCU", "Software\\Ended"}, 0, "e0 REG_SZ \"e0xxx"},
                 {{"HKLM", "Software\\Open"}, 0, "Port REG_DWORD 7007\n"},
                 {{"HKU"}, 0, ""},
                 {{"HKCU", "Software\\Missing"}, 1, ""}};
    // Each view runs once in a read-only config folder and once on a full disk; the viewer must
    // read both hives in both.
    for (tn::test::Confinement how : {tn::test::Confinement::ReadOnlyFolder, tn::test::Confinement::FullDisk})
        for (const auto& c : views) {
            const tn::test::ProgramRun run = tn::test::runConfined(how, dir, viewer, c.args);
            const std::string what = (how == tn::test::Confinement::FullDisk ? "full disk: " : "read-only: ") +
                                     c.args.join(' ').toStdString();
            EXPECT_EQ(run.exitCode, c.exitCode) << what << " " << run.err.toStdString();
            EXPECT_TRUE(run.out.startsWith(c.out)) << what << " " << run.out.left(200).toStdString();
        }
    // No confined run created the Users hive.
    EXPECT_FALSE(QFile::exists(hiveFile(Hive::Users)));

    // Real file modes, where they bind this process.
    if (tn::test::permissionsApply()) {
        // Mode 0500 on the folder: the viewer must read under real permissions too.
        ASSERT_TRUE(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
        for (const auto& c : views) {
            QProcess p;
            p.start(viewer, c.args);
            ASSERT_TRUE(p.waitForFinished(30000));
            EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
            EXPECT_TRUE(p.readAllStandardOutput().startsWith(c.out)) << c.args.join(' ').toStdString();
        }
        // Gives the folder back its 0700 mode.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(RegistryStore, FailuresCarryTheDatabaseText) {
    // A hive file that is no database.
    tn::test::writeFile(hiveFile(Hive::Users), QByteArray(4096, 'x'));
    // 4096 'x' bytes carry no SQLite header, so the open fails and lastError holds SQLite's own
    // message.
    EXPECT_EQ(keyExists(Hive::Users, "K"), Status::Failed);
    EXPECT_TRUE(lastError().contains("not a database")) << lastError().toStdString();
    QProcess p;
    p.start(tn::test::binaryDir() + "/bin/tnreg", {"HKU"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    // The viewer reports the same text on standard error, with exit code 1.
    EXPECT_TRUE(p.readAllStandardError().contains("not a database"));
}

TEST(RegistryStore, ABackupRestoredWithTheStockToolWhileProgramsRun) {
    // The way the README gives: the stock tool's restore writes through the hive's own locks and log.
    const QString key = QStringLiteral("Software\\Kept");
    ASSERT_EQ(createKey(Hive::CurrentUser, key, ""), Status::Ok);
    ASSERT_EQ(writeValue(Hive::CurrentUser, key, "Saved", Value::string("in the backup")), Status::Ok);
    const QString file = hiveFile(Hive::CurrentUser);
    const QString backup = tn::places::configDir() + "/backup.db";
    // The shell's .backup copies the hive as it stands: Saved but not Later.
    sqlite3(file, ".backup '" + backup + "'");
    ASSERT_EQ(writeValue(Hive::CurrentUser, key, "Later", Value::string("after the backup")), Status::Ok);

    // The helper writes to Software\Busy in the same CurrentUser file until killed.
    QProcess writer; // another program writing all along
    writer.start(writerProgram(), {"0", "Software\\Busy", "b", "0"});
    ASSERT_TRUE(writer.waitForStarted());
    // One printed line means the helper committed at least once before the restore starts.
    ASSERT_TRUE(writer.waitForReadyRead(30000));
    QProcess restore;
    // .timeout 20000 lets the restore wait for the helper's lock instead of failing as busy.
    restore.start("sqlite3", {file, ".timeout 20000", ".restore '" + backup + "'"});
    ASSERT_TRUE(restore.waitForFinished(60000));
    EXPECT_EQ(restore.exitCode(), 0) << restore.readAllStandardError().toStdString();
    writer.waitForReadyRead(5000); // let it meet the restored hive
    writer.kill();
    writer.waitForFinished();

    EXPECT_EQ(sqlite3(file, "PRAGMA integrity_check"), "ok");
    Value v;
    // The hive now holds the backup's state: Later, written after the backup, is gone.
    EXPECT_EQ(readValue(Hive::CurrentUser, key, "Later", &v), Status::NotFound);
    EXPECT_EQ(valueAt(Hive::CurrentUser, key, "Saved").data, "in the backup");
    // The store keeps writing to the restored file, and the file stays sound.
    ASSERT_EQ(writeValue(Hive::CurrentUser, key, "Again", Value::string("1")), Status::Ok);
    EXPECT_EQ(sqlite3(file, "PRAGMA integrity_check"), "ok");
}

TEST(RegistryStore, KeepOrWriteStoresOnlyWhatTheKeyLacks) {
    const QString key = QStringLiteral("Software\\Words");
    // Accepts stored data of 4 bytes or more: "stored" (6 bytes) is kept, "no" (2) is replaced.
    const auto longEnough = [](const Value& v) { return v.data.size() >= 4; };
    struct Case {
        const char* name;
        const char* before; // nullptr: no value
        const char* offered;
        const char* after;
    };
    // In the first case the key is missing too, so keepOrWriteValue must create the path.
    const Case cases[] = {
        {"missing: written", nullptr, "fresh", "fresh"},
        {"acceptable: kept", "stored", "fresh", "stored"},
        {"not acceptable: replaced", "no", "fresh", "fresh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the key before each case; the status is ignored because the key is missing on the
        // first pass.
        deleteKeyTree(Hive::CurrentUser, key);
        if (c.before) {
            ASSERT_EQ(createKey(Hive::CurrentUser, key, ""), Status::Ok);
            ASSERT_EQ(writeValue(Hive::CurrentUser, key, "W", Value::string(c.before)), Status::Ok);
        }
        Value got;
        ASSERT_EQ(keepOrWriteValue(Hive::CurrentUser, key, "W", longEnough, Value::string(c.offered), &got),
                  Status::Ok);
        // `got` holds what the key has afterwards, and a plain read agrees.
        EXPECT_EQ(got.data, QByteArray(c.after));
        EXPECT_EQ(valueAt(Hive::CurrentUser, key, "W").data, QByteArray(c.after));
    }
    // A name of 16384 characters, one over maxValueNameLength, gives Invalid; `stored` may be
    // nullptr.
    EXPECT_EQ(keepOrWriteValue(Hive::CurrentUser, key, QString(maxValueNameLength + 1, u'x'), longEnough,
                               Value::string("x"), nullptr),
              Status::Invalid);
}

TEST(RegistryStore, TheUsersOwnHiveIsReadableByThemAlone) {
    // Keeps only the permission bits of the mode.
    const auto mode = [](const QString& file) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
        return st.st_mode & 0777;
    };
    // A new hive is made private; so are its write-ahead files.
    ASSERT_EQ(createKey(Hive::CurrentUser, "Software\\A", ""), Status::Ok);
    EXPECT_EQ(mode(hiveFile(Hive::CurrentUser)), 0600u);
    // The -wal and -shm files are checked only where they exist.
    for (const char* suffix : {"-wal", "-shm"}) {
        if (QFileInfo::exists(hiveFile(Hive::CurrentUser) + suffix)) {
            EXPECT_EQ(mode(hiveFile(Hive::CurrentUser) + suffix), 0600u) << suffix;
        }
    }

    // One that an earlier version left readable by all is narrowed when a program opens it.
    tn::test::TempHome other;
    // Fresh home: the folder is made first so the shell can create the file in it.
    QDir().mkpath(tn::places::configDir());
    // Setting user_version makes the shell write a database file.
    sqlite3(hiveFile(Hive::CurrentUser), "PRAGMA user_version=0");
    // Mode 0644: readable by group and others.
    ASSERT_TRUE(QFile::setPermissions(hiveFile(Hive::CurrentUser),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ReadOther));
    ASSERT_EQ(createKey(Hive::CurrentUser, "Software\\B", ""), Status::Ok);
    // Opening it through the store narrows it to 0600.
    EXPECT_EQ(mode(hiveFile(Hive::CurrentUser)), 0600u);
}

TEST(RegistryStore, ABatchCommitsItsCallsTogetherAndEachCallFailsAlone) {
    const QString file = hiveFile(Hive::CurrentUser);
    // All value names in the hive, sorted and comma-joined; ifnull turns no rows into "", which is
    // what an uncommitted batch shows.
    const QString names = QStringLiteral("SELECT ifnull(group_concat(name), '') FROM (SELECT name FROM vals ORDER BY name)");
    ASSERT_EQ(createKey(Hive::CurrentUser, "Software\\B", ""), Status::Ok);
    {
        WriteBatch outer(Hive::CurrentUser);
        ASSERT_EQ(createKey(Hive::CurrentUser, "Software\\B\\Sub", ""), Status::Ok);
        ASSERT_EQ(writeValue(Hive::CurrentUser, "Software\\B\\Sub", "one", Value::string("1")), Status::Ok);
        // This thread reads its own writes; another program sees none of them yet.
        EXPECT_EQ(valueAt(Hive::CurrentUser, "Software\\B\\Sub", "one").data, "1");
        EXPECT_EQ(keyExists(Hive::CurrentUser, "Software\\B\\Sub"), Status::Ok);
        // The shell, another program, sees only the committed state, which holds no values yet.
        EXPECT_EQ(sqlite3(file, names), "");
        // Calls that fail do so alone and leave the batch going.
        EXPECT_EQ(writeValue(Hive::CurrentUser, "Software\\Missing", "x", Value::string("x")), Status::NotFound);
        // Under the hook this one call fails alone, and the batch goes on.
        tn::reg::testing::setReadOnly(true);
        EXPECT_EQ(writeValue(Hive::CurrentUser, "Software\\B\\Sub", "two", Value::string("2")), Status::Failed);
        tn::reg::testing::setReadOnly(false);
        {
            // Nested on the same hive: its commit only ends the inner level.
            WriteBatch inner(Hive::CurrentUser);
            ASSERT_EQ(writeValue(Hive::CurrentUser, "Software\\B\\Sub", "three", Value::string("3")), Status::Ok);
            // Deleting and rewriting in one batch leaves "one" holding "1b".
            ASSERT_EQ(deleteValue(Hive::CurrentUser, "Software\\B\\Sub", "one"), Status::Ok);
            ASSERT_EQ(writeValue(Hive::CurrentUser, "Software\\B\\Sub", "one", Value::string("1b")), Status::Ok);
            EXPECT_TRUE(inner.commit());
        }
        // The inner batch's end stored nothing: the outer one holds the transaction.
        EXPECT_EQ(sqlite3(file, names), "");
        // Another hive is not part of the batch.
        ASSERT_EQ(createKey(Hive::LocalMachine, "M", ""), Status::Ok);
        // The LocalMachine key is visible to the shell at once, so it committed outside the
        // CurrentUser batch.
        EXPECT_EQ(sqlite3(hiveFile(Hive::LocalMachine), "SELECT name FROM keys"), "M");
        EXPECT_TRUE(outer.commit());
        // Now the shell sees both values; "two" is absent because its write failed.
        EXPECT_EQ(sqlite3(file, names), "one,three");
        EXPECT_TRUE(outer.commit()); // ending it again does nothing
    }
    // The rewritten "one" holds "1b" after the batch.
    EXPECT_EQ(valueAt(Hive::CurrentUser, "Software\\B\\Sub", "one").data, "1b");

    // Where the store cannot be written no batch is taken: calls fail and read as they would alone.
    tn::reg::testing::setReadOnly(true);
    {
        // Under the hook the batch cannot take the write lock, so it holds nothing.
        WriteBatch batch(Hive::CurrentUser);
        EXPECT_EQ(writeValue(Hive::CurrentUser, "Software\\B\\Sub", "four", Value::string("4")), Status::Failed);
        // Reads still see the committed "3".
        EXPECT_EQ(valueAt(Hive::CurrentUser, "Software\\B\\Sub", "three").data, "3");
        // A batch that never took the lock reports true.
        EXPECT_TRUE(batch.commit());
    }
    tn::reg::testing::setReadOnly(false);

    // A batch left without commit() commits as it ends.
    {
        // Left without commit(): the destructor commits.
        WriteBatch batch(Hive::CurrentUser);
        ASSERT_EQ(writeValue(Hive::CurrentUser, "Software\\B\\Sub", "five", Value::string("5")), Status::Ok);
    }
    // "five" now shows among the sorted names.
    EXPECT_EQ(sqlite3(file, names), "five,one,three");
}

/*
 * Tests ovkFileInfo, fileSizeText and parseVersionResource against real files in a temporary home.
 * Expected values come from outside tools: stat, realpath, date, touch and a pefile script run
 * through Python. Zone pins TZ for the test and the programs it starts. Program files come from
 * buildPe, and damaged copies of them check that broken headers and truncation give empty version
 * facts.
 */
#include "utility/fileinfo/FileInfo.h"
#include "utility/fileinfo/PeVersion.h"
#include "utility/fileinfo/tests/PeBuilder.h"

#include "platform/vbrt/NumberFormat.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

// The PrintTo overload sits in Qt's namespace so that gtest finds it by argument-dependent lookup
// and prints failing QStrings as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace tn::utility;
using tn::test::PeSpec;

namespace {

// Starts a program, waits up to 30 seconds, expects exit code 0, and returns its standard output
// trimmed and decoded in the local 8-bit encoding.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(u' ').toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Local wall-clock time of one zone for the test and every program it starts.
class Zone {
public:
    // Remembers whether TZ was set and its old value, so that the destructor can restore or unset
    // it; tzset makes the C library pick up each change.
    explicit Zone(const char* tz) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        ::tzset();
    }
    ~Zone() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

// The text every date item is expected to read when there is no file or no creation time.
const QString kZero = QStringLiteral("1899-12-30 00:00:00");

} // namespace

// Three objects without a usable file, one never given a path, one with a missing path and one
// with an empty path, must answer the same way.
TEST(FileInfo, EmptyBeforeAPathAndForMissingPaths) {
    tn::test::TempHome home;
    ovkFileInfo never;
    ovkFileInfo missing;
    missing.setPath(home.file(QStringLiteral("nothing/here.txt")));
    ovkFileInfo empty;
    empty.setPath(QString());
    for (ovkFileInfo* f : {&never, &missing, &empty}) {
        EXPECT_FALSE(f->Exists());
        // Items 0 through 26 must be valid and 27 and -1 invalid; date items read kZero, size
        // descriptions read "0 Bytes", other texts are empty and flags are false.
        for (int item = 0; item <= 26; ++item) {
            SCOPED_TRACE(item);
            const QVariant v = f->InfoItem(item);
            ASSERT_TRUE(v.isValid());
            if (item >= FI_DATETIME_CREATION && item <= FI_DATETIME_MODIFIED)
                EXPECT_EQ(v.toString(), kZero);
            else if (v.typeId() == QMetaType::QString)
                EXPECT_EQ(v.toString(), item == FI_SIZEDESC || item == FI_STOREDSIZEDESC
                                            ? QStringLiteral("0 Bytes")
                                            : QString());
            else
                EXPECT_FALSE(v.toBool());
        }
        EXPECT_FALSE(f->InfoItem(27).isValid());
        EXPECT_FALSE(f->InfoItem(-1).isValid());
        // Refresh returns false here, and setting a flag on an object without a file leaves it
        // false.
        EXPECT_FALSE(f->Refresh());
        f->setInfoItem(FI_ATTR_READONLY, true); // ignored without a file
        EXPECT_FALSE(f->InfoItem(FI_ATTR_READONLY).toBool());
    }
}

TEST(FileInfo, FactsAgreeWithStat) {
    tn::test::TempHome home;
    Zone zone("Europe/Berlin");
    const QString dir = home.file(QStringLiteral("d"));
    tn::test::writeFile(dir + QStringLiteral("/song.Mp3"), QByteArray(5000, 'x'));
    tn::test::writeFile(dir + QStringLiteral("/.hidden"), "h");
    tn::test::writeFile(dir + QStringLiteral("/noext"), QByteArray());
    tn::test::writeFile(dir + QStringLiteral("/sub.dir/trail."), QByteArray(70000, 'y'));
    // The link gives a case where the path keeps the link's name while realpath resolves to
    // song.Mp3.
    QFile::link(dir + QStringLiteral("/song.Mp3"), dir + QStringLiteral("/link.mp3"));
    ::chmod(QFile::encodeName(dir + QStringLiteral("/noext")).constData(), 0444);
    // Times on both sides of the autumn change, the hour that happens twice.
    run(QStringLiteral("touch"), {QStringLiteral("-m"), QStringLiteral("-d"), QStringLiteral("@1729989000"),
                                  dir + QStringLiteral("/song.Mp3")});
    // The two instants are 3600 seconds apart, and under Europe/Berlin both are expected to read
    // the same wall-clock text further down.
    run(QStringLiteral("touch"), {QStringLiteral("-m"), QStringLiteral("-d"), QStringLiteral("@1729992600"),
                                  dir + QStringLiteral("/noext")});
    run(QStringLiteral("touch"), {QStringLiteral("-a"), QStringLiteral("-d"), QStringLiteral("@1711846800"),
                                  dir + QStringLiteral("/.hidden")});

    // The extension is expected upper case: ".hidden" gives "HIDDEN" and counts as hidden, a
    // trailing dot gives none, the directory "sub.dir" gives "DIR", and "/" has no name.
    const struct {
        QString given;
        QString name, extension;
        bool directory, hidden, readOnly;
    } cases[] = {
        {dir + QStringLiteral("/song.Mp3"), QStringLiteral("song.Mp3"), QStringLiteral("MP3"), false, false,
         false},
        {dir + QStringLiteral("/.hidden"), QStringLiteral(".hidden"), QStringLiteral("HIDDEN"), false, true,
         false},
        {dir + QStringLiteral("/noext"), QStringLiteral("noext"), QString(), false, false, true},
        {dir + QStringLiteral("/sub.dir/trail."), QStringLiteral("trail."), QString(), false, false, false},
        {dir + QStringLiteral("/sub.dir"), QStringLiteral("sub.dir"), QStringLiteral("DIR"), true, false,
         false},
        {dir + QStringLiteral("//sub.dir/../link.mp3"), QStringLiteral("link.mp3"), QStringLiteral("MP3"),
         false, false, false},
        {dir, QStringLiteral("d"), QString(), true, false, false},
        {QStringLiteral("/"), QString(), QString(), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        ovkFileInfo f;
        f.setPath(c.given);
        ASSERT_TRUE(f.Exists());
        EXPECT_EQ(f.InfoItem(FI_NAME).toString(), c.name);
        EXPECT_EQ(f.InfoItem(FI_EXTENSION).toString(), c.extension);
        EXPECT_EQ(f.InfoItem(FI_ATTR_DIRECTORY).toBool(), c.directory);
        EXPECT_EQ(f.InfoItem(FI_ATTR_ATHIDDEN).toBool(), c.hidden);
        EXPECT_EQ(f.InfoItem(FI_ATTR_READONLY).toBool(), c.readOnly);
        // The normal flag must be exactly "not a directory, not hidden and not read-only".
        EXPECT_EQ(f.InfoItem(FI_ATTR_NORMAL).toBool(), !c.directory && !c.hidden && !c.readOnly);
        for (int lacking : {FI_ATTR_ARCHIVE, FI_ATTR_COMPRESSED, FI_ATTR_SYSTEM, FI_ATTR_TEPORARY})
            EXPECT_FALSE(f.InfoItem(lacking).toBool());
        const QString path = f.InfoItem(FI_PATH).toString();
        // FI_PATH must match QDir::cleanPath, which collapses "//" and "..", while the short path
        // and short name follow realpath through the link.
        EXPECT_EQ(path, QDir::cleanPath(c.given));
        EXPECT_EQ(f.InfoItem(FI_PATHSHORT).toString(), run(QStringLiteral("realpath"), {c.given}));
        EXPECT_EQ(f.InfoItem(FI_NAMESHORT).toString(),
                  QFileInfo(run(QStringLiteral("realpath"), {c.given})).fileName());
        // stat -L follows links; the fields are size, block count, block size, access, modify and
        // birth times, and file type.
        const QStringList st = run(QStringLiteral("stat"), {QStringLiteral("-L"), QStringLiteral("-c"),
                                                            QStringLiteral("%s|%b|%B|%x|%y|%w|%F"), c.given})
                                   .split(u'|');
        ASSERT_EQ(st.size(), 7);
        // A directory's size is expected to read 0, whatever stat reports.
        const qint64 size = st[6] == QLatin1String("directory") ? 0 : st[0].toLongLong();
        EXPECT_EQ(f.InfoItem(FI_SIZE).toLongLong(), size);
        // The stored size must be block count times block size.
        EXPECT_EQ(f.InfoItem(FI_STOREDSIZE).toLongLong(), st[1].toLongLong() * st[2].toLongLong());
        EXPECT_EQ(f.InfoItem(FI_SIZEDESC).toString(), fileSizeText(size));
        // left(19) keeps date and time to the second and drops stat's fraction and zone.
        EXPECT_EQ(f.InfoItem(FI_DATETIME_LASTACCESSED).toString(), st[3].left(19));
        EXPECT_EQ(f.InfoItem(FI_DATETIME_MODIFIED).toString(), st[4].left(19));
        EXPECT_EQ(f.InfoItem(FI_DATETIME_CREATION).toString(),
                  st[5] == QLatin1String("-") ? kZero : st[5].left(19));
        EXPECT_EQ(f.InfoItem(FI_VERSION).toString(), QString());
        EXPECT_EQ(f.InfoItem(FI_COMPANY).toString(), QString());
    }
    // The doubled hour reads the same wall-clock time from two instants.
    ovkFileInfo a, b;
    a.setPath(dir + QStringLiteral("/song.Mp3"));
    b.setPath(dir + QStringLiteral("/noext"));
    EXPECT_EQ(a.InfoItem(FI_DATETIME_MODIFIED).toString(), QStringLiteral("2024-10-27 02:30:00"));
    EXPECT_EQ(b.InfoItem(FI_DATETIME_MODIFIED).toString(), QStringLiteral("2024-10-27 02:30:00"));

    // A relative path is completed from the working folder.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir);
    ovkFileInfo rel;
    rel.setPath(QStringLiteral("sub.dir/../song.Mp3"));
    QDir::setCurrent(old);
    EXPECT_EQ(rel.InfoItem(FI_PATH).toString(), dir + QStringLiteral("/song.Mp3"));
}

TEST(FileInfo, TimesAreWrittenAsLocalDates) {
    tn::test::TempHome home;
    Zone zone("Europe/Berlin");
    const QString file = home.file(QStringLiteral("t.txt"));
    tn::test::writeFile(file, "t");
    // A QDateTime with 700 ms must be written truncated to the second, and a QDate must be written
    // at midnight.
    const struct {
        int item;
        QVariant value;
        QString expected;
    } cases[] = {
        {FI_DATETIME_MODIFIED, QStringLiteral("2024-07-01 12:00:00"), QStringLiteral("2024-07-01 12:00:00")},
        {FI_DATETIME_MODIFIED, QDateTime(QDate(2024, 1, 15), QTime(8, 0, 59, 700)),
         QStringLiteral("2024-01-15 08:00:59")},
        {FI_DATETIME_LASTACCESSED, QStringLiteral("2023-03-26 03:30:00"),
         QStringLiteral("2023-03-26 03:30:00")},
        {FI_DATETIME_MODIFIED, QDate(2022, 12, 31), QStringLiteral("2022-12-31 00:00:00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        ovkFileInfo f;
        f.setPath(file);
        // The other time is read before writing, so the check below shows that setting one time
        // leaves the other alone.
        const QString otherBefore =
            f.InfoItem(c.item == FI_DATETIME_MODIFIED ? FI_DATETIME_LASTACCESSED : FI_DATETIME_MODIFIED)
                .toString();
        f.setInfoItem(c.item, c.value);
        EXPECT_EQ(f.InfoItem(c.item).toString(), c.expected);
        // date(1) in the same zone is the reference for the instant stored.
        const QString epoch =
            run(QStringLiteral("date"), {QStringLiteral("-d"), c.expected, QStringLiteral("+%s")});
        // %Y is the modification time and %X the access time, both as epoch seconds, compared with
        // what date(1) gives for the expected text.
        const QString format = c.item == FI_DATETIME_MODIFIED ? QStringLiteral("%Y") : QStringLiteral("%X");
        EXPECT_EQ(run(QStringLiteral("stat"), {QStringLiteral("-c"), format, file}), epoch);
        // A fresh object must read the same value, so the time was written to the file and not
        // only to the object.
        ovkFileInfo again;
        again.setPath(file);
        EXPECT_EQ(again.InfoItem(c.item).toString(), c.expected);
        EXPECT_EQ(
            again.InfoItem(c.item == FI_DATETIME_MODIFIED ? FI_DATETIME_LASTACCESSED : FI_DATETIME_MODIFIED)
                .toString(),
            otherBefore);
    }

    // A creation time cannot be set here: it reads as the file holds it.
    ovkFileInfo f;
    f.setPath(file);
    const QString created = f.InfoItem(FI_DATETIME_CREATION).toString();
    const QString modified = f.InfoItem(FI_DATETIME_MODIFIED).toString();
    f.setInfoItem(FI_DATETIME_CREATION, QStringLiteral("2001-01-01 00:00:00"));
    EXPECT_EQ(f.InfoItem(FI_DATETIME_CREATION).toString(), created);
    EXPECT_EQ(f.InfoItem(FI_DATETIME_MODIFIED).toString(), modified);

    // Values that are no date are refused before anything is stored.
    for (const QVariant& bad : {QVariant(QStringLiteral("not a date")), QVariant(true), QVariant()}) {
        EXPECT_THROW(f.setInfoItem(FI_DATETIME_MODIFIED, bad), std::invalid_argument);
        EXPECT_EQ(f.InfoItem(FI_DATETIME_MODIFIED).toString(), modified);
    }
}

TEST(FileInfo, AttributesAreWrittenFromTheStoredFlags) {
    tn::test::TempHome home;
    // The leading dot makes the file hidden and mode 0444 makes it read-only, which the two
    // assertions below confirm.
    const QString file = home.file(QStringLiteral(".secret"));
    tn::test::writeFile(file, "s");
    ::chmod(QFile::encodeName(file).constData(), 0444);
    ovkFileInfo f;
    f.setPath(file);
    ASSERT_TRUE(f.InfoItem(FI_ATTR_READONLY).toBool());
    ASSERT_TRUE(f.InfoItem(FI_ATTR_ATHIDDEN).toBool());
    auto mode = [&] {
        return run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), file});
    };

    // Each step sets one item and then checks every flag and the mode on disk; setting archive,
    // system or company must change nothing.
    const struct {
        int item;
        QVariant value;
        bool readOnly;
        QString mode;
    } steps[] = {
        {FI_ATTR_READONLY, false, false, QStringLiteral("644")},
        {FI_ATTR_ARCHIVE, true, false, QStringLiteral("644")},
        {FI_ATTR_READONLY, QStringLiteral("True"), true, QStringLiteral("444")},
        {FI_ATTR_SYSTEM, 1, true, QStringLiteral("444")},
        {FI_ATTR_READONLY, 0, false, QStringLiteral("644")},
        {FI_COMPANY, QStringLiteral("x"), false, QStringLiteral("644")},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.item);
        f.setInfoItem(s.item, s.value);
        EXPECT_EQ(f.InfoItem(FI_ATTR_READONLY).toBool(), s.readOnly);
        EXPECT_TRUE(f.InfoItem(FI_ATTR_ATHIDDEN).toBool());
        EXPECT_FALSE(f.InfoItem(FI_ATTR_ARCHIVE).toBool());
        EXPECT_FALSE(f.InfoItem(FI_ATTR_SYSTEM).toBool());
        EXPECT_EQ(f.InfoItem(FI_COMPANY).toString(), QString());
        EXPECT_EQ(mode(), s.mode);
    }
    // An unreadable flag value must throw and leave the mode at 644.
    EXPECT_THROW(f.setInfoItem(FI_ATTR_READONLY, QStringLiteral("maybe")), std::invalid_argument);
    EXPECT_EQ(mode(), QStringLiteral("644"));

    // Refresh sees the file go.
    QFile::remove(file);
    // The first Refresh after removal reports a change, and the second reports none.
    EXPECT_TRUE(f.Refresh());
    EXPECT_FALSE(f.Exists());
    EXPECT_EQ(f.InfoItem(FI_PATH).toString(), QString());
    EXPECT_FALSE(f.Refresh());
}

TEST(FileInfo, SizeTexts) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},
        {1, "1 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024 KB"},
        {1048576, "1 MB"},
        {1051721, "1 MB"},
        {1059062, "1.01 MB"},
        {3221225472, "3 GB"},
        {5497558138880LL, "5 TB"},
        {-5, "0 Bytes"},
        {1125899906842624LL, "1024 TB"},
    };
    // The C number format gives '.' as the decimal point, and it stays in place for the table
    // below.
    tn::vb::NumberFormat::setUser(tn::vb::NumberFormat::c());
    for (const auto& c : cases)
        EXPECT_EQ(fileSizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    // A format with ',' as the decimal point and '.' for groups must give "1,5 KB", and 1024 must
    // show no group separator.
    tn::vb::NumberFormat comma;
    comma.decimalSeparator = u',';
    comma.groupSeparator = u'.';
    tn::vb::NumberFormat::setUser(comma);
    EXPECT_EQ(fileSizeText(1536), QStringLiteral("1,5 KB"));
    EXPECT_EQ(fileSizeText(1048575), QStringLiteral("1024 KB"));
    // Restores the user format so later tests are not affected.
    tn::vb::NumberFormat::resetUser();
}

TEST(FileInfo, VersionFactsOfProgramFiles) {
    tn::test::TempHome home;
    struct Case {
        const char* name;
        PeSpec spec;
        const char* version;
        const char* product;
        const char* type;
        const char* os;
        const char* language;
        const char* company;
    };
    // Builds one string table with a description and a company name, the second pair being the
    // company name.
    const auto strings = [](const char* table, const char* company) {
        return QVector<QPair<QString, QVector<QPair<QString, QString>>>>{
            {QString::fromLatin1(table),
             {{QStringLiteral("FileDescription"), QStringLiteral("Tool")},
              {QStringLiteral("CompanyName"), QString::fromUtf8(company)}}}};
    };
    Case cases[] = {
        {"plain", {}, "1.0.5", "4.0.1", "Application", "Win32NT", "English (United States)", "Acme Ltd"},
        {"german", {}, "40000.1", "2.1", "DLL", "Win16DOS", "German (Germany)", "Müller GmbH"},
        {"fallback", {}, "1.0", "1.0", "Display Driver", "Unknown", "French (France)", "US only"},
        {"wide", {}, "3.2.1.7", "3.2", "TrueType Font", "Win32DOS", "", ""},
        {"odd type", {}, "0.0", "0.0", "Unknown", "OS216 PM-32", "Language Neutral", "Neutral Co"},
    };
    // fileMS 0x00010000 and fileLS 0x00000005 give the words 1, 0, 0, 5, expected to read "1.0.5".
    cases[0].spec.fileMS = 0x00010000, cases[0].spec.fileLS = 0x00000005;
    cases[0].spec.productMS = 0x00040000, cases[0].spec.productLS = 0x00010000;
    // Each translation has the language id in its low word and the code page in its high word.
    cases[0].spec.translations = {0x04b00409};
    cases[0].spec.tables = strings("040904B0", "Acme Ltd");
    cases[1].spec.fileMS = 0x9c400001, cases[1].spec.productMS = 0x00020001;
    cases[1].spec.type = 2, cases[1].spec.os = 0x00010001;
    // With two translations, the expected language is the one from the first entry.
    cases[1].spec.translations = {0x04e40407, 0x04b00409};
    cases[1].spec.tables = strings("040704e4", "Müller GmbH");
    cases[2].spec.type = 3, cases[2].spec.subtype = 4, cases[2].spec.os = 0x00050005;
    cases[2].spec.translations = {0x04b0040c};
    cases[2].spec.tables = strings("040904B0", "US only");
    // This case builds a PE32+ file, so the data directories are found at the other
    // optional-header offset.
    cases[3].spec.pe32plus = true;
    cases[3].spec.fileMS = 0x00030002, cases[3].spec.fileLS = 0x00010007,
    cases[3].spec.productMS = 0x00030002;
    cases[3].spec.type = 4, cases[3].spec.subtype = 3, cases[3].spec.os = 0x00010004;
    cases[3].spec.tables = strings("040904B0", "No translation");
    cases[4].spec.fileMS = 0, cases[4].spec.productMS = 0, cases[4].spec.type = 6,
    cases[4].spec.os = 0x00030003;
    cases[4].spec.translations = {0x04b00000};
    cases[4].spec.tables = strings("000004B0", "Neutral Co");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = home.file(QString::fromLatin1(c.name) + QStringLiteral(".exe"));
        tn::test::writeFile(file, tn::test::buildPe(c.spec));
        // pefile reads the same numbers and strings from the file we built.
        const QString ref = QString::fromUtf8(tn::test::python(QStringLiteral(R"(
import pefile, sys
pe = pefile.PE(sys.argv[1])
f = pe.VS_FIXEDFILEINFO[0]
out = ['%08x %08x %08x %08x %x %x %x' % (f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS, f.FileOS, f.FileType, f.FileSubtype)]
for fi in getattr(pe, 'FileInfo', [[]])[0]:
    for st in getattr(fi, 'StringTable', []):
        for k, v in st.entries.items():
            if k == b'CompanyName': out.append(st.LangID.decode().upper() + '=' + v.decode('utf-8'))
    for var in getattr(fi, 'Var', []):
        for k, v in var.entry.items(): out.append('T=' + v)
print('\n'.join(out))
)"),
                                                               {file}))
                                .trimmed();
        const QStringList lines = ref.split(u'\n');
        // The first output line must match the spec's fixed fields: versions as 8-digit hex, and
        // OS, type and subtype in hex without padding.
        EXPECT_EQ(lines[0], QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                                .arg(c.spec.fileMS, 8, 16, QLatin1Char('0'))
                                .arg(c.spec.fileLS, 8, 16, QLatin1Char('0'))
                                .arg(c.spec.productMS, 8, 16, QLatin1Char('0'))
                                .arg(c.spec.productLS, 8, 16, QLatin1Char('0'))
                                .arg(c.spec.os, 0, 16)
                                .arg(c.spec.type, 0, 16)
                                .arg(c.spec.subtype, 0, 16));
        // Some output line must pair the first table's key, upper case, with its CompanyName
        // value.
        EXPECT_TRUE(
            lines.contains(c.spec.tables[0].first.toUpper() + u'=' + c.spec.tables[0].second[1].second))
            << ref.toStdString();

        ovkFileInfo f;
        f.setPath(file);
        EXPECT_EQ(f.InfoItem(FI_VERSION).toString(), QString::fromLatin1(c.version));
        EXPECT_EQ(f.InfoItem(FI_PRODUCTVERSION).toString(), QString::fromLatin1(c.product));
        EXPECT_EQ(f.InfoItem(FI_TYPE).toString(), QString::fromLatin1(c.type));
        EXPECT_EQ(f.InfoItem(FI_OS).toString(), QString::fromLatin1(c.os));
        EXPECT_EQ(f.InfoItem(FI_LANGUAGE).toString(), QString::fromLatin1(c.language));
        EXPECT_EQ(f.InfoItem(FI_COMPANY).toString(), QString::fromUtf8(c.company));
        EXPECT_EQ(f.InfoItem(FI_EXTENSION).toString(), QStringLiteral("EXE"));
    }
}

TEST(FileInfo, DamagedProgramFilesHaveNoVersionFacts) {
    tn::test::TempHome home;
    PeSpec good;
    good.translations = {0x04b00409};
    good.tables = {{QStringLiteral("040904B0"), {{QStringLiteral("CompanyName"), QStringLiteral("Acme")}}}};
    const QByteArray pe = tn::test::buildPe(good);
    PeSpec badFixed = good;
    badFixed.validFixed = false;
    QByteArray truncated = pe.left(pe.size() - 200);
    QByteArray wildOffset = pe;
    // This makes the PE header offset far larger than the file, so its bounds check fails.
    wildOffset[0x3c] = char(0xf0), wildOffset[0x3d] = char(0xff);
    QByteArray loop = pe;
    // The version subdirectory points back at the root.
    qToLittleEndian<quint32>(0x80000000u, loop.data() + 0x200 + 0x14);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"text",
         QByteArray("MZ this is only text, long enough to look at. ................................")},
        {"no fixed record", tn::test::buildPe(badFixed)},
        {"truncated", truncated},
        {"header past the end", wildOffset},
        {"loop", loop},
        {"header only", pe.left(0x200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file =
            home.file(QString::fromLatin1(c.name).replace(u' ', u'_') + QStringLiteral(".dll"));
        tn::test::writeFile(file, c.bytes);
        ovkFileInfo f;
        f.setPath(file);
        ASSERT_TRUE(f.Exists());
        for (int item : {FI_VERSION, FI_PRODUCTVERSION, FI_TYPE, FI_OS, FI_LANGUAGE, FI_COMPANY})
            EXPECT_EQ(f.InfoItem(item).toString(), QString()) << item;
        // Damaged files still report their size; only the version items go empty.
        EXPECT_EQ(f.InfoItem(FI_SIZE).toLongLong(), c.bytes.size());
    }
    // The truncated file still holds its whole version block, so only the section bounds cut it.
    EXPECT_TRUE(parseVersionResource(pe).has_value());
}

TEST(FileInfo, AFileThatShrinksAfterItsPathWasSetIsReadAsItIsNow) {
    tn::test::TempHome home;
    PeSpec spec;
    spec.translations = {0x04b00409};
    spec.tables = {{QStringLiteral("040904B0"), {{QStringLiteral("CompanyName"), QStringLiteral("Acme")}}}};
    const QByteArray pe = tn::test::buildPe(spec);
    const QString file = home.file(QStringLiteral("shrinks.exe"));
    // The file is cut to 0, 0x40 and 0x200 bytes after setPath, so the version items must be read
    // from the file as it is when asked.
    for (const qint64 left : {qint64(0), qint64(0x40), qint64(0x200)}) {
        SCOPED_TRACE(left);
        // Larger than a page, so the old size reaches pages the file no longer has.
        tn::test::writeFile(file, pe + QByteArray(3 * 4096, '\0'));
        ovkFileInfo f;
        f.setPath(file);
        ASSERT_TRUE(f.Exists());
        ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), left), 0);
        EXPECT_EQ(f.InfoItem(FI_COMPANY).toString(), QString());
        EXPECT_EQ(f.InfoItem(FI_VERSION).toString(), QString());
    }
}

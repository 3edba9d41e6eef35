/*
 * Tests start-up entries through both of their parts: the Run value in the local-machine hive and
 * the autostart file. The tests check that both parts are added and removed together, and that
 * each settings folder keeps its own autostart file, also when reached through a link. They also
 * check that a half entry is cleared, that unusable names are refused, and that the Exec line, run
 * through a parser written after the desktop-entry rules, gives back the exact arguments. runValue
 * reads the Run value's text and gives "<missing>" when it cannot be read.
 */
#include "platform/services/StartupEntries.h"

#include "platform/registry/Registry.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tn::services;

namespace {

const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");

QString runValue(const QString& name) {
    tn::reg::Value v;
    if (tn::reg::readValue(tn::reg::Hive::LocalMachine, runKey, name, &v) != tn::reg::Status::Ok)
        return QStringLiteral("<missing>");
    return QString::fromUtf8(v.data);
}

} // namespace

TEST(StartupEntries, AddedAndRemovedTogether) {
    // The Run value holds the program in quotes, while the autostart file runs it with no
    // arguments.
    const StartupEntry e{"Tunaro Server", "\"/opt/tunaro/bin/tnserver\"", "/opt/tunaro/bin/tnserver", {}};
    EXPECT_FALSE(startupEntry(e.name).registry);
    EXPECT_FALSE(startupEntry(e.name).autostart);

    ASSERT_TRUE(addStartupEntry(e));
    // A lowercase name is expected to find the same Run value.
    EXPECT_TRUE(startupEntry("tunaro server").registry);
    EXPECT_TRUE(startupEntry(e.name).autostart);
    EXPECT_EQ(runValue(e.name), e.runValue);
    const QString file = autostartFile(e.name);
    EXPECT_TRUE(file.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/"));
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith("tunaro-server-")) << file.toStdString();
    const QByteArray text = tn::test::readFile(file);
    // The program is written quoted on the Exec line.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/tunaro/bin/tnserver\"\n")) << text.toStdString();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=Tunaro Server\n"));

    ASSERT_TRUE(removeStartupEntry(e.name));
    EXPECT_FALSE(startupEntry(e.name).registry);
    EXPECT_FALSE(startupEntry(e.name).autostart);
    EXPECT_EQ(runValue(e.name), "<missing>");
    // Removing an entry that is already gone still succeeds.
    EXPECT_TRUE(removeStartupEntry(e.name)); // absent already
}

// Each settings folder has its own entry, whatever way its folder is named: another folder's is neither seen
// nor removed, and a link to the folder finds the folder's own.
TEST(StartupEntries, OnePerSettingsFolder) {
    const StartupEntry e{"Tunaro Server", "\"/x/tnserver\"", "/x/tnserver", {}};
    // The settings folder in use for the first entry.
    const QString first = qEnvironmentVariable("TUNARO_HOME");
    ASSERT_TRUE(addStartupEntry(e));
    const QString firstFile = autostartFile(e.name);
    {
        // While `other` lives, its folder is the settings folder in use, so the autostart file
        // name differs.
        tn::test::TempHome other;
        EXPECT_NE(autostartFile(e.name), firstFile);
        EXPECT_FALSE(startupEntry(e.name).autostart);
        ASSERT_TRUE(addStartupEntry(e));
        EXPECT_TRUE(startupEntry(e.name).autostart);
        ASSERT_TRUE(removeStartupEntry(e.name));
        EXPECT_FALSE(QFile::exists(autostartFile(e.name)));
        const QString link = other.path() + "/link";
        ASSERT_TRUE(QFile::link(first, link));
        qputenv("TUNARO_HOME", link.toUtf8());
        // A link whose real path is the first folder gives the first folder's file name.
        EXPECT_EQ(autostartFile(e.name), firstFile);
    }
    // The other folder's add and remove left the first folder's file in place.
    EXPECT_TRUE(QFile::exists(firstFile));
    EXPECT_TRUE(startupEntry(e.name).autostart);
}

TEST(StartupEntries, RemoveClearsAHalfEntry) {
    ASSERT_TRUE(addStartupEntry({"Tunaro Indexing Engine", "/x/tnrindex", "/x/tnrindex", {}}));
    // Deleting only the file leaves the Run value on its own, a half entry.
    ASSERT_TRUE(QFile::remove(autostartFile("Tunaro Indexing Engine")));
    EXPECT_TRUE(startupEntry("Tunaro Indexing Engine").registry);
    EXPECT_FALSE(startupEntry("Tunaro Indexing Engine").autostart);
    // Remove succeeds although the file is already gone, and it clears the Run value too.
    EXPECT_TRUE(removeStartupEntry("Tunaro Indexing Engine"));
    EXPECT_FALSE(startupEntry("Tunaro Indexing Engine").registry);
}

TEST(StartupEntries, ExecQuotingSurvivesAnExecKeyParser) {
    // Arguments with blanks, quotes, "$", "\" and "%" come back word for word through the desktop entry
    // rules.
    const QStringList args{"a b", "q\"uote", "$HOME", "back\\slash", "100%"};
    // The program path contains a blank, so it needs quoting just like the arguments.
    ASSERT_TRUE(addStartupEntry({"Tunaro Quoting", "x", "/opt/my programs/run", args}));
    const QByteArray text = tn::test::readFile(autostartFile("Tunaro Quoting"));
    QString exec;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith("Exec="))
            exec = QString::fromUtf8(line.mid(5));
    // Undo the string-value escapes, then split the quoted words as the Exec key rules say.
    QString value;
    // First pass: a backslash keeps the character after it, and "\s" becomes a space.
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == u'\\' && i + 1 < exec.size()) {
            ++i;
            value += exec[i] == u's' ? QChar(u' ') : exec[i];
        } else
            value += exec[i];
    }
    QStringList words;
    QString word;
    bool inQuotes = false;
    // Second pass: inside quotes a backslash keeps the next character, '"' toggles quoting, "%%"
    // gives '%' and an unquoted space ends a word; "\"100%%\"" gives 100%.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (inQuotes && c == u'\\' && i + 1 < value.size()) {
            word += value[++i];
        } else if (c == u'"') {
            inQuotes = !inQuotes;
        } else if (c == u'%' && i + 1 < value.size() && value[i + 1] == u'%') {
            word += u'%';
            ++i;
        } else if (c == u' ' && !inQuotes) {
            words << word;
            word.clear();
        } else
            word += c;
    }
    // The last word has no space after it, so it is added after the loop.
    words << word;
    EXPECT_EQ(words, QStringList{"/opt/my programs/run"} + args);
}

TEST(StartupEntries, RefusesUnusableNames) {
    for (const QString& bad :
         {QString(), QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("x\ny")}) {
        EXPECT_FALSE(addStartupEntry({bad, "x", "/bin/true", {}})) << bad.toStdString();
        // A refused name also reports no Run value.
        EXPECT_FALSE(startupEntry(bad).registry);
    }
}

// One-use download tokens: random, bound to the session that asked, fetched once, refused once expired.
#include "scripting/tests/ScriptFixture.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace tn::scripting;
using namespace tn::scripting::test;

namespace {

// The bin's clock returns this struct's now, so adding to now ages every token in the bin.
struct Bin {
    qint64 now = 5000000;
    tn::vbs::Ref<FileBin> bin{new FileBin([this] { return now; })};
};

// A token with one hex digit changed at `pos`.
QString neighbour(QString token, int pos, int delta) {
    // The character at pos is read as one hex digit.
    const int v = QString(token[pos]).toInt(nullptr, 16);
    // Adding 16 keeps the sum non-negative for delta −1, and the modulo wraps, so "f"+1 gives "0"
    // and "0"−1 gives "f".
    token[pos] = QString::number((v + delta + 16) % 16, 16)[0];
    return token;
}

} // namespace

TEST(FileBinTokens, AreRandomHexAndFetchedOnce) {
    Bin b;
    b.bin->setSession(QStringLiteral("s1"));
    QSet<QString> seen;
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    // Two hundred tokens must all be 32 lowercase hex digits and all distinct.
    for (int i = 0; i < 200; ++i) {
        const QString t = b.bin->add(QStringLiteral("/music/%1.mp3").arg(i));
        EXPECT_TRUE(hex.match(t).hasMatch()) << t.toStdString();
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 200);
    const QString t = b.bin->add(QStringLiteral("/music/x.mp3"));
    EXPECT_EQ(b.bin->take(t, QStringLiteral("s1")), QStringLiteral("/music/x.mp3"));
    // A second take of the same token returns an empty string.
    EXPECT_EQ(b.bin->take(t, QStringLiteral("s1")), QString());
}

TEST(FileBinTokens, GuessingIsAlwaysRefused) {
    Bin b;
    b.bin->setSession(QStringLiteral("mine"));
    const QString t = b.bin->add(QStringLiteral("/secret.mp3"));
    // The guesses are one-digit neighbours, upper case, truncated, extended, blank-prefixed, empty
    // and "0". All are refused, so only an exact match works.
    const QString guesses[] = {neighbour(t, 31, 1), neighbour(t, 31, -1), neighbour(t, 0, 1), t.toUpper(),
                               t.left(31), t + u'0', u'0' + t, QStringLiteral(" ") + t, QString(), QStringLiteral("0")};
    for (const QString& g : guesses)
        EXPECT_EQ(b.bin->take(g, QStringLiteral("mine")), QString()) << g.toStdString();
    // Another session, or none, gets nothing, and does not use up the owner's link.
    EXPECT_EQ(b.bin->take(t, QStringLiteral("other")), QString());
    EXPECT_EQ(b.bin->take(t, QString()), QString());
    // The owner still gets the path after the refused attempts.
    EXPECT_EQ(b.bin->take(t, QStringLiteral("mine")), QStringLiteral("/secret.mp3"));
}

TEST(FileBinTokens, ExpiryAndHousekeeping) {
    struct Case {
        int ttl;
        qint64 ageMs;
        bool fetched;
    };
    // TTL is in seconds and a token is fetchable while its age is below (ttl+1)·1000 ms. A TTL of
    // 20 works at 20999 ms but not at 21000 ms, 0 works until 999 ms, and −1 never works.
    const Case cases[] = {
        {20, 20999, true}, {20, 21000, false}, {0, 999, true}, {0, 1000, false}, {-1, 0, false}, {3600, 3600999, true},
    };
    for (const Case& c : cases) {
        Bin b;
        // The TTL is set before adding, so both tokens get it.
        b.bin->setTtl(c.ttl);
        const QString t = b.bin->add(QStringLiteral("/f.mp3"));
        const QString kept = b.bin->add(QStringLiteral("/g.mp3"));
        b.now += c.ageMs;
        EXPECT_EQ(!b.bin->take(t, QString()).isEmpty(), c.fetched) << c.ttl << " " << c.ageMs;
        b.bin->recycle();
        // The fetched token is gone, and recycle drops expired ones. One entry (kept) therefore
        // remains only when the tokens had not yet expired.
        EXPECT_EQ(b.bin->size(), c.fetched ? 1 : 0) << c.ttl << " " << c.ageMs;
        (void)kept;
    }
}

TEST(FileBinTokens, TheStoreIsBounded) {
    Bin b;
    const QString first = b.bin->add(QStringLiteral("/first"));
    // This makes kMaxEntries + 1 additions in all.
    for (int i = 0; i < FileBin::kMaxEntries; ++i)
        b.bin->add(QStringLiteral("/f%1").arg(i));
    EXPECT_EQ(b.bin->size(), FileBin::kMaxEntries);
    // The size stays at the cap because the oldest entry is evicted.
    EXPECT_EQ(b.bin->take(first, QString()), QString()); // the oldest went
}

TEST(FileBinTokens, ThroughPages) {
    LibraryFixture lib;
    lib.core().beginPage(QStringLiteral("192.168.0.5"), QStringLiteral("sessionA"));
    // The first line prints the default TTL of 20. The same line calls Item(t) twice: the first
    // call returns the path and the second is empty. Number, Empty or missing arguments give an
    // empty string without an error.
    ScriptRun r = lib.run(QStringLiteral("Out.Line FileBin.TTL\nFileBin.TTL = 60\nt = FileBin.Add(\"/music/a.mp3\")\n"
                                         "u = FileBin.Add(\"/music/b.mp3\")\nOut.Line t\nOut.Line u\n"
                                         "Out.Line FileBin.Item(t), \"[\" & FileBin.Item(t) & \"]\", FileBin.TTL\n"
                                         "Out.Line \"[\" & FileBin.Item(12345) & FileBin.Item(Empty) & FileBin.Item() & \"]\"\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    const QStringList lines = r.out.split(u'\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("20"));
    EXPECT_EQ(lines[3], QStringLiteral("/music/a.mp3 [] 60"));
    EXPECT_EQ(lines[4], QStringLiteral("[]"));
    // The third output line holds the second token, u.
    const QString u = lines[2];
    lib.core().endPage();
    // The web server asks for the link on behalf of the same session; another page's session gets nothing.
    lib.core().beginPage(QStringLiteral("192.168.0.6"), QStringLiteral("sessionB"));
    // Session B cannot take A's token, and the attempt does not consume it, as the direct take for
    // sessionA below shows.
    r = lib.run(QStringLiteral("Out.Line \"[\" & FileBin.Item(\"%1\") & \"]\"\n").arg(u));
    EXPECT_EQ(r.out, QStringLiteral("[]\n"));
    EXPECT_EQ(lib.core().fileBin().take(u, QStringLiteral("sessionA")), QStringLiteral("/music/b.mp3"));
    // After Dump, the token added just before is no longer fetchable. Recycle is also callable
    // from a script.
    r = lib.run(QStringLiteral("t = FileBin.Add(\"/x\")\nFileBin.Dump\nOut.Line \"[\" & FileBin.Item(t) & \"]\"\n"
                               "FileBin.Recycle\n"));
    EXPECT_EQ(r.out, QStringLiteral("[]\n"));
}

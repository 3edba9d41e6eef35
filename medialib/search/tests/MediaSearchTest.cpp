// The file search over folder trees built in a temporary folder.
#include "medialib/search/MediaSearch.h"

#include "platform/filenames/FileNames.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using tn::medialib::matchesWildcard;
using tn::medialib::MediaSearch;

namespace {

// A fresh temporary folder per test, with `root` a folder "t" inside it that exists only once
// something is made in it; the helpers take paths relative to that root.
struct Tree {
    tn::test::TempHome home;
    QString root = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/t");

    void file(const QString& rel) { tn::test::writeFile(root + u'/' + rel, "x"); }
    void folder(const QString& rel) { ASSERT_TRUE(QDir().mkpath(root + u'/' + rel)); }
    void link(const QString& target, const QString& rel) {
        ASSERT_TRUE(QFile::link(target, root + u'/' + rel)) << qPrintable(rel);
    }
    // Found paths relative to the root, in order.
    QStringList relative(const MediaSearch& s) const {
        // Paths outside the root are kept whole, so an unexpected result shows up in full in the
        // failure message.
        QStringList out;
        for (const QString& p : s.results())
            out << (p.startsWith(root + u'/') ? p.mid(root.size() + 1) : p);
        return out;
    }
};

// Records every progress value and every completion count in the order raised; the progress
// listener never touches `cancel`, so a recorded search always runs to its end.
struct Recorder {
    std::vector<float> progress;
    std::vector<int> complete;
    void attach(MediaSearch& s) {
        QObject::connect(&s, &MediaSearch::searchProgress,
                         [this](float v, qint16&) { progress.push_back(v); });
        QObject::connect(&s, &MediaSearch::searchComplete, [this](int n) { complete.push_back(n); });
    }
};

} // namespace

TEST(MediaSearch, WildcardMatching) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.mp3" against "mp3" fails on length: the name has 3 characters, the ending ".mp3" has 4.
    // "*" against "" matches because the ending after the star is empty, while "" against anything
    // fails because an empty pattern never matches. The two accented cases need case folding
    // beyond ASCII.
    const Case cases[] = {
        {"*.mp3", "song.mp3", true},
        {"*.mp3", "SONG.MP3", true},
        {"*.MP3", "song.Mp3", true},
        {"*.mp3", "song.mp3.txt", false},
        {"*.mp3", "song.mp", false},
        {"*.mp3", ".mp3", true},
        {"*.mp3", "mp3", false},
        {"?.wav", "a.wav", true},
        {"?.wav", "ab.wav", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "abab", true},
        {"*a*b", "abba", false},
        {"", "anything", false},
        {"*", "", true},
        {"*.wma", "ÉTÉ.WMA", true},
        {"été*", "ÉTÉ.WMA", true},
        {"x", "X", true},
        {"x", "xx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesWildcard(QString::fromUtf8(c.pattern), QString::fromUtf8(c.name)), c.match)
            << c.pattern << " / " << c.name;
}

TEST(MediaSearch, FindsMatchingRegularFilesDepthFirst) {
    Tree t;
    for (const char* f : {"b.mp3", "a.WAV", "c.wma", "notes.txt", "Sub/x.Mp3", "Sub/deeper/y.wav", "z/q.mp3",
                          "x.mp3/inside.mp3"})
        t.file(QString::fromUtf8(f));
    t.folder(QStringLiteral("empty"));

    struct Case {
        const char* pattern;
        QStringList expected;
    };
    // Entries come in byte order, where "Sub" precedes "a.WAV" because 'S' (0x53) is below 'a',
    // yet its files follow the root's because subfolders come after the folder's own files.
    // "*.mp3;*.MP3" lists each file twice since both patterns ignore case, and a trailing or lone
    // ";" leaves empty patterns that match nothing.
    const Case cases[] = {
        // Within a folder: the first pattern's files, then the second's; then the subfolders in name order.
        // The folder named x.mp3 is no file, but it is searched.
        {"*.mp3;*.wma;*.wav",
         {"b.mp3", "c.wma", "a.WAV", "Sub/x.Mp3", "Sub/deeper/y.wav", "x.mp3/inside.mp3", "z/q.mp3"}},
        {"*.wav", {"a.WAV", "Sub/deeper/y.wav"}},
        {"*.mp3;*.MP3",
         {"b.mp3", "b.mp3", "Sub/x.Mp3", "Sub/x.Mp3", "x.mp3/inside.mp3", "x.mp3/inside.mp3", "z/q.mp3",
          "z/q.mp3"}},
        {"*.wav;", {"a.WAV", "Sub/deeper/y.wav"}},
        {"", {}},
        {";;", {}},
    };
    for (const Case& c : cases) {
        // Each pattern is searched from a root given with and without the trailing "/", with a new
        // object each time, so no folder counts as seen.
        for (const QString& root : QStringList{t.root, t.root + u'/'}) {
            MediaSearch s;
            Recorder r;
            r.attach(s);
            s.setPattern(QString::fromUtf8(c.pattern));
            s.start(root);
            EXPECT_EQ(t.relative(s), c.expected) << c.pattern << " in " << qPrintable(root);
            EXPECT_EQ(s.fileCount(), c.expected.size());
            ASSERT_FALSE(r.progress.empty());
            EXPECT_EQ(r.progress.back(), 100.0f);
            EXPECT_EQ(r.complete, std::vector<int>{int(c.expected.size())});
        }
    }
}

TEST(MediaSearch, FilesByPositionFromOne) {
    Tree t;
    t.file(QStringLiteral("a.mp3"));
    t.file(QStringLiteral("b.mp3"));
    MediaSearch s;
    s.setPattern(QStringLiteral("*.mp3"));
    s.start(t.root);
    // Positions count from 1, so 0 and fileCount() + 1 both give "".
    EXPECT_EQ(s.files(0), QString());
    EXPECT_EQ(s.files(1), t.root + QStringLiteral("/a.mp3"));
    EXPECT_EQ(s.files(2), t.root + QStringLiteral("/b.mp3"));
    EXPECT_EQ(s.files(3), QString());
    s.reset();
    EXPECT_EQ(s.fileCount(), 0);
}

TEST(MediaSearch, FollowsLinksButVisitsEachFolderOnce) {
    Tree t;
    tn::test::TempHome elsewhere;
    const QString outside = QFileInfo(elsewhere.path()).canonicalFilePath();
    tn::test::writeFile(outside + QStringLiteral("/disk/o.mp3"), "x");
    t.file(QStringLiteral("a/one.mp3"));
    t.file(QStringLiteral("b/two.mp3"));
    t.link(t.root, QStringLiteral("a/loop"));                               // back to the root: a loop
    t.link(t.root + QStringLiteral("/b"), QStringLiteral("c"));             // a second way into b
    t.link(outside + QStringLiteral("/disk"), QStringLiteral("d"));         // a disk linked into the tree
    t.link(t.root + QStringLiteral("/a/one.mp3"), QStringLiteral("e.mp3")); // a link to a file is listed
    t.link(QStringLiteral("/nonexistent/x.mp3"), QStringLiteral("f.mp3"));  // a dangling one is not

    MediaSearch s;
    s.setPattern(QStringLiteral("*.mp3"));
    // a/one.mp3 is found, a/loop leads back to the already entered root, c reaches b's folder a
    // second time, and d is entered as a new folder, so each file appears once. The root's own
    // entries (e.mp3) come first.
    s.start(t.root);
    EXPECT_EQ(t.relative(s), (QStringList{QStringLiteral("e.mp3"), QStringLiteral("a/one.mp3"),
                                          QStringLiteral("b/two.mp3"), QStringLiteral("d/o.mp3")}))
        << qPrintable(t.relative(s).join(u' '));
    // The same object does not list the folders again under another root: a run never lists a file twice.
    s.start(t.root + QStringLiteral("/b"));
    // b counts as seen from the first search, so only the root is visited, with nothing listed;
    // reset() has already cleared the earlier four results.
    EXPECT_EQ(s.fileCount(), 0);
}

TEST(MediaSearch, ProgressOfLeafFoldersAndEnd) {
    Tree t;
    t.folder(QStringLiteral("A/A1"));
    t.folder(QStringLiteral("A/A2"));
    t.folder(QStringLiteral("B"));
    t.folder(QStringLiteral("C"));
    MediaSearch s;
    Recorder r;
    r.attach(s);
    s.setPattern(QString());
    s.start(t.root);
    // The root's weight of 100 splits into 100/3 for each of A, B and C, and A's share into 100/6
    // for each of A1 and A2. Only leaves report: A1 gives 16.67, A2 33.33, B 66.67, C 100 capped
    // at 99.9, then the final 100.
    ASSERT_EQ(r.progress.size(), 5u);
    const float expected[] = {100.0f / 6, 100.0f / 3, 100.0f * 2 / 3, 99.9f, 100.0f};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(r.progress[i], expected[i], 0.01) << i;
    EXPECT_EQ(r.complete, std::vector<int>{0});

    // The accumulated progress stays with the object: a second search reports 99.9 from its first leaf on.
    r.progress.clear();
    Tree other;
    other.folder(QStringLiteral("X"));
    other.folder(QStringLiteral("Y"));
    s.start(other.root);
    // X and Y each add 50 to the 99.9 already held, and the sum is capped at 99.9 again.
    EXPECT_EQ(r.progress, (std::vector<float>{99.9f, 99.9f, 100.0f}));
}

TEST(MediaSearch, MissingRootFindsNothing) {
    Tree t;
    MediaSearch s;
    Recorder r;
    r.attach(s);
    s.setPattern(QStringLiteral("*.mp3"));
    s.start(t.root + QStringLiteral("/missing"));
    // The missing root still counts as a leaf: 0 plus its weight 100 is capped at 99.9, followed
    // by the final 100.
    EXPECT_EQ(r.progress, (std::vector<float>{99.9f, 100.0f}));
    EXPECT_EQ(r.complete, std::vector<int>{0});
    // The trailing "/" is the one the walk adds to the root.
    EXPECT_EQ(s.unreadableFolders(), QStringList{t.root + QStringLiteral("/missing/")});
}

TEST(MediaSearch, CancelFromTheProgressEvent) {
    Tree t;
    for (const char* f : {"a/1.mp3", "b/2.mp3", "c/3.mp3", "d/4.mp3"})
        t.file(QString::fromUtf8(f));
    MediaSearch s;
    std::vector<float> seen;
    std::vector<int> complete;
    QObject::connect(&s, &MediaSearch::searchProgress, [&](float v, qint16& cancel) {
        seen.push_back(v);
        // The second event comes from b, after b/2.mp3 was found; the stop test before the next
        // folder then keeps c and d from being visited.
        if (seen.size() == 2)
            cancel = 1;
    });
    QObject::connect(&s, &MediaSearch::searchComplete, [&](int n) { complete.push_back(n); });
    s.setPattern(QStringLiteral("*.mp3"));
    s.start(t.root);
    EXPECT_EQ(t.relative(s), (QStringList{QStringLiteral("a/1.mp3"), QStringLiteral("b/2.mp3")}));
    // Each of a, b, c and d carries 25; the closing event with 100 still reaches the listener
    // after the cancel.
    EXPECT_EQ(seen, (std::vector<float>{25.0f, 50.0f, 100.0f}));
    EXPECT_EQ(complete, std::vector<int>{2});
    // A new search starts with the cancel flag clear.
    s.start(t.root + QStringLiteral("/c"));
    // reset() in start() clears the flag, and c, which the stopped search never reached, is
    // searched and yields 3.mp3.
    EXPECT_EQ(s.fileCount(), 1);
}

TEST(MediaSearch, CurrentFileSeesOnlyTheRootsOwnFiles) {
    Tree t;
    t.file(QStringLiteral("a.mp3"));
    t.file(QStringLiteral("z.mp3"));
    t.file(QStringLiteral("sub/deep.mp3"));
    MediaSearch s;
    s.setPattern(QStringLiteral("*.mp3"));
    QString current;
    s.start(t.root, &current);
    // z.mp3 is the root's last match in byte order, so it is the value left in `current`;
    // sub/deep.mp3 is found later but is not passed on, because only the root's own files are.
    EXPECT_EQ(current, t.root + QStringLiteral("/z.mp3"));
    EXPECT_EQ(s.fileCount(), 3);
}

TEST(MediaSearch, UnreadableSubfolderIsReportedAndSkipped) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    Tree t;
    t.file(QStringLiteral("open/a.mp3"));
    t.file(QStringLiteral("closed/b.mp3"));
    // With write permission alone the folder cannot be listed, though it can still be found.
    ASSERT_TRUE(QFile::setPermissions(t.root + QStringLiteral("/closed"), QFileDevice::WriteOwner));
    MediaSearch s;
    s.setPattern(QStringLiteral("*.mp3"));
    s.start(t.root);
    // Permissions are restored right after the search, before any check runs, so the folder can be
    // read and removed again.
    QFile::setPermissions(t.root + QStringLiteral("/closed"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(t.relative(s), QStringList{QStringLiteral("open/a.mp3")});
    EXPECT_EQ(s.unreadableFolders(), QStringList{t.root + QStringLiteral("/closed/")});
}

TEST(MediaSearch, NamesBeyondAscii) {
    Tree t;
    for (const char* f : {"Été.MP3", "café.wav", "naïve.txt", "Ωmega/Ünïcode.Wav", "plain.mp3"})
        t.file(QString::fromUtf8(f));
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // "plain.mp3" precedes the accented name because its first byte is below any byte of a
    // multi-byte UTF-8 character. These names are not ASCII, so they are decoded before matching,
    // and "?" then takes the whole "é".
    const Case cases[] = {
        {"*.mp3;*.wav", "plain.mp3 Été.MP3 café.wav Ωmega/Ünïcode.Wav"},
        {"été*", "Été.MP3"},      // letters beyond ASCII match without regard to case too
        {"caf?.wav", "café.wav"}, // "?" is one character, not one byte
        {"*Ü*", "Ωmega/Ünïcode.Wav"},
    };
    for (const Case& c : cases) {
        MediaSearch s;
        s.setPattern(QString::fromUtf8(c.pattern));
        s.start(t.root);
        EXPECT_EQ(t.relative(s).join(u' '), QString::fromUtf8(c.expected)) << c.pattern;
    }
}

TEST(MediaSearch, TwoThousandFoldersDeep) {
    Tree t;
    t.file(QStringLiteral("top.mp3"));
    // Made and removed one level at a time relative to the level above: by whole paths each step would
    // look up every level again.
    constexpr int depth = 2000;
    // `levels` holds one open descriptor per level, from the root down; each new level is made and
    // opened relative to the one above.
    std::vector<int> levels{::open(QFile::encodeName(t.root).constData(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(levels.back(), "d", 0755), 0);
        levels.push_back(::openat(levels.back(), "d", O_RDONLY | O_DIRECTORY));
        ASSERT_GE(levels.back(), 0);
    }
    ::close(::openat(levels.back(), "x.mp3", O_CREAT | O_WRONLY, 0644));
    // The guard removes the file and then every level from the deepest up, closing each descriptor
    // before its folder is removed from its parent.
    const auto removeLevels = qScopeGuard([&levels] {
        ::unlinkat(levels.back(), "x.mp3", 0);
        for (size_t i = levels.size() - 1; i > 0; --i) {
            ::close(levels[i]);
            ::unlinkat(levels[i - 1], "d", AT_REMOVEDIR);
        }
        ::close(levels[0]);
    });
    QString rel;
    for (int i = 0; i < depth; ++i)
        rel += QStringLiteral("d/");

    MediaSearch s;
    Recorder r;
    r.attach(s);
    s.setPattern(QStringLiteral("*.mp3"));
    s.start(t.root);
    // top.mp3 comes first because a folder's files precede its subfolders, and the second path
    // ends 2000 levels down.
    EXPECT_EQ(t.relative(s), (QStringList{QStringLiteral("top.mp3"), rel + QStringLiteral("x.mp3")}));
    EXPECT_EQ(r.progress.back(), 100.0f);
}

TEST(MediaSearch, NamesThatAreNotUtf8AreFoundAsTheyAre) {
    Tree t;
    t.folder(QString());
    // The name holds a lone byte that is not valid UTF-8, so the search must decode it rather than
    // take it as ASCII.
    const QByteArray name = QFile::encodeName(t.root) + "/Caf\xe9.mp3";
    FILE* f = std::fopen(name.constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    MediaSearch s;
    s.setPattern(QStringLiteral("caf?.mp3"));
    s.start(t.root);
    ASSERT_EQ(s.fileCount(), 1);
    // Encoding the found path again gives back the bytes on disk, so the result names the file
    // that was created.
    EXPECT_EQ(tn::filenames::encodeName(s.files(1)), name);
}

TEST(MediaSearch, AFileVisitorGetsTheResultsInTheirOrderInTheirPlace) {
    Tree t;
    for (const char* f :
         {"b.mp3", "a.WAV", "Été.mp3", "notes.txt", "Sub/x.Mp3", "Sub/deeper/y.wav", "z/q.mp3"})
        t.file(QString::fromUtf8(f));
    t.link(t.root + QStringLiteral("/Sub"), QStringLiteral("linked"));
    const QByteArray odd = QFile::encodeName(t.root) + "/z/Caf\xe9.mp3";
    FILE* f = std::fopen(odd.constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    MediaSearch plain;
    Recorder plainEvents;
    plainEvents.attach(plain);
    plain.setPattern(QStringLiteral("*.mp3;*.wav"));
    plain.start(t.root);
    // Seven matches: the linked name reaches Sub, which was already entered, so Sub's files are
    // not listed a second time.
    ASSERT_EQ(plain.fileCount(), 7);

    MediaSearch visited;
    Recorder visitedEvents;
    visitedEvents.attach(visited);
    visited.setPattern(QStringLiteral("*.mp3;*.wav"));
    QStringList paths;
    visited.setFileVisitor([&paths](const tn::medialib::FolderWalk::Listing& folder,
                                    const tn::medialib::FolderWalk::Entry& file) {
        EXPECT_FALSE(file.folder);
        // The folder's path and the entry's bytes name the file the results name.
        EXPECT_EQ(tn::filenames::encodeName(folder.path) + folder.name(file).toByteArray(),
                  tn::filenames::encodeName(folder.pathOf(file)));
        paths << folder.pathOf(file);
    });
    visited.start(t.root);
    // The visitor sees the same files in the same order, no results are built, and progress runs
    // as in the plain search.
    EXPECT_EQ(paths, plain.results());
    EXPECT_TRUE(visited.results().isEmpty());
    EXPECT_EQ(visitedEvents.progress, plainEvents.progress);
    // The file whose name is not UTF-8 is passed to the visitor too, under the same decoded path
    // the results would hold.
    EXPECT_TRUE(paths.contains(tn::filenames::decodeName(odd)));
}

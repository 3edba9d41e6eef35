// Virtual folders: names, entries and their positions.
#include "medialib/folders/VirtualFolders.h"

#include "medialib/folders/tests/FoldersFixture.h"

#include <gtest/gtest.h>

using tn::medialib::VirtualFolders;

namespace {

// Folder names at positions 1 .. folderCount(), joined by commas.
QString names(const VirtualFolders& v) {
    QStringList out;
    for (int i = 1; i <= v.folderCount(); ++i)
        out << v.folderName(i);
    return out.join(u',');
}

// The open folder's entries by position, joined by commas.
QString entries(const VirtualFolders& v) {
    QStringList out;
    for (int i = 1; i <= v.fileCount(); ++i)
        out << v.fileName(i);
    return out.join(u',');
}

struct Library : tn::test::OpenLibrary {
    // Inserts a FILES row at "/m/<name>" and returns its id.
    qint64 file(const QString& name) {
        return tn::test::sqliteOut(
                   db, QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES "
                                      "('/m/%1', '%1', 'x', 'MP3'); SELECT last_insert_rowid();")
                           .arg(name))
            .toLongLong();
    }
    // Each entry of the folder as "name@position", ordered by position and joined by "|".
    QString positions(qint64 folder) {
        return sql(
            QStringLiteral("SELECT F.FILENAME || '@' || V.FINDEX FROM VFFILES V JOIN FILES F ON F.ID = "
                           "V.FL_ID WHERE V.VF_ID = %1 ORDER BY V.FINDEX;")
                .arg(folder));
    }
};

} // namespace

TEST(VirtualFolders, OpenByNameCreatesAndOpens) {
    Library lib;
    VirtualFolders v;
    v.refresh();
    // Without the create flag a missing name returns 0 and leaves no folder open.
    EXPECT_EQ(v.openByName(QStringLiteral("Rock")), 0); // missing, not created
    EXPECT_EQ(v.openFolderID(), 0);
    // The name is trimmed before it is looked up or stored.
    const qint64 rock = v.openByName(QStringLiteral("  Rock "), true);
    EXPECT_GT(rock, 0);
    const qint64 blues = v.openByName(QStringLiteral("blues"), true);
    EXPECT_EQ(names(v), QStringLiteral("blues,Rock")); // by name, without regard to case
    EXPECT_EQ(v.openFolderID(), blues);
    EXPECT_EQ(v.openFolderName(), QStringLiteral("blues"));
    EXPECT_EQ(v.folderID(2), rock);
    EXPECT_EQ(v.folderName(0), QString());
    EXPECT_EQ(v.folderID(3), 0);

    // A blank name changes nothing; another spelling finds the same folder.
    EXPECT_EQ(v.openByName(QStringLiteral("   "), true), 0);
    EXPECT_EQ(v.openFolderID(), blues);
    EXPECT_EQ(v.openByName(QStringLiteral("ROCK")), rock);
    EXPECT_EQ(v.openFolderName(), QStringLiteral("Rock"));
    EXPECT_EQ(lib.sql(QStringLiteral("SELECT count(*) FROM VFOLDERS;")), QStringLiteral("2"));

    // An unknown id closes the open folder.
    EXPECT_FALSE(v.openByID(9999));
    EXPECT_EQ(v.openFolderID(), 0);
    EXPECT_TRUE(v.openByID(rock));
}

TEST(VirtualFolders, Rename) {
    Library lib;
    VirtualFolders v;
    EXPECT_FALSE(v.renameTo(QStringLiteral("x"))); // none open
    v.openByName(QStringLiteral("Jazz"), true);
    v.openByName(QStringLiteral("Rock"), true);
    struct Case {
        const char* name;
        bool result;
        const char* list;
    };
    // Each rename runs on "Rock", the folder opened last.
    const Case cases[] = {
        {"jazz", false, "Jazz,Rock"}, // another folder's name in other letters
        {"   ", false, "Jazz,Rock"},
        {"ROCK", true, "Jazz,ROCK"}, // its own name in other letters
        {" Punk ", true, "Jazz,Punk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v.renameTo(QString::fromUtf8(c.name)), c.result) << c.name;
        EXPECT_EQ(names(v), QString::fromUtf8(c.list)) << c.name;
    }
    EXPECT_EQ(v.openFolderName(), QStringLiteral("Punk"));
}

TEST(VirtualFolders, EntriesAndPositions) {
    Library lib;
    const qint64 a = lib.file(QStringLiteral("a.mp3")), b = lib.file(QStringLiteral("b.mp3")),
                 c = lib.file(QStringLiteral("c.mp3")), d = lib.file(QStringLiteral("d.mp3"));
    VirtualFolders v;
    const qint64 other = v.openByName(QStringLiteral("Other"), true);
    const qint64 list = v.openByName(QStringLiteral("List"), true);
    EXPECT_TRUE(v.addFile(a));
    EXPECT_TRUE(v.addFile(b));
    // Adding a file again succeeds, but the positions below show no second entry.
    EXPECT_TRUE(v.addFile(a)); // once only
    EXPECT_TRUE(v.addFile(c));
    EXPECT_EQ(lib.positions(list), QStringLiteral("a.mp3@1|b.mp3@2|c.mp3@3"));
    EXPECT_EQ(entries(v), QStringLiteral("a.mp3,b.mp3,c.mp3"));
    EXPECT_EQ(v.filePath(1), QStringLiteral("/m/a.mp3"));
    EXPECT_EQ(v.fileLibID(3), c);
    EXPECT_EQ(v.fileName(0), QString());
    EXPECT_EQ(v.fileName(4), QString());

    // Another folder: the open one is unchanged.
    EXPECT_TRUE(v.addFile(d, other));
    EXPECT_EQ(entries(v), QStringLiteral("a.mp3,b.mp3,c.mp3"));
    EXPECT_EQ(lib.positions(other), QStringLiteral("d.mp3@1"));
    // A folder id with no row fails.
    EXPECT_FALSE(v.addFile(d, 9999));

    struct Move {
        qint64 file;
        qint64 to;
        bool result;
        const char* after;
    };
    // The moves run in order; each failed move must leave the positions unchanged.
    const Move moves[] = {
        {c, 1, true, "c.mp3@1|b.mp3@2|a.mp3@3"},  // swaps with the entry at 1
        {c, 4, false, "c.mp3@1|b.mp3@2|a.mp3@3"}, // beyond the last position
        {c, 1, false, "c.mp3@1|b.mp3@2|a.mp3@3"}, // already there
        {d, 2, false, "c.mp3@1|b.mp3@2|a.mp3@3"}, // not in the folder
    };
    for (const Move& m : moves) {
        EXPECT_EQ(v.setFileIndex(m.file, m.to), m.result) << m.after;
        EXPECT_EQ(lib.positions(list), QString::fromUtf8(m.after));
    }

    // Removing leaves a gap that nobody closes; a new entry goes after the largest position.
    EXPECT_TRUE(v.deleteFiles(b));
    EXPECT_TRUE(v.addFile(d));
    EXPECT_EQ(lib.positions(list), QStringLiteral("c.mp3@1|a.mp3@3|d.mp3@4"));
    // Moving into the gap changes only the moved entry.
    EXPECT_TRUE(v.setFileIndex(d, 2));
    EXPECT_EQ(entries(v), QStringLiteral("c.mp3,d.mp3,a.mp3"));

    // An entry whose library row is gone is left out, and not counted.
    lib.sql(QStringLiteral("DELETE FROM FILES WHERE ID = %1;").arg(a));
    v.openByID(list);
    EXPECT_EQ(v.fileCount(), 2);
    EXPECT_EQ(entries(v), QStringLiteral("c.mp3,d.mp3"));

    // Clears every entry of the other folder by id, though "List" is the open folder.
    EXPECT_TRUE(v.deleteFiles(0, other));
    EXPECT_EQ(lib.positions(other), QString());
    v.deleteFolder();
    EXPECT_EQ(v.openFolderID(), 0);
    EXPECT_EQ(v.fileCount(), 0);
    EXPECT_EQ(names(v), QStringLiteral("Other"));
    // No entries remain: "Other" was emptied above, and deleting "List" took its own entries.
    EXPECT_EQ(lib.sql(QStringLiteral("SELECT count(*) FROM VFFILES;")), QStringLiteral("0"));
}

// The library tree: its text for a small library, its node keys against the stock sqlite3 tool on a larger
// one, and that the node queries list every file under exactly one album.
#include "desktop/main/LibraryTree.h"
#include "desktop/main/tests/DeskFixture.h"

#include <QRandomGenerator>
#include <QSet>

#include <set>

using tn::desktop::AlbumKey;
using tn::desktop::KeyFold;
using tn::desktop::KeyKind;
using tn::desktop::NodeQuery;

namespace {

struct LibraryTreeTest : ::testing::Test, tn::test::DeskFixture {};

// The ids a node's query lists.
QList<qint64> listed(tn::db::Database& db, const QString& key, const QString& tag, const QString& unknown) {
    const tn::desktop::ListQuery q = NodeQuery(key, tag, unknown);
    QList<qint64> ids;
    auto st = db.prepare(q.sql);
    EXPECT_TRUE(st.ok()) << qPrintable(q.sql);
    if (!st.ok())
        return ids;
    for (int i = 0; i < q.params.size(); ++i)
        st->bind(i + 1, q.params[i]);
    const int idColumn = st->columnIndex(u"ID");
    while (st->next())
        ids.append(st->int64(idColumn));
    return ids;
}

} // namespace

TEST_F(LibraryTreeTest, WholeTreeOfASmallLibrary) {
    // letter case and blanks around names share nodes; empty names show the blue placeholder; a name that is
    // the placeholder's own text joins it; quotes stay as they are
    row(QStringLiteral("Beatles"), QStringLiteral("Abbey Road"));
    row(QStringLiteral("beatles"), QStringLiteral("abbey road"));
    row(QStringLiteral(" Beatles  "), QStringLiteral("Let It Be"));
    row(QString(), QStringLiteral("Loose"));
    row(QString(), QString());
    row(QStringLiteral("Zappa"), QStringLiteral("   "));
    row(QStringLiteral("ABBA"), QStringLiteral("Gold"));
    row(QStringLiteral("O'Brien \"Q\""), QStringLiteral("X"));
    row(QStringLiteral("Unknown"), QStringLiteral("Y"));
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Rock', "
                                      "'select * from files where md_genreid=17')")).ok());
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Mine')")).ok());
    ASSERT_TRUE(start());
    EXPECT_EQ(form->TreeDump().toStdString(),
              "_lib [] Library {lib}\n"
              "  _art [ABBA] ABBA {f_close}\n"
              "    _alb [ABBA|Gold] Gold {f_close}\n"
              "  _art [Beatles] Beatles {f_close}\n"
              "    _alb [Beatles|Abbey Road] Abbey Road {f_close}\n"
              "    _alb [Beatles|Let It Be] Let It Be {f_close}\n"
              "  _art [O'Brien \"Q\"] O'Brien \"Q\" {f_close}\n"
              "    _alb [O'Brien \"Q\"|X] X {f_close}\n"
              "  _art [Unknown] Unknown {f_close} blue\n"
              "    _alb [Unknown|Unknown] Unknown {f_close} blue\n"
              "    _alb [Unknown|Loose] Loose {f_close}\n"
              "    _alb [Unknown|Y] Y {f_close}\n"
              "  _art [Zappa] Zappa {f_close}\n"
              "    _alb [Zappa|Unknown] Unknown {f_close} blue\n"
              "_fil [] Filters {f_filter}\n"
              "  _flt [0] PlayCount Top-20 {filter}\n"
              "  _flt [1] Rock {filter}\n"
              "_rat [] Rating {f_rating}\n"
              "  _rte [5] Very High {rate_5}\n"
              "  _rte [4] High {rate_4}\n"
              "  _rte [3] Average {rate_3}\n"
              "  _rte [2] Low {rate_2}\n"
              "  _rte [1] Very Low {rate_1}\n"
              "  _rte [0] Not Rated {rate_0}\n"
              "_mfr [] My Virtual Folders {myf_close}\n"
              "  _mvf [1] Mine {myf_close}\n");

    // the nodes' queries: case and blanks do not split a name, and quotes are bound, not pasted
    const QString unknown = form->treeTexts().unknown;
    const struct {
        QString key;
        int count;
    } cases[] = {
        {QStringLiteral("_artBeatles"), 3},
        {AlbumKey(QStringLiteral("Beatles"), QStringLiteral("Abbey Road")), 2},
        {AlbumKey(QStringLiteral("O'Brien \"Q\""), QStringLiteral("X")), 1},
        {QStringLiteral("_artUnknown"), 3},
        {AlbumKey(QStringLiteral("Unknown"), QStringLiteral("Unknown")), 1},
        {AlbumKey(QStringLiteral("Zappa"), QStringLiteral("Unknown")), 1},
        {QStringLiteral("_rte0"), 9},
        {QStringLiteral("_mvf1"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed(db, c.key, {}, unknown).size(), c.count) << qPrintable(c.key);
}

// A larger library of names in mixed case and blanks: the artist and album nodes are the distinct folded,
// trimmed names the stock tool finds, and every file is listed by exactly one album node.
TEST_F(LibraryTreeTest, KeysMatchTheStockToolAndAlbumsCoverEveryFile) {
    QRandomGenerator rng(31);
    const QStringList artists{QStringLiteral("Miles"), QStringLiteral("miles "), QStringLiteral("Nina"),
                              QStringLiteral("NINA"),  QStringLiteral(""),       QStringLiteral("  "),
                              QStringLiteral("Éva"),   QStringLiteral("a'b"),    QStringLiteral("Zz Top")};
    const QStringList albums{QStringLiteral("One"), QStringLiteral("one"), QStringLiteral(" Two"),
                             QStringLiteral(""),    QStringLiteral("Été"), QStringLiteral("x\"y")};
    auto tx = db.begin();
    for (int i = 0; i < 2000; ++i)
        row(artists[rng.bounded(int(artists.size()))], albums[rng.bounded(int(albums.size()))]);
    ASSERT_FALSE(tx->commit().isError());
    ASSERT_TRUE(start());

    const QString unknown = form->treeTexts().unknown;
    // the stock tool's view: trim, then ASCII lower case (its lower() without extensions), empty as the placeholder
    const QString fold = QStringLiteral("ifnull(nullif(lower(trim(ifnull(%1,''))),''),'%2')");
    const QString expected = tn::test::sqlite3(
        dbPath, QStringLiteral("SELECT DISTINCT %1 || '|' || %2 FROM FILES ORDER BY 1")
                    .arg(fold.arg(QStringLiteral("MD_ARTIST"), KeyFold(unknown)),
                         fold.arg(QStringLiteral("MD_ALBUM"), KeyFold(unknown))));
    std::set<QString> fromTool;
    for (const QString& line : expected.split(u'\n', Qt::SkipEmptyParts))
        fromTool.insert(line);
    std::set<QString> fromTree;
    QSet<qint64> seen;
    int files = 0;
    QTreeWidgetItem* lib = node(QStringLiteral("_lib"));
    ASSERT_NE(lib, nullptr);
    for (int a = 0; a < lib->childCount(); ++a) {
        QTreeWidgetItem* artist = lib->child(a);
        for (int b = 0; b < artist->childCount(); ++b) {
            const QString key = tn::desktop::mainForm::nodeKey(artist->child(b));
            QString ar, al;
            tn::desktop::SplitAlbumKey(key, &ar, &al);
            fromTree.insert(KeyFold(ar) + u'|' + KeyFold(al));
            for (qint64 id : listed(db, key, {}, unknown)) {
                EXPECT_FALSE(seen.contains(id)) << id;
                seen.insert(id);
                ++files;
            }
        }
    }
    EXPECT_EQ(fromTree, fromTool);
    EXPECT_EQ(files, 2000);
}

// Sections follow their settings, and a view toggle removes or brings back only its own branch.
TEST_F(LibraryTreeTest, SectionsFollowTheViewMenu) {
    row(QStringLiteral("A"), QStringLiteral("B"));
    ASSERT_TRUE(start());
    const auto tops = [this] {
        QStringList keys;
        for (int i = 0; i < form->tv1()->topLevelItemCount(); ++i)
            keys << tn::desktop::mainForm::nodeKey(form->tv1()->topLevelItem(i));
        return keys.join(u',');
    };
    EXPECT_EQ(tops(), QStringLiteral("_lib,_fil,_rat,_mfr"));
    form->smView_Click(tn::desktop::ViewMenu::Filters);
    EXPECT_EQ(tops(), QStringLiteral("_lib,_rat,_mfr"));
    form->smView_Click(tn::desktop::ViewMenu::Rating);
    EXPECT_EQ(tops(), QStringLiteral("_lib,_mfr"));
    form->smView_Click(tn::desktop::ViewMenu::Filters);
    EXPECT_EQ(tops(), QStringLiteral("_lib,_fil,_mfr"));
    EXPECT_FALSE(tn::desktop::appSettings().ShowRatings);
    form->smView_Click(tn::desktop::ViewMenu::Library); // the library stays
    EXPECT_EQ(tops(), QStringLiteral("_lib,_fil,_mfr"));
}

// The file list: its model under Qt's model checker, the shown texts, the node and search queries checked
// against the stock sqlite3 tool (hostile search texts included), sorting by header, and the list's events
// in the main window.
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListQuery.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/tests/DeskFixture.h"
#include "microplayer/uPlayer.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <algorithm>

using tn::desktop::FileListModel;
using tn::desktop::ListQuery;

namespace {

struct FileListTest : ::testing::Test, tn::test::DeskFixture {
    // A row with every listed column given.
    qint64 file(const QString& path, const QString& artist, const QString& title, const QString& year = {},
                const QString& genre = {}, const QString& track = {}, qint64 size = 1000, double duration = 0) {
        EXPECT_TRUE(db.run(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, "
                                          "MD_ALBUM, MD_TITLE, MD_YEAR, MD_GENREDESC, MD_TRACK, SIZE, DURATION, "
                                          "BITRATE, FREQUENCY) VALUES (?1, ?2, ?2, 'MP3', ?3, 'Album', ?4, ?5, ?6, "
                                          "?7, ?8, ?9, 128000, 44100)"),
                           path, QFileInfo(path).fileName(), artist, title, year, genre, track, size, duration)
                        .ok())
            << qPrintable(path);
        return db.lastInsertId();
    }
    QList<qint64> listed() const {
        QList<qint64> ids;
        for (int r = 0; r < form->fileListModel()->rowCount(); ++r)
            ids.append(form->fileListModel()->id(r));
        return ids;
    }
    static QList<qint64> sorted(QList<qint64> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    QList<qint64> oracle(const QString& sql) {
        QList<qint64> ids;
        for (const QString& line : tn::test::sqlite3(dbPath, sql).split(u'\n', Qt::SkipEmptyParts))
            ids.append(line.toLongLong());
        return ids;
    }
    void selectRows(const QList<int>& rows) {
        QItemSelectionModel* sel = form->llist()->selectionModel();
        sel->clear();
        for (int r : rows)
            sel->select(form->fileListModel()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!rows.isEmpty())
            sel->setCurrentIndex(form->fileListModel()->index(rows.last(), 0), QItemSelectionModel::NoUpdate);
    }
    void showAllColumns() {
        for (int n = 1; n <= 12; ++n)
            tn::desktop::appSettings().ListColumns[size_t(n)].Show = true;
        form->SetupListColumns();
    }
};

} // namespace

// The model checker watches fills, sorts, column changes and clears; the texts follow the column rules.
TEST_F(FileListTest, ModelPassesTheCheckerAndShowsTheColumnsTexts) {
    const qint64 a = file(QStringLiteral("/music/jazz/a.mp3"), QStringLiteral("  Ella "), QStringLiteral(" Moon "),
                          QStringLiteral("1961"), QStringLiteral("Jazz"), QStringLiteral("5"), 3 * 1024 * 1024, 185);
    file(QStringLiteral("/music/b.mp3"), QStringLiteral("Zed"), QStringLiteral("Alpha"), {}, {}, QStringLiteral("12"),
         900 * 1024, 59);
    file(QStringLiteral("/music/c.mp3"), QStringLiteral("mid"), QStringLiteral("beta"), {}, {}, QStringLiteral("1/12"),
         10, 3600);
    file(QStringLiteral("nofolder.mp3"), QString(), QString(), {}, {}, QString(), 0, 0);
    ASSERT_TRUE(db.run(QStringLiteral("UPDATE FILES SET MD_TITLE = NULL, MD_TRACK = NULL WHERE FULLPATH = 'nofolder.mp3'")).ok());

    FileListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QList<int> all;
    QStringList captions;
    for (int n = 1; n <= 12; ++n)
        all << n, captions << QStringLiteral("C%1").arg(n);
    model.setColumns(all, captions);
    const auto fill = [&](const QString& sql) {
        auto st = db.prepare(sql);
        EXPECT_TRUE(st.ok());
        return model.fill(*st);
    };
    // A virtual folder's entry whose file is gone arrives with a NULL ID: no row, no size.
    const FileListModel::Outcome out = fill(QStringLiteral(
        "SELECT ID, FULLPATH, FILENAME, TYPE, SIZE, DURATION, BITRATE, FREQUENCY, MD_TRACK, MD_TITLE, MD_ARTIST, "
        "MD_YEAR, MD_GENREDESC FROM FILES UNION ALL SELECT NULL, '/gone.mp3', 'gone.mp3', 'MP3', 999999, 0, 0, 0, "
        "'', '', '', '', '' ORDER BY 1"));
    ASSERT_TRUE(out.ok) << qPrintable(out.error);
    EXPECT_EQ(out.rows, 4);
    EXPECT_EQ(out.totalSize, 3 * 1024 * 1024 + 900 * 1024 + 10);
    EXPECT_EQ(model.key(0), QStringLiteral("k%1").arg(a));
    EXPECT_EQ(model.data(model.index(0, 0), FileListModel::PathRole).toString(), QStringLiteral("/music/jazz/a.mp3"));
    EXPECT_EQ(model.type(0), QStringLiteral("mp3"));

    struct Case {
        int row, column;
        const char* shown;
    } cases[] = {
        {0, 1, "a.mp3"},  {0, 2, "  5"},       {1, 2, " 12"},          {2, 2, "1/12"},       {3, 2, "   "},
        {0, 3, "Moon"},   {3, 3, ""},          {0, 4, "00:03:05"},     {2, 4, "01:00:00"},   {0, 5, "Ella"},
        {3, 5, ""},       {0, 7, "1961"},      {0, 8, "Jazz"},         {0, 10, "128 Kbps"},  {0, 11, "44.10 KHz"},
        {0, 12, "/music/jazz/"}, {3, 12, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.data(model.index(c.row, c.column - 1)).toString(), QString::fromUtf8(c.shown))
            << "row " << c.row << " column " << c.column;
    EXPECT_EQ(model.data(model.index(0, 8), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_EQ(model.data(model.index(0, 3), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);

    // Sorting by a text column ignores letter case; amounts sort as amounts; the order survives a fill.
    const auto column = [&](int number) {
        QStringList texts;
        for (int r = 0; r < model.rowCount(); ++r)
            texts << model.text(r, number);
        return texts;
    };
    QPersistentModelIndex kept(model.index(1, 0));
    const QString keptName = kept.data().toString();
    model.columnClick(4); // artist
    EXPECT_EQ(column(5), (QStringList{QString(), QStringLiteral("Ella"), QStringLiteral("mid"), QStringLiteral("Zed")}));
    EXPECT_EQ(kept.data().toString(), keptName);
    EXPECT_EQ(model.sortIcon(4), QStringLiteral("down"));
    model.columnClick(8); // size: 900 KB before 3 MB, though "3.00 MB" < "900.00 KB" as text
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("nofolder.mp3"), QStringLiteral("c.mp3"), QStringLiteral("b.mp3"),
                                      QStringLiteral("a.mp3")}));
    model.columnClick(8);
    EXPECT_EQ(model.sortIcon(8), QStringLiteral("up"));
    EXPECT_EQ(column(1).first(), QStringLiteral("a.mp3"));
    fill(QStringLiteral("SELECT * FROM FILES ORDER BY ID"));
    EXPECT_EQ(column(1).first(), QStringLiteral("a.mp3"));

    // New columns take the icon away and keep the sorting; a clear and a failed fill leave no rows.
    model.setColumns({1, 3}, {QStringLiteral("Name"), QStringLiteral("Title")});
    EXPECT_EQ(model.iconSection(), -1);
    EXPECT_TRUE(model.isSorted());
    EXPECT_EQ(model.columnCount(), 2);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    fill(QStringLiteral("SELECT * FROM FILES"));
    EXPECT_EQ(model.rowCount(), 4);
    auto bad = db.prepare(QStringLiteral("SELECT ID, FULLPATH, abs(-9223372036854775807 - ID) FROM FILES"));
    ASSERT_TRUE(bad.ok());
    const FileListModel::Outcome failed = model.fill(*bad);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_EQ(model.rowCount(), 0);

    // A drag carries the ids and the files.
    fill(QStringLiteral("SELECT * FROM FILES ORDER BY ID"));
    std::unique_ptr<QMimeData> mime(model.mimeData({model.index(1, 0), model.index(0, 1), model.index(0, 0)}));
    EXPECT_EQ(mime->data(QString::fromLatin1(FileListModel::IdsMimeType)),
              QStringLiteral("%1\n%2\n").arg(model.id(0)).arg(model.id(1)).toUtf8());
    ASSERT_EQ(mime->urls().size(), 2);
    EXPECT_EQ(mime->urls()[0].toLocalFile(), model.path(0));
}

// Node and search queries list exactly what the stock sqlite3 tool finds with its own condition; search
// texts with quotes, "%", "_" and "\" match only themselves.
TEST_F(FileListTest, QueriesListWhatSqliteFinds) {
    file(QStringLiteral("/m/blue moon.mp3"), QStringLiteral("Ella"), QStringLiteral("Blue Moon"), QStringLiteral("1961"),
         QStringLiteral("Jazz"));
    file(QStringLiteral("/m/moon blue.mp3"), QStringLiteral("Ella"), QStringLiteral("Moon Blue"));
    file(QStringLiteral("/m/obrien.mp3"), QStringLiteral("O'Brien"), QStringLiteral("Irish"));
    file(QStringLiteral("/m/hundred.mp3"), QStringLiteral("X"), QStringLiteral("100% Pure"), QStringLiteral("1999"));
    file(QStringLiteral("/m/thousand.mp3"), QStringLiteral("X"), QStringLiteral("1000 Pure"));
    file(QStringLiteral("/m/a_b.mp3"), QStringLiteral("Y"), QStringLiteral("one"));
    file(QStringLiteral("/m/axb.mp3"), QStringLiteral("Y"), QStringLiteral("two"));
    file(QStringLiteral("/m/back\\slash.mp3"), QStringLiteral("Y"), QStringLiteral("three"));
    file(QStringLiteral("/m/hi.mp3"), QStringLiteral("Z"), QStringLiteral("Say \"Hi\""));
    file(QStringLiteral("/m/party.mp3"), QStringLiteral("Z"), QStringLiteral("Party"), QStringLiteral("1999"));
    file(QStringLiteral("/m/1999 live.mp3"), QStringLiteral("Prince"), QStringLiteral("Live"), QStringLiteral("1982"));
    ASSERT_TRUE(db.run(QStringLiteral("UPDATE FILES SET RATING = 3 WHERE MD_ARTIST = 'Y'")).ok());
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Trip')")).ok());
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) VALUES (1, 9, 1), (1, 2, 2), (1, 5, 3)")).ok());
    ASSERT_TRUE(start());

    // The oracle's search: GLOB on lower-cased fields, blanks as "*" (none of the texts holds a GLOB sign).
    const auto searchOracle = [](const QString& text, bool number) -> QString {
        QString glob = text.toLower();
        glob.replace(u' ', u'*').replace(u'\'', QStringLiteral("''"));
        QString cond;
        for (const char* col : {"filename", "md_artist", "md_album", "md_title", "md_genredesc"})
            cond += QStringLiteral("lower(%1) GLOB '*%2*' OR ").arg(QString::fromLatin1(col), glob);
        if (number)
            cond += QStringLiteral("md_year = '%1' OR ").arg(QString(text).replace(u'\'', QStringLiteral("''")));
        return QStringLiteral("SELECT ID FROM FILES WHERE ") + cond + QStringLiteral("0 ORDER BY ID;");
    };
    struct Search {
        const char* text;
        bool number;
        int expected; // files found
    } searches[] = {
        {"blue moon", false, 1}, {"BLUE MOON", false, 1}, {"O'Brien", false, 1}, {"100%", false, 1},
        {"a_b", false, 1},       {"k\\s", false, 1},      {"\"Hi\"", false, 1}, {"1999", true, 3},
        {"1999 live", false, 1}, {"'; DROP TABLE files; --", false, 0},        {"%", false, 1},
        {"_", false, 1},
    };
    for (const Search& s : searches) {
        const QString text = QString::fromUtf8(s.text);
        form->FillFileList({u'?' + text, {}, tn::desktop::LK_SEARCH});
        const QList<qint64> want = oracle(searchOracle(text, s.number));
        EXPECT_EQ(sorted(listed()), want) << s.text;
        EXPECT_EQ(want.size(), s.expected) << s.text;
        EXPECT_EQ(form->lastQuery().sql, u'?' + text);
    }
    EXPECT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("11"));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));

    // Nodes list in their query's order.
    struct NodeCase {
        const char* key;
        const char* oracle;
        int kind;
    } nodes[] = {
        {"_artElla", "SELECT ID FROM FILES WHERE MD_ARTIST = 'Ella' ORDER BY FILENAME;", 1},
        {"_artO'Brien", "SELECT ID FROM FILES WHERE MD_ARTIST = 'O''Brien' ORDER BY FILENAME;", 1},
        {"_rte3", "SELECT ID FROM FILES WHERE RATING = 3;", 3},
        {"_mvf1", "SELECT FL_ID FROM VFFILES WHERE VF_ID = 1 ORDER BY FINDEX;", 4},
        {"_flt0", "SELECT ID FROM FILES WHERE 0;", 2},
    };
    for (const NodeCase& n : nodes) {
        select(QString::fromUtf8(n.key));
        EXPECT_EQ(listed(), oracle(QString::fromUtf8(n.oracle))) << n.key;
        EXPECT_EQ(form->listKind(), n.kind) << n.key;
    }
    EXPECT_EQ(form->listVFolderID(), 1);
}

// The window's list: fills and their status, the kind and last query, the search box, sorting by header,
// play, keys, the popup request and selections.
TEST_F(FileListTest, WindowFillsSearchesSortsAndPlays) {
    // The first file exists, so the micro player takes it.
    const QString onePath = emptyFile(QStringLiteral("m/one.mp3"));
    const qint64 one = file(onePath, QStringLiteral("Band"), QStringLiteral("Zulu"), {}, {}, {}, 2048);
    const qint64 two = file(QStringLiteral("/m/two.mp3"), QStringLiteral("Band"), QStringLiteral("alpha"), {}, {}, {}, 2048);
    file(QStringLiteral("/m/three.mp3"), QStringLiteral("Other"), QStringLiteral("Mike"));
    ASSERT_TRUE(db.run(QStringLiteral("UPDATE FILES SET PLAYCOUNT = 7 WHERE ID = ?1"), one).ok());
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Trip'), ('Empty')")).ok());
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) VALUES (1, ?1, 1)"), two).ok());
    ASSERT_TRUE(start());
    tn::desktop::mainForm& f = *form;

    // Before any fill "$LastQuery$" shows nothing.
    f.FillFileList({QStringLiteral("$LastQuery$"), {}, tn::desktop::LK_NONE});
    EXPECT_EQ(f.fileListModel()->rowCount(), 0);
    EXPECT_EQ(f.statusText(5), QStringLiteral("No files"));
    EXPECT_EQ(f.statusText(4), QString());

    select(QStringLiteral("_artBand"));
    EXPECT_EQ(f.statusText(5), QStringLiteral("2 files"));
    EXPECT_EQ(f.statusText(4), QStringLiteral("4 KB"));
    select(QStringLiteral("_mvf1"));
    EXPECT_EQ(f.statusText(5), QStringLiteral("1 file"));
    EXPECT_EQ(f.listVFolderID(), 1);
    select(QStringLiteral("_mvf2")); // no rows: the folder id stays
    EXPECT_EQ(f.listVFolderID(), 1);
    EXPECT_EQ(f.listKind(), tn::desktop::LK_VFOLDER);
    f.FillFileList({QStringLiteral("select * from files"), {}, tn::desktop::LK_NONE});
    EXPECT_EQ(f.listKind(), tn::desktop::LK_VFOLDER);
    f.FillFileList({}); // empties the list and keeps the last query
    EXPECT_EQ(f.fileListModel()->rowCount(), 0);
    EXPECT_EQ(f.lastQuery().sql, QStringLiteral("select * from files"));

    // The search box: at least three characters after trimming; F5 repeats the search.
    f.sText()->setText(QStringLiteral("  ab  "));
    f.sBut_Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Search|Type at least three letters to search for."));
    f.sText()->setText(QStringLiteral("  band "));
    f.sBut_Click();
    EXPECT_EQ(sorted(listed()), (QList<qint64>{one, two}));
    EXPECT_EQ(f.statusText(3), QStringLiteral("Search: band"));
    EXPECT_EQ(f.lastQuery().sql, QStringLiteral("?band"));
    EXPECT_EQ(f.listKind(), tn::desktop::LK_SEARCH);
    EXPECT_EQ(f.sText()->selectedText(), QStringLiteral("  band "));
    f.llist_KeyUp(Qt::Key_F5);
    EXPECT_EQ(sorted(listed()), (QList<qint64>{one, two}));
    EXPECT_EQ(f.lastQuery().sql, QStringLiteral("?band"));

    // Header clicks: a new header keeps the direction last used, the same one reverses it.
    showAllColumns();
    const auto titles = [&] {
        QStringList t;
        for (int r = 0; r < f.fileListModel()->rowCount(); ++r)
            t << f.fileListModel()->text(r, tn::desktop::FLC_TITLE);
        return t;
    };
    f.llist()->header()->sectionClicked(2); // title
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("alpha"), QStringLiteral("Zulu")}));
    EXPECT_EQ(f.fileListModel()->sortIcon(2), QStringLiteral("down"));
    f.llist_ColumnClick(2);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Zulu"), QStringLiteral("alpha")}));
    EXPECT_EQ(f.fileListModel()->sortIcon(2), QStringLiteral("up"));
    f.llist_ColumnClick(0);
    EXPECT_EQ(f.fileListModel()->sortIcon(2), QString());
    EXPECT_EQ(f.fileListModel()->sortIcon(0), QStringLiteral("up"));
    EXPECT_EQ(f.fileListModel()->sortOrder(), Qt::DescendingOrder);
    f.llist_KeyUp(Qt::Key_F5); // a fill keeps the sorting
    EXPECT_EQ(f.fileListModel()->text(0, 1), QStringLiteral("two.mp3"));
    EXPECT_EQ(f.fileListModel()->id(1), one);

    // Play: nothing without a selection; with several the focused one plays, counts, and the list stays.
    QStringList opened;
    f.setOpenFileHandler([&](const QString& path) {
        opened << path;
        return false; // the program could not open it: the play still counts
    });
    tn::desktop::appSettings().MPDefaultPlayer = false;
    f.llist()->selectionModel()->clear();
    f.llist_DblClick();
    EXPECT_TRUE(opened.isEmpty());
    const int fills = f.fileListFills();
    const int oneRow = f.fileListModel()->id(0) == one ? 0 : 1;
    selectRows({1 - oneRow, oneRow});
    EXPECT_TRUE(f.HasMultipleSelection());
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    f.llist_DblClick();
    EXPECT_EQ(opened, QStringList{onePath});
    EXPECT_EQ(column("SELECT PLAYCOUNT FROM FILES WHERE ID = 1"), QStringLiteral("8"));
    EXPECT_GE(QDateTime::fromString(column("SELECT LASTPLAY FROM FILES WHERE ID = 1"), QStringLiteral("yyyy-MM-dd HH:mm:ss")),
              before);
    EXPECT_EQ(f.fileListFills(), fills);
    tn::desktop::appSettings().MPDefaultPlayer = true;
    f.MicroPlayer()->hide();
    f.llist()->playRequested();
    EXPECT_FALSE(f.MicroPlayer()->isHidden());
    EXPECT_EQ(f.MicroPlayer()->playlist()->topLevelItemCount(), 1);
    EXPECT_EQ(column("SELECT PLAYCOUNT FROM FILES WHERE ID = 1"), QStringLiteral("9"));

    // Keys and the popup: Delete asks for the Delete action only when the list has items; the popup only
    // with a selection.
    QSignalSpy actions(&f, &tn::desktop::mainForm::listActionRequested);
    QSignalSpy popups(&f, &tn::desktop::mainForm::listContextMenuRequested);
    f.llist()->selectionModel()->clear();
    f.llist_KeyUp(Qt::Key_Delete);
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0][0].toInt(), 7);
    f.llist()->rightClicked(QPoint(5, 5));
    EXPECT_EQ(popups.size(), 0);
    selectRows({0});
    EXPECT_FALSE(f.HasMultipleSelection());
    f.llist()->rightClicked(QPoint(5, 5));
    EXPECT_EQ(popups.size(), 1);
    EXPECT_EQ(f.selectedIds(), QList<qint64>{f.fileListModel()->id(0)});
    EXPECT_EQ(f.selectedPaths(), QStringList{f.fileListModel()->path(0)});

    // Select all and invert: invert twice gives the selection back.
    f.smList_Click(tn::desktop::ListMenu::InvertSelection);
    EXPECT_EQ(f.selectedRows(), QList<int>{1});
    f.smList_Click(tn::desktop::ListMenu::InvertSelection);
    EXPECT_EQ(f.selectedRows(), QList<int>{0});
    f.smList_Click(tn::desktop::ListMenu::SelectAll);
    EXPECT_EQ(f.selectedRows(), (QList<int>{0, 1}));
    f.FillFileList({});
    f.llist_KeyUp(Qt::Key_Delete);
    EXPECT_EQ(actions.size(), 1);
    f.smList_Click(tn::desktop::ListMenu::SelectAll);
    EXPECT_TRUE(f.selectedRows().isEmpty());

    // The converter gets the selected files' long paths; a changed library rebuilds the tree.
    QStringList converted;
    f.setConverter([&](QWidget*, const QStringList& files) {
        converted = files;
        return true;
    });
    const int builds = f.treeBuilds();
    f.FillFileList({QStringLiteral("select * from files where id in (?1, ?2) order by id"), {one, two},
                    tn::desktop::LK_LIBRARY});
    selectRows({0, 1});
    f.mConvert_Click();
    // the list is still sorted by name, downwards
    EXPECT_EQ(converted, (QStringList{QStringLiteral("/m/two.mp3"), onePath}));
    EXPECT_EQ(f.treeBuilds(), builds + 1);
}

// A query the database refuses empties the list with a message; a fill asked for while one runs (here from
// the message box) waits for it, and queued requests coalesce into one fill.
TEST_F(FileListTest, RefusedQueriesAndFillsAskedForDuringAFill) {
    const qint64 one = file(QStringLiteral("/m/one.mp3"), QStringLiteral("Band"), QStringLiteral("One"));
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Broken', 'select * from nothing')")).ok());
    ASSERT_TRUE(start());
    tn::desktop::mainForm& f = *form;
    select(QStringLiteral("_artBand"));
    ASSERT_EQ(listed(), QList<qint64>{one});

    // The message box of a refused query runs events; a click that asks for a fill then waits for the
    // refused fill to end and runs after it.
    int fillsInMessage = -1;
    onMessage = [&] {
        fillsInMessage = f.fileListFills();
        f.FillFileList({QStringLiteral("select * from files where id = ?1"), {one}, tn::desktop::LK_LIBRARY});
        EXPECT_EQ(f.fileListFills(), fillsInMessage); // not run yet
        onMessage = nullptr;
    };
    select(QStringLiteral("_flt1"));
    EXPECT_EQ(f.fileListFills(), fillsInMessage + 1);
    EXPECT_EQ(listed(), QList<qint64>{one});
    EXPECT_EQ(f.listKind(), tn::desktop::LK_LIBRARY);

    messages.clear();
    select(QStringLiteral("_flt1"));
    EXPECT_EQ(f.fileListModel()->rowCount(), 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("nothing"))) << qPrintable(messages[0]);
    EXPECT_EQ(f.statusText(5), QStringLiteral("No files"));
    // the refused query is not kept: F5 shows the last query that worked
    f.llist_KeyUp(Qt::Key_F5);
    EXPECT_EQ(listed(), QList<qint64>{one});

    const int fills = f.fileListFills();
    for (int i = 0; i < 3; ++i)
        f.requestFileList({QStringLiteral("select * from files where id = ?1"), {one + i}, tn::desktop::LK_LIBRARY});
    EXPECT_EQ(f.fileListFills(), fills);
    QSignalSpy filled(&f, &tn::desktop::mainForm::fileListFilled);
    ASSERT_TRUE(filled.wait(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.fileListFills(), fills + 1);
    EXPECT_EQ(f.lastQuery().params.value(0).toLongLong(), one + 2);
}

TEST_F(FileListTest, SavedFiltersThatWouldMakeHugeValuesOrHoldANulListNothing) {
    const qint64 one = file(QStringLiteral("/m/one.mp3"), QStringLiteral("Band"), QStringLiteral("One"));
    const qint64 two = file(QStringLiteral("/m/two.mp3"), QStringLiteral("Other"), QStringLiteral("Two"));
    const struct {
        QString sql;
        const char* reason; // nullptr: the filter lists its files
    } filters[] = {
        {QStringLiteral("select * from files"), nullptr},
        {QStringLiteral("select * from files where length(randomblob(200000000)) > 0"), "randomblob"},
        {QStringLiteral("select * from files where length(printf('%.*c', 300000000, 'x')) > 0"), "printf"},
        {QStringLiteral("select * from files where length(hex(zeroblob(200000000))) > 0"), "zeroblob"},
        {QStringLiteral("with recursive r(x, n) as (select 'ab', 0 union all select x || x, n + 1 from r "
                        "where n < 26) select files.* from files, r where n = 26"),
         "1048576 bytes"},
        // What SQLite would run is the text before the NUL: every file.
        {QStringLiteral("select * from files") + QChar(u'\0') + QStringLiteral(" where md_artist = 'Band'"), "NUL"},
    };
    QStringList ids;
    for (const auto& f : filters) {
        ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?1, ?2)"),
                           QStringLiteral("Filter %1").arg(ids.size()), f.sql)
                        .ok());
        ids << QString::number(db.lastInsertId());
    }
    ASSERT_EQ(tn::test::sqlite3(dbPath, QStringLiteral("SELECT instr(QSQL, char(0)) > 0 FROM MFILTERS WHERE ID = %1")
                                            .arg(ids.last()))
                  .trimmed(),
              QStringLiteral("1")); // stored whole
    ASSERT_TRUE(start());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTreeWidget* tree = form->tv1();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        QTreeWidgetItem* n = node(QStringLiteral("_flt") + ids[i]);
        ASSERT_NE(n, nullptr) << i;
        for (QTreeWidgetItem* p = n->parent(); p != nullptr; p = p->parent())
            p->setExpanded(true);
        tree->scrollToItem(n);
        messages.clear();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(n).center());
        ASSERT_EQ(tree->currentItem(), n) << i;
        if (filters[i].reason == nullptr) {
            EXPECT_EQ(sorted(listed()), (QList<qint64>{one, two}));
            EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
            continue;
        }
        EXPECT_EQ(listed(), QList<qint64>{}) << i;
        ASSERT_EQ(messages.size(), 1) << i;
        EXPECT_TRUE(messages[0].contains(QLatin1String(filters[i].reason), Qt::CaseInsensitive))
            << qPrintable(messages[0]);
    }
}

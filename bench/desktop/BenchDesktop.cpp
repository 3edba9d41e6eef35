// Benchmark: the desktop on a generated library: from creating the main window to its first paint, and the
// full library-tree build, against the same queries run bare on the SQLite C API (prepared, stepped, every
// column read), taking turns in the same run. Then the file list: filling it for one artist of about 2,000
// files and for all files (up to its first paint), sorting all files by the title column, and a two-word
// search, each against its query run bare on one open connection (the sort against the same query with
// ORDER BY).
// Usage: bench_desktop [rows (100000)] [rounds (7)]
// Prints each side's median and the ratio. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise; build without sanitizers for figures.
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListQuery.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/ProgramPaths.h"
#include "platform/db/Database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void fill(const QString& path, int rows) {
    auto db = tn::db::Database::open(path);
    if (!db.ok()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    auto tx = db->begin();
    auto st = db->prepare(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, "
                                         "MD_ALBUM, RATING, MD_TITLE, MD_TRACK, DURATION, SIZE, BITRATE, FREQUENCY) "
                                         "VALUES (?1, ?2, ?2, 'MP3', ?3, ?4, ?5, ?6, ?7, ?8, ?9, 192000, 44100)"));
    for (int i = 0; i < rows; ++i) {
        // 20 files an album, about eight albums an artist (the first artist has 2,000 files); some names in
        // other letter case or blank
        const int artist = i < 2000 ? 0 : i / 160, album = i / 20;
        QString a = QStringLiteral("Artist %1").arg(artist);
        if (i % 97 == 0)
            a = a.toUpper();
        if (i % 1009 == 0)
            a.clear();
        const QString name = QStringLiteral("%1 song.mp3").arg(i);
        st->bind(1, QStringLiteral("/music/%1/%2").arg(album).arg(name))
            .bind(2, name)
            .bind(3, a)
            .bind(4, i % 501 == 0 ? QString() : QStringLiteral("Album %1").arg(album))
            .bind(5, i % 6)
            .bind(6, QStringLiteral("Title %1 of album %2").arg((i * 7919) % rows).arg(album))
            .bind(7, QString::number(i % 20 + 1))
            .bind(8, 120 + i % 300)
            .bind(9, 3000000 + (i * 7717) % 5000000);
        if (st->exec().isError()) {
            std::fprintf(stderr, "insert failed\n");
            std::exit(1);
        }
    }
    for (int f = 0; f < 20; ++f)
        (void)db->run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT) VALUES (?1)"), QStringLiteral("Filter %1").arg(f));
    for (int f = 0; f < 20; ++f)
        (void)db->run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES (?1)"), QStringLiteral("Folder %1").arg(f));
    (void)tx->commit();
}

// The tree's queries, bare.
qint64 bareTreeQueries(const QString& path) {
    QElapsedTimer t;
    t.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const char* queries[] = {
        "SELECT min(MD_ARTIST COLLATE BINARY), min(MD_ALBUM COLLATE BINARY) FROM FILES GROUP BY MD_ARTIST, MD_ALBUM",
        "SELECT ID, DESCRIPT, QSQL FROM MFILTERS ORDER BY DESCRIPT",
        "SELECT ID, DESCRIPT FROM VFOLDERS ORDER BY DESCRIPT COLLATE NOCASE"};
    size_t bytes = 0;
    for (const char* q : queries) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, q, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                bytes += sqlite3_column_bytes(st, c) + (sqlite3_column_text(st, c) ? 1 : 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    if (bytes == 0)
        std::fprintf(stderr, "the bare queries read nothing\n");
    return t.nsecsElapsed();
}

// One query bare on an open connection: prepared, bound, stepped, every column read.
qint64 bareQuery(sqlite3* db, const QString& sql, const QVariantList& params, int* rowsRead = nullptr) {
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    for (int i = 0; i < params.size(); ++i) {
        const QByteArray v = params[i].toString().toUtf8();
        sqlite3_bind_text(st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    size_t bytes = 0;
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            bytes += sqlite3_column_bytes(st, c) + (sqlite3_column_text(st, c) ? 1 : 0);
    }
    sqlite3_finalize(st);
    if (rowsRead)
        *rowsRead = rows;
    return bytes ? t.nsecsElapsed() : t.nsecsElapsed() + 1;
}

double percentile(std::vector<qint64> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return double(v[k]) / 1e6;
}

double median(std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : double(v[v.size() / 2]) / 1e6;
}

// Catches the first paint of the window's tree.
struct PaintWatch : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("TUNARO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const QString path = tn::desktop::DatabasePath();
    if (path.isEmpty()) {
        std::fprintf(stderr, "no library template\n");
        return 1;
    }
    fill(path, rows);
    tn::desktop::WriteAppSetting(QStringLiteral("Misc\\ShowLoadWindow"), QStringLiteral("0"));
    tn::desktop::WriteAppSetting(QStringLiteral("Misc\\CheckForUpdates"), QStringLiteral("0"));
    tn::desktop::WriteAppSetting(QStringLiteral("Misc\\DefragDatabaseOnLoad"), QStringLiteral("0"), true);

    tn::desktop::MainFormPrompts quiet;
    quiet.message = [](QWidget*, const QString& text, const QString&, int) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    };
    quiet.ask = [](QWidget*, const QString&, const QString&) { return true; };
    quiet.choose = [](QWidget*, const QString&, const QStringList&) { return -1; };

    // Start to first paint, a fresh window each round.
    std::vector<qint64> firstPaint, tree, bare;
    int nodes = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        auto* form = new tn::desktop::mainForm({}, nullptr, quiet);
        PaintWatch watch;
        form->tv1()->viewport()->installEventFilter(&watch);
        bool ok = false, done = false;
        QObject::connect(form, &tn::desktop::mainForm::startedUp, [&](bool o) { ok = o, done = true; });
        form->StartUp();
        while (!done || (ok && !watch.painted))
            app.processEvents(QEventLoop::WaitForMoreEvents);
        firstPaint.push_back(t.nsecsElapsed());
        if (!ok)
            return 1;
        // The full build and the bare queries take turns.
        for (int k = 0; k < 2; ++k) {
            QElapsedTimer b;
            b.start();
            form->BuildLibraryTree(tn::desktop::TS_ALL);
            tree.push_back(b.nsecsElapsed());
            bare.push_back(bareTreeQueries(path));
        }
        QTreeWidgetItem* lib = form->nodeByKey(QStringLiteral("_lib"));
        nodes = lib ? lib->childCount() : 0;
        for (int a = 0; lib && a < lib->childCount(); ++a)
            nodes += lib->child(a)->childCount();
        form->Shutdown();
        delete form;
    }

    // The file list, on one window: fills up to their first paint, a sort, a search; the bare queries take
    // turns with them on their own open connection.
    auto* form = new tn::desktop::mainForm({}, nullptr, quiet);
    bool ok = false, done = false;
    QObject::connect(form, &tn::desktop::mainForm::startedUp, [&](bool o) { ok = o, done = true; });
    form->StartUp();
    while (!done)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    if (!ok)
        return 1;
    form->show();
    app.processEvents();
    sqlite3* bareDb = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &bareDb, SQLITE_OPEN_READONLY, nullptr);
    const auto paintedFill = [&](const tn::desktop::ListQuery& q) {
        QElapsedTimer t;
        t.start();
        form->FillFileList(q);
        form->llist()->viewport()->repaint();
        return t.nsecsElapsed();
    };
    const tn::desktop::ListQuery artist =
        tn::desktop::NodeQuery(QStringLiteral("_artArtist 0"), {}, QStringLiteral("Unknown"));
    const tn::desktop::ListQuery all{QStringLiteral("select * from files"), {}, tn::desktop::LK_LIBRARY};
    std::vector<qint64> fillArtist, bareArtist, fillAll, bareAll, sortAll, bareSorted, search, bareSearch;
    int artistRows = 0, allRows = 0, searchRows = 0;
    for (int r = 0; r < rounds; ++r) {
        fillArtist.push_back(paintedFill(artist));
        artistRows = form->fileListModel()->rowCount();
        bareArtist.push_back(bareQuery(bareDb, artist.sql, artist.params));
        fillAll.push_back(paintedFill(all));
        allRows = form->fileListModel()->rowCount();
        bareAll.push_back(bareQuery(bareDb, all.sql, {}));
        // Sorting all files by title, ascending each time (the sort is turned off first).
        form->ClearSortIcons();
        QElapsedTimer t;
        t.start();
        form->llist_ColumnClick(1);
        form->llist()->viewport()->repaint();
        sortAll.push_back(t.nsecsElapsed());
        bareSorted.push_back(bareQuery(bareDb, all.sql + QStringLiteral(" order by md_title"), {}));
        form->ClearSortIcons();
    }
    const QString words = QStringLiteral("title 4567");
    const tn::desktop::ListQuery found = tn::desktop::SearchQuery(words);
    for (int r = 0; r < std::max(100, rounds * 10); ++r) {
        search.push_back(paintedFill({u'?' + words, {}, tn::desktop::LK_SEARCH}));
        searchRows = form->fileListModel()->rowCount();
        bareSearch.push_back(bareQuery(bareDb, found.sql, found.params));
    }
    sqlite3_close(bareDb);
    const QList<int> shownColumns = form->fileListModel()->columns();
    form->Shutdown();
    delete form;

    std::printf("library of %d rows, %d artist and album nodes, %d rounds\n", rows, nodes, rounds);
    std::printf("start to first paint:   %8.1f ms (median)\n", median(firstPaint));
    std::printf("full tree build:        %8.1f ms (median)\n", median(tree));
    std::printf("bare tree queries:      %8.1f ms (median)\n", median(bare));
    std::printf("tree build / bare:      %8.2f\n", median(tree) / std::max(1e-9, median(bare)));
    const auto line = [](const char* what, const std::vector<qint64>& ours, const std::vector<qint64>& theirs) {
        std::printf("%-24s%8.1f ms, bare %8.1f ms (medians), ratio %5.2f\n", what, median(ours), median(theirs),
                    median(ours) / std::max(1e-9, median(theirs)));
    };
    std::printf("file list, columns shown:");
    for (int c : shownColumns)
        std::printf(" %d", c);
    std::printf("\n");
    line(qPrintable(QStringLiteral("fill artist (%1 rows):").arg(artistRows)), fillArtist, bareArtist);
    line(qPrintable(QStringLiteral("fill all (%1 rows):").arg(allRows)), fillAll, bareAll);
    line("sort all by title:", sortAll, bareSorted);
    line(qPrintable(QStringLiteral("search (%1 rows):").arg(searchRows)), search, bareSearch);
    std::printf("search p99:              %8.1f ms, bare p99 %8.1f ms\n", percentile(search, 0.99),
                percentile(bareSearch, 0.99));
    return 0;
}

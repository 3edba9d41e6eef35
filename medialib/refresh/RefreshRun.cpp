#include "medialib/refresh/RefreshRun.h"

#include "medialib/folders/FolderPaths.h"
#include "medialib/library/FolderIndex.h"
#include "medialib/library/RowsBehind.h"
#include "medialib/search/MediaSearch.h"
#include "platform/filenames/FileNames.h"
#include "platform/files/Files.h"
#include "platform/files/Journals.h"
#include "shared/textpath/TextPath.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tn::medialib {

Q_LOGGING_CATEGORY(lcRefresh, "tunaro.refresh")

// A few threads that run one job over a range of indexes at a time, the caller's thread taking part: file
// facts and tags are read in parallel, rows are written on the run's own thread and connection.
class RefreshTeam {
public:
    explicit RefreshTeam(int threads) {
        for (int w = 1; w < threads; ++w)
            threads_.emplace_back([this, w] { loop(w); });
    }
    ~RefreshTeam() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            ++generation_;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    int size() const { return int(threads_.size()) + 1; }

    // Runs job(index, worker) for every index below `count`; worker 0 is the calling thread.
    void run(int count, const std::function<void(int, int)>& job) {
        start(count, job);
        finish();
    }
    // The same in two steps: the other threads begin at once, the caller joins in finish(). `job` must live
    // until then.
    void start(int count, const std::function<void(int, int)>& job) {
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            count_ = count;
            next_ = 0;
            pending_ = int(threads_.size());
            ++generation_;
        }
        wake_.notify_all();
    }
    void finish() {
        work(0);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

private:
    void loop(int worker) {
        quint64 seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (stop_)
                    return;
            }
            work(worker);
            std::lock_guard lock(mutex_);
            if (--pending_ == 0)
                done_.notify_one();
        }
    }
    void work(int worker) {
        for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1))
            (*job_)(i, worker);
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int, int)>* job_ = nullptr;
    std::atomic<int> next_ = 0;
    int count_ = 0;
    int pending_ = 0;
    quint64 generation_ = 0;
    bool stop_ = false;
};

// The bytes of many paths in a few large blocks, for keys that point into them: one allocation for thousands
// of rows rather than one each. Keys must not outlive it.
class PathBytes {
public:
    QByteArray keep(QByteArrayView bytes) {
        const size_t size = size_t(bytes.size());
        if (blocks_.empty() || used_ + size > capacity_) {
            capacity_ = std::max<size_t>(size, 1 << 20);
            blocks_.push_back(std::unique_ptr<char[]>(new char[capacity_])); // no need to clear it
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        if (size > 0)
            std::memcpy(at, bytes.data(), size);
        used_ += size;
        return QByteArray::fromRawData(at, bytes.size());
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0, capacity_ = 0;
};

QString refreshStateKey(int state) {
    switch (state) {
    case RS_CHECKING:
        return QStringLiteral("$142");
    case RS_SEARCHING:
        return QStringLiteral("$143");
    case RS_UPDATING:
        return QStringLiteral("$144");
    default:
        return QStringLiteral("$145");
    }
}

void RefreshHooks::folderSearched(db::Database& db, const QString& folder) {
    if (db::Error e = db.run(QStringLiteral("UPDATE MMFOLDERS SET LASTSCAN = ? WHERE PATH = ?"),
                             currentDateText(), folder);
        e.isError())
        qCWarning(lcRefresh) << "last scan of" << folder << "not stored:" << e.text();
}

// The write transaction of a run: opened before the first row it writes, committed after a number of rows
// or a time, whichever comes first. Its rows count in the run's report only once they are committed.
struct RefreshRun::Batch {
    db::Database& db;
    int maxRows;
    qint64 maxMs;
    RefreshCounts& counts;
    std::optional<db::Transaction> tx;
    int rows = 0;
    QElapsedTimer since;
    RefreshCounts pending; // rows written in the open transaction
    // Runs inside each new transaction, before its first write.
    std::function<db::Error()> began = {};

    db::Error open() {
        if (tx)
            return {};
        auto t = db.begin(db::Transaction::Kind::Immediate);
        if (!t)
            return t.error();
        tx = std::move(t).value();
        rows = 0;
        since.start();
        if (began) {
            if (db::Error e = began(); e.isError()) {
                tx.reset();
                return e;
            }
        }
        return {};
    }
    db::Error rowDone() {
        ++rows;
        return rows >= maxRows || since.elapsed() >= maxMs ? commit() : db::Error();
    }
    db::Error commit() {
        if (!tx)
            return {};
        db::Error e = tx->commit();
        tx.reset(); // a failed commit rolls back here; the next run writes those rows again
        if (e.ok()) {
            counts.added += pending.added;
            counts.updated += pending.updated;
            counts.removed += pending.removed;
        }
        pending = {};
        return e;
    }
};

RefreshRun::RefreshRun(db::Database& db, RefreshHooks& hooks) : db_(db), hooks_(hooks) {}

RefreshRun::~RefreshRun() = default;

void RefreshRun::noteError(const db::Error& e) {
    if (e.isError() && error_.ok()) {
        error_ = e;
        qCWarning(lcRefresh) << "refresh stopped writing:" << e.text();
    }
}

void RefreshRun::raiseProgress(float value) {
    value = std::clamp(value, 0.0f, 100.0f);
    // Hosts show whole percents: a value within the whole percent last reached is no news, and a run of many
    // files would otherwise hand its host an event (a queued call, a wake-up) for every file.
    const int whole = int(std::floor(value));
    if (whole == lastProgress_)
        return;
    lastProgress_ = whole;
    hooks_.refreshProgress(value);
}

RefreshCounts RefreshRun::run(const QString& onlyFolder, bool force) {
    cancel_ = stopped_.load();
    counts_ = {};
    error_ = {};
    bandWidth_ = 1;
    progressBase_ = 0;
    lastProgress_ = 0;
    // The run's commits need not each wait for the disk: in WAL mode a crash then loses at most the last few
    // of them, never the database, and the next run writes those rows again. The connection's own setting
    // comes back at the end.
    qint64 synchronous = -1;
    if (auto wal = db_.query(QStringLiteral("PRAGMA journal_mode")); wal && wal->next() && wal->text(0) == u"wal") {
        if (auto st = db_.query(QStringLiteral("PRAGMA synchronous")); st && st->next())
            synchronous = st->int64(0);
    }
    if (synchronous > 1)
        (void)db_.run(QStringLiteral("PRAGMA synchronous=NORMAL"));
    const auto restoreSynchronous = qScopeGuard([&] {
        if (synchronous > 1)
            (void)db_.run(QStringLiteral("PRAGMA synchronous=%1").arg(synchronous));
    });
    hooks_.statusUpdate(RS_CHECKING, refreshStateKey(RS_CHECKING));

    // The watched folders, and which of them can be read now. One that cannot (unmounted, no permission)
    // keeps its row and the rows of its files until it can be read again.
    QStringList watched, reachable;
    if (auto st = db_.query(QStringLiteral("SELECT PATH FROM MMFOLDERS ORDER BY ID"))) {
        while (st->next())
            watched << textpath::NormalizePath(st->text(0), true);
        if (st->error().isError())
            noteError(st->error());
    } else {
        noteError(st.error());
    }
    // A disk that is not mounted leaves an empty folder behind: its folders are offline, not empty.
    if (db::Error e = ensureFolderMounts(db_); e.isError())
        qCWarning(lcRefresh) << "mount-point table:" << e.text();
    // Indexes a refresh killed before its end left dropped are built before this one's lookups need them.
    if (db::Error e = restoreLibraryIndexes(db_); e.isError())
        qCWarning(lcRefresh) << "library indexes:" << e.text();
    OfflineFolders offline = OfflineFolders::load(db_);
    for (const QString& folder : std::as_const(watched)) {
        if (folderReadable(folder) && !offline.holds(folder))
            reachable << folder;
    }

    RefreshTeam team(std::clamp(hooks_.readerThreads(), 1, 16));
    PathBytes knownPaths; // outlives the keys of `known`
    KnownRows known;
    // The files an edit wrote without storing their rows, noted before the rows are read: each is read
    // again, its row taken as holding a date no file has.
    const QList<RowBehind> behind = rowsBehind(db_.path());
    if (error_.ok()) {
        followMovedRows();
        removeVanished(watched, reachable, offline, knownPaths, known, team);
    }
    for (const RowBehind& row : behind) {
        const QByteArray bytes = filenames::encodeName(row.path);
        if (const KnownRow* k = known.find(bytes)) {
            KnownRow stale = *k;
            stale.date = unreadDate();
            known.insert(bytes, stale);
        }
    }

    QStringList folders;
    if (onlyFolder.isEmpty()) {
        folders = reachable;
    } else {
        const QString folder = textpath::NormalizePath(onlyFolder, true);
        if (folderReadable(folder) && !offline.holds(folder))
            folders << folder;
    }

    Found found;
    if (!folders.isEmpty() && !cancel_ && error_.ok()) {
        hooks_.beforeSearch(db_, folders);
        found = searchFolders(folders, known, force);
        // The update phase starts also after a cancel, so its events come in their usual order.
        progressBase_ = 50;
        hooks_.refreshProgress(50);
        hooks_.statusUpdate(RS_UPDATING, refreshStateKey(RS_UPDATING));
        hooks_.beforeUpdates(db_, folders);
        // A first refresh fills an empty table: its indexes are built once its rows are in, by this refresh,
        // which keeps others from building them meanwhile.
        std::optional<IndexBuild> build;
        if (known.size() == 0 && found.count > 0) {
            build.emplace(db_);
            if (db::Error e = build->dropFilesIndexesWhileEmpty(); e.isError())
                qCWarning(lcRefresh) << "indexes kept during the first refresh:" << e.text();
        }
        updateRows(folders, watched, found, force, known, counts_, team);
        if (build)
            noteError(build->restore());
        const bool completed = !cancel_ && error_.ok();
        hooks_.afterUpdates(db_, folders, completed);
        // A note goes once its file's folder was searched and every row stored; one of a file no watched
        // folder holds too, as no run can read that file again. Others wait for their folder.
        for (const RowBehind& row : behind) {
            const auto holds = [&row](const QString& folder) { return liesInFolder(row.path, folder); };
            if (completed && (std::any_of(folders.begin(), folders.end(), holds) ||
                              std::none_of(watched.begin(), watched.end(), holds)))
                dropRowBehind(row);
        }
    }

    found = {};
    hooks_.runEnding();
    hooks_.statusUpdate(RS_IDLE, refreshStateKey(RS_IDLE));
    raiseProgress(100);
    if (error_.isError())
        hooks_.runFailed(error_.text());
    hooks_.refreshComplete(counts_);
    return counts_;
}

namespace {

// Which moves of a note its renamer made. It renames in the note's order, each from a name no other move
// leaves and that held a file when noted, never over another file, and puts files back in the opposite order:
// so, walking back from the last move and undoing in thought each one found made, a move was made exactly when
// something is at its new name and nothing at its old one. A chain (03 to 04, 02 to 03, 01 to 02) is told from
// the whole note, where each move but the last, alone, would look undone. `unmet` gets whether a move finds
// nothing at either name (a disk that is away).
QList<bool> movesMade(const QList<RowMove>& moves, bool& unmet) {
    QHash<QString, bool> thought; // names whose state the undoing changed
    const auto there = [&thought](const QString& path) {
        const auto known = thought.constFind(path);
        return known != thought.cend() ? *known : files::exists(path);
    };
    QList<bool> made(moves.size(), false);
    unmet = false;
    for (qsizetype i = moves.size() - 1; i >= 0; --i) {
        const RowMove& m = moves[i];
        const bool at = there(m.to), back = there(m.from);
        unmet = unmet || (!at && !back);
        made[i] = at && !back;
        if (made[i]) {
            thought[m.to] = false;
            thought[m.from] = true;
        }
    }
    return made;
}

} // namespace

// Rows whose files a rename moved before the rows could follow (the renamer killed in between) follow them
// now, before the rows of files not found go, in the order the files moved, so each takes the name the one
// before it left. Renames run within the library's write lock, so none runs beside this transaction.
void RefreshRun::followMovedRows() {
    if (rowsMoved(db_.path()).isEmpty())
        return;
    auto transaction = db_.begin();
    if (!transaction)
        return; // held: the notes wait for the next run
    // Read under the lock: a renamer that held it has stored its rows by now.
    const QList<MovedRows> notes = rowsMoved(db_.path());
    QList<MovedRows> done;
    for (const MovedRows& rows : notes) {
        // A note goes once every file of it was met and every row moved after its file (a disk that is away
        // keeps it; a row is moved only while it names the old path, so a second look moves none twice).
        bool unmet = false;
        const QList<bool> made = movesMade(rows.moves, unmet);
        bool followed = !unmet;
        for (qsizetype i = 0; i < rows.moves.size(); ++i) {
            const RowMove& m = rows.moves[i];
            if (!made[i])
                continue;
            if (const db::Error e = moveRow(db_, m.id, m.from, m.to); e.isError()) {
                qCWarning(lcRefresh) << "row" << m.id << "not moved after its file:" << e.text();
                followed = false;
            }
        }
        if (followed)
            done << rows;
    }
    if (transaction->commit().isError())
        return;
    for (const MovedRows& rows : done)
        dropRowsMoved(rows);
}

void RefreshRun::removeVanished(const QStringList& watched, const QStringList& reachable,
                                OfflineFolders& offline, PathBytes& paths, KnownRows& known,
                                RefreshTeam& team) {
    struct Row {
        qint64 id;
        QByteArray path; // as the row holds it (the file system's bytes), kept in `paths`
        DateText date;
        qint64 size;
        FileFacts facts;
    };
    std::vector<Row> rows;
    {
        // Room for every row at once: growing a vector of 100,000 rows copies it over and over into fresh
        // memory.
        if (auto count = db_.query(QStringLiteral("SELECT COUNT(*) FROM FILES")); count && count->next())
            rows.reserve(size_t(std::max<qint64>(count->int64(0), 0)));
        auto st = db_.query(QStringLiteral("SELECT ID, FULLPATH, DATETIME, SIZE FROM FILES"));
        if (!st) {
            noteError(st.error());
            return;
        }
        while (st->next())
            rows.push_back(
                {st->int64(0), paths.keep(st->textBytes(1)), DateText(st->textBytes(2)), st->int64(3), {}});
        if (st->error().isError()) {
            noteError(st->error());
            return;
        }
    }
    // The rows of one folder (stored one after the other, as they were found) are looked at by one thread,
    // relative to their folder.
    std::vector<size_t> groups;
    {
        QByteArrayView folder;
        for (size_t i = 0; i < rows.size(); ++i) {
            const QByteArray& path = rows[i].path;
            const QByteArrayView own = QByteArrayView(path).first(path.lastIndexOf('/') + 1);
            if (i == 0 || own != folder)
                groups.push_back(i);
            folder = own;
        }
        groups.push_back(rows.size());
    }
    std::vector<FolderStatter> statters(size_t(team.size()));
    team.run(int(groups.size()) - 1, [&rows, &groups, &statters](int g, int worker) {
        FolderStatter& statter = statters[size_t(worker)];
        for (size_t i = groups[size_t(g)]; i < groups[size_t(g) + 1]; ++i)
            rows[i].facts = statter.stat(rows[i].path);
    });

    std::vector<std::pair<qint64, QByteArray>> gone;
    known.reserve(qsizetype(rows.size()));
    for (Row& row : rows) {
        const FileFacts& facts = row.facts;
        bool remove = false;
        const bool missing = facts.kind == FileFacts::Kind::Absent || facts.kind == FileFacts::Kind::Other;
        if (const QString path = missing ? filenames::decodeName(row.path) : QString();
            missing && !offline.holds(path)) {
            // Gone only where the folder it belongs to can be read: its watched folder, or for a file
            // added on its own, its own folder; and not behind a link to a disk that is missing.
            const auto holds = [&path](const QString& folder) { return liesInFolder(path, folder); };
            const auto top = std::find_if(reachable.begin(), reachable.end(), holds);
            if (top != reachable.end())
                remove = !offline.behindMissingLink(path, *top);
            else if (std::none_of(watched.begin(), watched.end(), holds))
                remove = folderReadable(path.left(path.lastIndexOf(u'/') + 1));
        }
        if (remove)
            gone.emplace_back(row.id, std::move(row.path));
        else
            known.insert(std::move(row.path),
                         KnownRow{row.date, facts.kind == FileFacts::Kind::Regular, facts, row.size});
    }
    rows = {};
    if (gone.empty())
        return;
    hooks_.beforeRemovals(db_);
    Batch batch{db_, hooks_.rowsPerTransaction(), hooks_.millisecondsPerTransaction(), counts_, {}, 0, {}, {}, {}};
    // By id and path: a row renamed since it was read names a file that is there.
    auto del = db_.prepare(QStringLiteral("DELETE FROM FILES WHERE ID = ? AND FULLPATH = ?"));
    if (!del) {
        noteError(del.error());
        return;
    }
    for (const auto& [id, path] : gone) {
        db::Error e = batch.open();
        if (e.ok()) {
            del->reset();
            e = del->bind(1, id).bindText(2, path).exec();
        }
        if (e.ok() && db_.changes() > 0)
            ++batch.pending.removed;
        if (e.ok())
            e = batch.rowDone();
        if (e.isError()) {
            noteError(e);
            return;
        }
    }
    noteError(batch.commit());
}

RefreshRun::Found RefreshRun::searchFolders(const QStringList& folders, const KnownRows& known, bool force) {
    hooks_.statusUpdate(RS_SEARCHING, refreshStateKey(RS_SEARCHING));
    // Edits cut short are settled before their files are read, whatever name or device number they are
    // found by.
    files::PendingEdits edits;
    // One search for the whole run: it visits each folder once, so a link between two watched folders
    // cannot list a file twice.
    MediaSearch search;
    search.setPendingEdits(&edits);
    search.setPattern(QStringLiteral("*.mp3;*.wma;*.wav"));
    QObject::connect(&search, &MediaSearch::searchProgress, [this](float value, qint16& cancel) {
        raiseProgress(value * bandWidth_ + progressBase_);
        if (cancel_)
            cancel = 1;
        hooks_.searchTick();
    });
    bandWidth_ = 1.0f / float(folders.size()) / 2.0f;
    Found found;
    // Most files of a run are usually unchanged, and the rows read at the start tell so by the file's bytes:
    // those are counted in their turn, with no text built for their paths.
    QString keyedFolder;
    QByteArray key;
    qsizetype folderBytes = 0;
    bool byBytes = false;
    search.setFileVisitor([&](const FolderWalk::Listing& folder, const FolderWalk::Entry& file) {
        if (cancel_)
            return;
        const qsizetype turn = found.count++;
        if (folder.path != keyedFolder) {
            keyedFolder = folder.path;
            key = filenames::encodeName(keyedFolder);
            folderBytes = key.size();
            // A path with blanks at its start is trimmed before its row is looked up: those go the long way.
            byBytes = key.startsWith('/');
        }
        // Only plain ASCII names, whose match by the patterns is the media type's own test.
        if (byBytes && file.ascii) {
            key.truncate(folderBytes);
            key += folder.name(file);
            if (FileRowWriter::settledByRow(known.find(key), force))
                return;
        }
        found.paths << folder.pathOf(file);
        found.turns.push_back(turn);
    });
    QString searched;
    search.setFolderVisitor([this, &searched](const FolderWalk::Listing& l) {
        hooks_.folderEntered(searched, l.path, l.found ? l.stamp.modified : 0);
    });
    for (const QString& folder : folders) {
        if (cancel_)
            break;
        searched = folder;
        const qsizetype countBefore = found.count, keptBefore = found.paths.size();
        search.start(folder);
        if (cancel_) {
            // What a cancelled search returned is not taken.
            found.count = countBefore;
            found.paths.resize(keptBefore);
            found.turns.resize(size_t(keptBefore));
        }
        counts_.scanned = qint32(found.count);
        progressBase_ += bandWidth_ * 100;
        hooks_.folderSearched(db_, folder);
        raiseProgress(progressBase_);
    }
    // A journal goes only with its file settled: one not met may be on a disk that is away, or elsewhere.
    for (const QString& waiting : edits.waiting())
        qCWarning(lcRefresh).noquote() << "an edit cut short is not settled:" << waiting;
    files::keepNamedByRefresh(edits.named());
    // What tells an unmounted disk from an empty folder next time.
    if (db::Error e = recordMountPoints(db_, search.mountPoints()); e.isError())
        qCWarning(lcRefresh) << "mount points not stored:" << e.text();
    return found;
}

db::Error RefreshRun::unwatchedSince(const QStringList& folders, const QStringList& watched,
                                     QStringList& dropped) {
    QStringList now;
    auto st = db_.query(QStringLiteral("SELECT PATH FROM MMFOLDERS"));
    if (!st)
        return st.error();
    while (st->next())
        now << textpath::NormalizePath(st->text(0), true);
    if (st->error().isError())
        return st->error();
    dropped.clear();
    for (const QString& folder : folders) {
        const auto holds = [&folder](const QString& w) { return liesInFolder(folder, w); };
        if (std::any_of(watched.begin(), watched.end(), holds) && std::none_of(now.begin(), now.end(), holds))
            dropped << folder;
    }
    return {};
}

void RefreshRun::updateRows(const QStringList& folders, const QStringList& watched, const Found& found,
                            bool force, KnownRows& known, RefreshCounts& counts, RefreshTeam& team) {
    // A folder no longer watched (removed while the run went on, its rows with it) gets no rows back: each
    // write transaction looks at the watched folders again before it writes.
    QStringList dropped;
    Batch batch{db_, hooks_.rowsPerTransaction(), hooks_.millisecondsPerTransaction(), counts, {}, 0, {}, {}, {}};
    batch.began = [&] { return unwatchedSince(folders, watched, dropped); };
    FileRowWriter writer(db_);
    writer.setKnownRows(&known);
    writer.setBeforeWrite([&batch] { return batch.open(); });
    std::vector<MediaReaders> readers(size_t(team.size()));
    // Only the files the known rows leave open are prepared on the team. The rest are passed over in their
    // turn, with their progress.
    std::vector<qsizetype> pending;
    for (qsizetype i = 0; i < found.paths.size(); ++i) {
        if (!FileRowWriter::settledWithoutDisk(found.paths.at(i), force, known))
            pending.push_back(i);
    }
    // Files are read a few dozen at a time on the team while the rows of the files read before are stored,
    // in order, one by one on this thread.
    static constexpr size_t chunk = 256;
    // Each thread takes a few files in a row, mostly of one folder: its reader opens files relative to the
    // folder it opened last.
    static constexpr size_t inRow = 8;
    std::vector<PreparedFile> ready(chunk), next(chunk);
    const auto prepareJob = [&](size_t begin, std::vector<PreparedFile>& into) {
        return [&found, &known, &readers, &pending, &into, begin, force](int block, int worker) {
            const size_t first = size_t(block) * inRow;
            const size_t end = std::min(first + inRow, std::min(chunk, pending.size() - begin));
            for (size_t i = first; i < end; ++i)
                into[i] = FileRowWriter::prepare(found.paths.at(pending[begin + i]), force, &known,
                                                 &readers[size_t(worker)]);
        };
    };
    const auto chunkSize = [&](size_t begin) { return int(std::min(chunk, pending.size() - begin)); };
    const auto blocks = [&](size_t begin) { return int((size_t(chunkSize(begin)) + inRow - 1) / inRow); };
    if (!pending.empty())
        team.run(blocks(0), prepareJob(0, ready));
    const float total = float(found.count);
    qsizetype passed = 0; // files of `found` whose turn has come
    const auto passTo = [&](qsizetype end) {
        for (; passed < end && !cancel_; ++passed)
            raiseProgress(50 + (float(passed + 1) * 100 / total) / 2);
    };
    for (size_t begin = 0; begin < pending.size() && !cancel_ && error_.ok(); begin += chunk) {
        const size_t following = begin + chunk;
        const std::function<void(int, int)> nextJob = prepareJob(following, next);
        const bool more = following < pending.size();
        if (more)
            team.start(blocks(following), nextJob);
        const int n = chunkSize(begin);
        for (int i = 0; i < n && !cancel_; ++i) {
            passTo(found.turns[size_t(pending[begin + size_t(i)])]);
            if (cancel_)
                break;
            PreparedFile& file = ready[size_t(i)];
            if (file.state == PreparedFile::State::Write || file.state == PreparedFile::State::NeedsLookup) {
                if (db::Error e = batch.open(); e.isError()) {
                    noteError(e);
                    break;
                }
                const auto holds = [&file](const QString& folder) { return liesInFolder(file.path, folder); };
                if (std::any_of(dropped.begin(), dropped.end(), holds))
                    file.state = PreparedFile::State::Rejected;
            }
            const FileRowWriter::Outcome outcome = writer.commit(file, force);
            if (outcome == FileRowWriter::Outcome::Added)
                ++batch.pending.added;
            else if (outcome == FileRowWriter::Outcome::Updated)
                ++batch.pending.updated;
            db::Error e = outcome == FileRowWriter::Outcome::Failed ? writer.lastError() : db::Error();
            if (e.ok() &&
                (outcome == FileRowWriter::Outcome::Added || outcome == FileRowWriter::Outcome::Updated))
                e = batch.rowDone();
            if (e.isError()) {
                // The database refuses writes (locked past the time-out, disk full): the next run does the
                // rest.
                noteError(e);
                break;
            }
            passTo(passed + 1);
        }
        if (more)
            team.finish();
        std::swap(ready, next);
    }
    if (error_.ok())
        passTo(found.count);
    noteError(batch.commit());
}

} // namespace tn::medialib

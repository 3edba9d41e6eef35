// The library's refresh worker: requests, the run on its own thread, events on the owner's thread.
#include "medialib/refresh/RefreshWorker.h"

#include "medialib/refresh/tests/RefreshFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <gtest/gtest.h>

using tn::medialib::RefreshWorker;

namespace {

struct Listener {
    QStringList events;
    QThread* thread = nullptr;
    bool threadOk = true;

    void attach(RefreshWorker& w) {
        QObject::connect(&w, &RefreshWorker::statusUpdate, [this, &w](int s, const QString& d) {
            check();
            events << QStringLiteral("S%1%2%3").arg(s).arg(d, w.busy() ? QStringLiteral("b") : QString());
        });
        QObject::connect(&w, &RefreshWorker::refreshProgress, [this](float v) {
            check();
            events << QStringLiteral("P%1").arg(double(v), 0, 'f', 2);
        });
        QObject::connect(&w, &RefreshWorker::refreshComplete, [this](qint32 s, qint32 a, qint32 u, qint32 r) {
            check();
            events << QStringLiteral("C%1,%2,%3,%4").arg(s).arg(a).arg(u).arg(r);
        });
    }
    void check() { threadOk = threadOk && QThread::currentThread() == thread; }
};

// Runs the owner's event loop until the worker reports the end of a run.
void waitForCompletion(RefreshWorker& w) {
    QEventLoop loop;
    QObject::connect(&w, &RefreshWorker::refreshComplete, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(RefreshWorker, RunsOnItsThreadAndReportsOnTheOwners) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("a.wav"));
    t.wav(QStringLiteral("b.wav"));
    t.watch(QString());
    RefreshWorker w;
    Listener l;
    // Setting the thread before attach means every handler compares against the test thread, which
    // owns the worker.
    l.thread = QThread::currentThread();
    l.attach(w);
    EXPECT_FALSE(w.busy());
    w.refreshCollection();
    // Busy is already true when refreshCollection returns, before the event loop has run, and the
    // shared LibraryConnection reports busy as well.
    EXPECT_TRUE(w.busy());
    EXPECT_TRUE(tn::medialib::LibraryConnection::current().busy());
    // This forced request arrives while the first run is going, so only one run follows; the
    // second run below shows whether its forced flag survived.
    w.refreshCollection(QString(), true); // while busy: nothing
    waitForCompletion(w);
    EXPECT_TRUE(l.threadOk);
    // Busy until the work is over; idle when the last events arrive, so a listener may ask again at once.
    EXPECT_EQ(l.events.join(u' '),
              QStringLiteral("S1$142b S2$143b P49.95 P50.00 P50.00 S3$144b P75.00 P100.00 "
                             "S0$145 C2,2,0,0"));
    EXPECT_FALSE(w.busy());
    EXPECT_EQ(w.status(), tn::medialib::RS_IDLE);
    EXPECT_FALSE(tn::medialib::LibraryConnection::current().busy());
    // The two files added by the first run leave two rows in FILES.
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("2"));

    // The next request runs; the forced flag of the request made while busy was not kept.
    l.events.clear();
    w.refreshCollection();
    waitForCompletion(w);
    // C2,0,0,0 means two files were seen and none were added or updated; a forced run reports them
    // as updated, as in the last test, so the earlier forced flag was dropped.
    EXPECT_EQ(l.events.last(), QStringLiteral("C2,0,0,0"));
}

// Each progress event that arrives while the worker is busy makes a forced request from inside the
// owner's own handler; a single completion shows that none of these requests queued another run.
TEST(RefreshWorker, RequestsFromItsOwnEventsWhileBusyStartNothing) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("a/x.wav"));
    t.wav(QStringLiteral("b/y.wav"));
    t.watch(QString());
    RefreshWorker w;
    int completions = 0, requests = 0;
    QObject::connect(&w, &RefreshWorker::refreshProgress, [&](float) {
        // The busy guard counts only requests made during the run, so requests must end above zero
        // for the test to mean anything.
        if (w.busy()) {
            w.refreshCollection(QString(), true);
            ++requests;
        }
    });
    QObject::connect(&w, &RefreshWorker::refreshComplete,
                     [&](qint32, qint32, qint32, qint32) { ++completions; });
    w.refreshCollection();
    waitForCompletion(w);
    EXPECT_GT(requests, 0);
    EXPECT_EQ(completions, 1);
    // An accepted request would have left the worker busy with its next run.
    EXPECT_FALSE(w.busy());
}

// A folder that does not exist, and a closed library connection, each make refreshCollection
// return without leaving the worker busy.
TEST(RefreshWorker, RequestsThatStartNothing) {
    tn::test::AudioTree t;
    RefreshWorker w;
    w.refreshCollection(t.path(QStringLiteral("missing")));
    EXPECT_FALSE(w.busy());
    tn::medialib::LibraryConnection::current().close();
    w.refreshCollection();
    EXPECT_FALSE(w.busy());
}

TEST(RefreshWorker, OneFolderAndCancel) {
    tn::test::AudioTree t;
    for (int i = 0; i < 20; ++i)
        t.wav(QStringLiteral("one/%1.wav").arg(i));
    t.wav(QStringLiteral("two/x.wav"));
    RefreshWorker w;
    QStringList completions;
    QObject::connect(&w, &RefreshWorker::refreshComplete, [&](qint32 s, qint32 a, qint32, qint32) {
        completions << QStringLiteral("%1,%2").arg(s).arg(a);
    });
    // The spaces around the path are accepted, and 20,20 shows that only the twenty files under
    // one were scanned, with two/x.wav left out.
    w.refreshCollection(QStringLiteral("  ") + t.path(QStringLiteral("one")) + QStringLiteral("  "));
    ASSERT_TRUE(w.busy());
    waitForCompletion(w);
    EXPECT_EQ(completions, QStringList{QStringLiteral("20,20")});

    // A cancel between the request and the start of its run does not reach that run.
    t.sql(QStringLiteral("DELETE FROM FILES;"));
    // FILES was just emptied, so the 20,20 report below means this run re-added all twenty files
    // despite the cancel made right after the request.
    w.refreshCollection(t.path(QStringLiteral("one")));
    w.cancelRefresh();
    waitForCompletion(w);
    EXPECT_EQ(completions.last(), QStringLiteral("20,20"));

    // Cancelled while it searches: another connection holds the write lock, so the run waits at the end of
    // its search (where it notes the folder's scan time) until the cancel has been asked for.
    t.sql(QStringLiteral("DELETE FROM FILES;"));
    // A second handle on the same database file opens a transaction, which the comment above says
    // holds the write lock that the run waits on.
    auto other = tn::db::Database::open(t.db);
    ASSERT_TRUE(other.ok());
    auto lock = other->begin();
    ASSERT_TRUE(lock.ok());
    // The run reaches the lock only after it reports RS_SEARCHING, so cancelling before the
    // rollback frees the lock ensures the cancel is asked for before the run can write anything.
    QObject::connect(&w, &RefreshWorker::statusUpdate, [&](int status, const QString&) {
        if (status == tn::medialib::RS_SEARCHING) {
            w.cancelRefresh();
            (void)lock->rollback();
        }
    });
    w.refreshCollection(t.path(QStringLiteral("one")));
    waitForCompletion(w);
    // The cancelled run still sends refreshComplete, which adds a third entry, and the zero row
    // count shows it wrote nothing.
    EXPECT_EQ(completions.size(), 3);
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("0"));
}

TEST(RefreshWorker, GoingAwayWithARequestPendingStartsNoRun) {
    tn::test::AudioTree t;
    for (int i = 0; i < 10; ++i)
        t.wav(QStringLiteral("d%1/f.wav").arg(i));
    t.watch(QString());
    {
        RefreshWorker w;
        // FAIL inside the handler fails the test if any status event is delivered once the worker
        // is gone.
        QObject::connect(&w, &RefreshWorker::statusUpdate,
                         [](int, const QString&) { FAIL() << "no event after the worker is gone"; });
        w.refreshCollection();
        // Destroyed with its request pending: no run follows.
    }
    // Any queued events are delivered here, after destruction; the connection must then be idle
    // and FILES still empty.
    QCoreApplication::processEvents();
    EXPECT_FALSE(tn::medialib::LibraryConnection::current().busy());
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("0"));
}

TEST(RefreshWorker, AHostsOwnStepsRunInsideItsRuns) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("a/x.wav"));
    t.wav(QStringLiteral("b/y.wav"));
    t.watch(QString());
    struct Host : tn::medialib::RefreshHooks {
        QStringList steps;
        QThread* thread = nullptr;
        // The test thread is recorded so the test can later check that hooks run off the owner's
        // thread; dropping the folder's last character before taking its file name yields the tree
        // expected below.
        void folderSearched(tn::db::Database&, const QString& folder) override {
            thread = QThread::currentThread();
            steps << QStringLiteral("searched ") + QFileInfo(folder.chopped(1)).fileName();
        }
        void beforeUpdates(tn::db::Database&, const QStringList& folders) override {
            steps << QStringLiteral("before %1").arg(folders.size());
        }
        void afterUpdates(tn::db::Database& db, const QStringList&, bool completed) override {
            // The count is read through the run's own Database, so "after 1 2" means the run
            // completed with both files in FILES; -1 stands for a failed query.
            auto st = db.query(QStringLiteral("SELECT count(*) FROM FILES"));
            steps << QStringLiteral("after %1 %2").arg(completed).arg(st && st->next() ? st->int64(0) : -1);
        }
        // A value of 1 asks the run to commit after each row.
        int rowsPerTransaction() const override { return 1; }
    } host;
    RefreshWorker w;
    w.setRunHooks(&host);
    w.refreshCollection();
    waitForCompletion(w);
    // The host's step replaces the library's: no last-scan time is written.
    EXPECT_EQ(host.steps.join(u'|'), QStringLiteral("searched tree|before 1|after 1 2"));
    // folderSearched ran on a thread other than the test's, i.e. on the worker's thread.
    EXPECT_NE(host.thread, QThread::currentThread());
    // LASTSCAN still holds its initial value because the host's folderSearched replaced the
    // library's own step.
    EXPECT_EQ(t.sql(QStringLiteral("SELECT LASTSCAN FROM MMFOLDERS;")),
              QStringLiteral("1899-12-30 00:00:00"));
}

TEST(RefreshWorker, AddsOneFileAtOnce) {
    tn::test::AudioTree t;
    const QString file = t.wav(QStringLiteral("a.wav"));
    RefreshWorker w;
    qint32 added = 0, updated = 0;
    // The first call adds the file, the repeat call on the same file counts as an update, and the
    // missing file returns false; the totals end at one added and one updated.
    EXPECT_TRUE(w.add2Lib(file, true, &added, &updated));
    EXPECT_TRUE(w.add2Lib(file, true, &added, &updated));
    EXPECT_FALSE(w.add2Lib(t.path(QStringLiteral("missing.wav")), true, &added, &updated));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(updated, 1);
}

TEST(RefreshWorker, AnUnchangedRunOfManyFilesPostsOnlyWholePercents) {
    tn::test::AudioTree t;
    const QString tiny = t.work + QStringLiteral("/tiny.wav");
    // sox writes one short tone file once, and copies of it fill the tree, which avoids 2000 tool
    // runs.
    tn::test::tool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                                           QStringLiteral("-c"), QStringLiteral("1"), tiny,
                                           QStringLiteral("synth"), QStringLiteral("0.01"),
                                           QStringLiteral("sine"), QStringLiteral("440")});
    constexpr int files = 2000;
    for (int i = 0; i < files; ++i) {
        const QString path = t.path(QStringLiteral("d%1/f%2.wav").arg(i / 100).arg(i));
        // The folder is made only on the first file of each hundred (i = 0, 100, …, 1900), giving
        // d0 to d19 with 100 files each.
        if (i % 100 == 0)
            QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(QFile::copy(tiny, path));
    }
    t.watch(QString());
    RefreshWorker w;
    QList<float> progress;
    QString report;
    QObject::connect(&w, &RefreshWorker::refreshProgress, [&](float v) { progress << v; });
    QObject::connect(&w, &RefreshWorker::refreshComplete, [&](qint32 s, qint32 a, qint32 u, qint32 r) {
        report = QStringLiteral("%1,%2,%3,%4").arg(s).arg(a).arg(u).arg(r);
    });
    w.refreshCollection();
    waitForCompletion(w);
    ASSERT_EQ(report, QStringLiteral("2000,2000,0,0"));

    // The same worker runs twice more: unchanged first, so all 2000 files are seen and none added
    // or updated, then forced, so all 2000 are reported as updated.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "unchanged");
        progress.clear();
        w.refreshCollection(QString(), force);
        waitForCompletion(w);
        EXPECT_EQ(report, force ? QStringLiteral("2000,0,2000,0") : QStringLiteral("2000,0,0,0"));
        // Each event reaches a new whole percent (the start of the update phase's 50 aside), ending at 100:
        // not one queued event per file.
        EXPECT_LE(progress.size(), 102);
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), 100.0f);
        int repeats = 0;
        // A repeat is an event whose whole percent does not exceed the previous one; for example
        // 49.95, 50.00, 50.00 gives one repeat, the repeated 50, so at most one is allowed.
        for (qsizetype i = 1; i < progress.size(); ++i)
            repeats += int(progress[i]) <= int(progress[i - 1]) ? 1 : 0;
        EXPECT_LE(repeats, 1) << repeats;
    }
}

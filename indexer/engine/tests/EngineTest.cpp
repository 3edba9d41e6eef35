// The engine in this process, on a real library, with the scheduler on an injected clock and a client of the
// control link watching its broadcasts.
#include "indexer/engine/Engine.h"

#include "indexer/engine/tests/EngineFixture.h"
#include "indexer/protocol/EngineClient.h"
#include "platform/datetime/DateTime.h"
#include "platform/wait/Wait.h"

#include <gtest/gtest.h>

#include <optional>

namespace tn::indexer {
namespace {

using namespace tn::indexer::test;

class EngineRun : public ::testing::Test {
protected:
    void SetUp() override {
        usePrivatePort();
        makeLibrary();
        root = home() + QStringLiteral("/music");
        makeWavs(root, {"one.wav", "a/two.wav", "a/deep/three.wav"});
        QDir().mkpath(root + QStringLiteral("/b"));
        watch(root);
    }
    void startEngine(bool refresh = false) {
        lock.emplace();
        engine.start(refresh);
        ASSERT_TRUE(engine.server().listening());
        ASSERT_TRUE(client.Connect());
        QObject::connect(&client, &EngineClient::messageReceived, [this](const QString& m) { got << m; });
    }
    QStringList reports() const { return got.filter(QStringLiteral(">[report]=")); }
    // Waits for the next report and gives it.
    QString nextReport() {
        const qsizetype before = reports().size();
        EXPECT_TRUE(wait::waitUntil([&] { return reports().size() > before; }, 120000));
        return reports().value(before);
    }
    void send(const QString& message) { ASSERT_TRUE(client.SendCommand(message)); }

    std::optional<HeldEngineLock> lock;
    qint64 now = 1'000'000;
    Engine engine{[this] { return now; }};
    EngineClient client;
    QStringList got;
    QString root;
};

TEST_F(EngineRun, FirstTickRunsThenChecksFindOnlyWhatChanged) {
    startEngine();
    engine.tick(); // no last scan: a check at once, and an empty folder-date table is a change
    EXPECT_EQ(nextReport(), ">[report]=fs|3|fa|3|fu|0|fr|0");
    // The run's states in order, each once, and its progress up to 100.
    EXPECT_EQ(got.filter(QStringLiteral(">[state]=")),
              (QStringList{">[state]=1|$142", ">[state]=2|$143", ">[state]=3|$144", ">[state]=0|$145"}));
    EXPECT_EQ(got.filter(QStringLiteral(">[progress]=")).last(), ">[progress]=100");
    EXPECT_EQ(engine.currentProgress(), 0);
    EXPECT_FALSE(engine.active());
    // Every folder's date is recorded, and the watched folder's own date and scan time.
    EXPECT_EQ(sql(QStringLiteral("SELECT FPATH FROM MMFINDEX ORDER BY FPATH")),
              QStringList({root, root + "/a", root + "/a/deep", root + "/b"}).join(u'\n'));
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM MMFINDEX WHERE FDATE = '1899-12-30 00:00:00'")), "0");
    EXPECT_EQ(sql(QStringLiteral("SELECT LASTSCAN > '2000-01-01 00:00:00' FROM MMFOLDERS")), "1");
    EXPECT_TRUE(datetime::parseDateTimeText(
                    shared::ReadAppSetting(QString::fromLatin1(kLastScanSetting), QString(), true))
                    .isValid());

    // Nothing changed: a start checks and reports zeros without a run.
    got.clear();
    send(QStringLiteral(">[start]"));
    EXPECT_EQ(nextReport(), ">[report]=fs|0|fa|0|fu|0|fr|0");
    EXPECT_TRUE(got.filter(QStringLiteral(">[state]=")).isEmpty());

    // A file added deep down changes its folder's date only.
    makeWavs(root, {"a/deep/four.wav"});
    touchDate(root + QStringLiteral("/a/deep"), QStringLiteral("2037-01-01 00:00:00"));
    send(QStringLiteral(">[start]"));
    EXPECT_EQ(nextReport(), ">[report]=fs|4|fa|1|fu|0|fr|0");
    // A new subfolder with a file, and a removed file.
    makeWavs(root, {"c/five.wav"});
    QFile::remove(root + QStringLiteral("/one.wav"));
    // Dates are whole seconds: set one that is surely later than the recorded one.
    touchDate(root, QStringLiteral("2037-01-02 00:00:00"));
    send(QStringLiteral(">[start]"));
    EXPECT_EQ(nextReport(), ">[report]=fs|4|fa|1|fu|0|fr|1");
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM MMFINDEX WHERE FPATH = '") + root + "/c'"), "1");
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES")), "4");
}

TEST_F(EngineRun, TheScheduleWaitsOneIntervalAfterEachCheck) {
    startEngine();
    engine.tick();
    nextReport();
    const qsizetype after = reports().size();
    now += 300'000;
    engine.tick();
    wait::processEventsFor(100);
    EXPECT_EQ(reports().size(), after); // exactly one interval: not yet
    now += 1'000;
    engine.tick();
    EXPECT_EQ(nextReport(), ">[report]=fs|0|fa|0|fu|0|fr|0");

    // The interval from the link; below 1 is 1 second.
    send(QStringLiteral(">[interval]=60"));
    ASSERT_TRUE(wait::waitUntil([&] { return engine.schedule().interval() == 60; }, 20000));
    now += 60'001;
    engine.tick();
    EXPECT_EQ(nextReport(), ">[report]=fs|0|fa|0|fu|0|fr|0");
    send(QStringLiteral(">[interval]=0"));
    ASSERT_TRUE(wait::waitUntil([&] { return engine.schedule().interval() == 1; }, 20000));
    now += 1'001;
    engine.tick();
    EXPECT_EQ(nextReport(), ">[report]=fs|0|fa|0|fu|0|fr|0");
}

TEST_F(EngineRun, AStoredLastScanDelaysTheFirstCheckAndARefreshRequestOverridesIt) {
    shared::WriteAppSetting(QString::fromLatin1(kLastScanSetting),
                            datetime::dateTimeText(QDateTime::currentDateTime()), true);
    startEngine(true);
    EXPECT_FALSE(engine.schedule().due());
    engine.tick(); // the refresh request: a forced run whatever the last scan
    EXPECT_EQ(nextReport(), ">[report]=fs|3|fa|3|fu|0|fr|0");
    engine.tick();
    wait::processEventsFor(100);
    EXPECT_EQ(reports().size(), 1);
}

TEST_F(EngineRun, WithoutALibraryAForcedStartReportsZeros) {
    QFile::remove(library());
    startEngine();
    send(QStringLiteral(">[forced-start]"));
    EXPECT_EQ(nextReport(), ">[report]=fs|0|fa|0|fu|0|fr|0");
    // The clients learn why nothing ran, just before the report.
    ASSERT_GE(got.size(), 2);
    EXPECT_TRUE(got.at(got.size() - 2).startsWith(QString::fromLatin1(kFailedMessage) + "unable to open"))
        << got.join(u' ').toStdString();
    EXPECT_FALSE(engine.active());
    EXPECT_FALSE(QFileInfo::exists(library())); // never created empty
}

TEST_F(EngineRun, ShutdownDuringARunWaitsForItsEnd) {
    makeWavs(root, [] {
        QStringList many;
        for (int i = 0; i < 300; ++i)
            many << QStringLiteral("many/%1.wav").arg(i);
        return many;
    }());
    startEngine();
    int finished = 0;
    QObject::connect(&engine, &Engine::finished, [&] { ++finished; });
    engine.tick();
    ASSERT_TRUE(wait::waitUntil([&] { return !got.filter(QStringLiteral(">[state]=2")).isEmpty(); }, 60000));
    engine.requestShutdown();
    EXPECT_FALSE(engine.server().listening());
    ASSERT_TRUE(wait::waitUntil([&] { return finished == 1; }, 120000));
    EXPECT_FALSE(engine.active());
    EXPECT_FALSE(medialib::LibraryConnection::current().isOpen());
    // A run cut short leaves the folder dates to the next check.
    if (sql(QStringLiteral("SELECT count(*) FROM FILES")).toInt() < 303) {
        EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM MMFINDEX WHERE FDATE > '1900-01-01 00:00:00'")), "0")
            << sql(QStringLiteral("SELECT * FROM MMFINDEX")).toStdString()
            << sql(QStringLiteral("SELECT count(*) FROM FILES")).toStdString();
    }
}

TEST_F(EngineRun, WatchingTheFolderThatHoldsTheDataFolderIsNoChangeAtEveryCheck) {
    watch(home()); // holds the data and settings folders, and the music folder below it
    startEngine();
    engine.tick();
    EXPECT_EQ(nextReport(), ">[report]=fs|3|fa|3|fu|0|fr|0");
    // The suite's own databases come and go in those folders (their -wal, -shm and journal files).
    for (const char* folder : {"/data", "/config"})
        touchDate(home() + QString::fromLatin1(folder), QStringLiteral("2037-01-01 00:00:00"));
    send(QStringLiteral(">[start]"));
    EXPECT_EQ(nextReport(), ">[report]=fs|0|fa|0|fu|0|fr|0");
    // A change elsewhere still counts.
    makeWavs(root, {"b/new.wav"});
    touchDate(root + QStringLiteral("/b"), QStringLiteral("2037-01-01 00:00:00"));
    send(QStringLiteral(">[start]"));
    EXPECT_EQ(nextReport(), ">[report]=fs|4|fa|1|fu|0|fr|0");
}

TEST_F(EngineRun, ProgressComesInWholePercentsOnly) {
    QStringList many;
    for (int i = 0; i < 250; ++i)
        many << QStringLiteral("many/%1.wav").arg(i);
    makeWavs(root, many);
    startEngine();
    engine.tick();
    EXPECT_EQ(nextReport(), ">[report]=fs|253|fa|253|fu|0|fr|0");
    const QStringList progress = got.filter(QStringLiteral(">[progress]="));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), ">[progress]=100");
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_NE(progress[i], progress[i - 1]) << i;
}

TEST_F(EngineRun, AStopRightAfterARunRequestDoesNotWaitForTheRun) {
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many << QStringLiteral("many/%1.wav").arg(i);
    makeWavs(root, many);
    startEngine();
    int finished = 0;
    QObject::connect(&engine, &Engine::finished, [&] { ++finished; });
    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "cancel");
        // The run begins a moment after the request: a stop in between means no run at all.
        engine.startIndex(true);
        ASSERT_TRUE(engine.active());
        if (shutdown) {
            engine.requestShutdown();
            ASSERT_TRUE(wait::waitUntil([&] { return finished == 1; }, 120000));
        } else {
            engine.cancelRun();
            EXPECT_EQ(nextReport(), ">[report]=fs|0|fa|0|fu|0|fr|0");
        }
        EXPECT_FALSE(engine.active());
        EXPECT_TRUE(got.filter(QStringLiteral(">[state]=2")).isEmpty());
        EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES")), "0");
    }
}

} // namespace
} // namespace tn::indexer

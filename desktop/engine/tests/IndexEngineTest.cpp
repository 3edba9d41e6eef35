// The desktop's engine client against a Python stand-in of the engine (frames cut anywhere, every kind of
// message, the identification, a link the engine closes) and against the real tnrindex started on demand.
#include "desktop/engine/tests/EngineFixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include "platform/osinfo/OsInfo.h"

namespace tn::desktop {
namespace {

using namespace tn::desktop::test;

QJsonObject reply(const QStringList& frames, int chunk = 0, bool close = false) {
    QJsonObject r{{QStringLiteral("send"), QJsonArray::fromStringList(frames)}};
    if (chunk > 0)
        r[QStringLiteral("chunk")] = chunk;
    if (close)
        r[QStringLiteral("close")] = true;
    return r;
}

// The word in other letter case.
QString otherCase(const QString& word) {
    QString out = word;
    for (QChar& ch : out)
        ch = ch.isUpper() ? ch.toLower() : ch.toUpper();
    return out;
}

// A stand-in engine with these answers to commands, and a client pointed at it that cannot start a real one.
// The words are the secret of the stub's own home, so they are read once that home is in place; `answerOf`
// changes the answer word the stand-in gives.
struct Stub {
    explicit Stub(const QJsonObject& on, QString (*answerOf)(const QString&) = nullptr)
        : peer(QStringLiteral("engine_peer.py"),
               {QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("hail"), indexer::requestWord()},
                                                            {QStringLiteral("answer"),
                                                             answerOf ? answerOf(indexer::answerWord())
                                                                      : indexer::answerWord()},
                                                            {QStringLiteral("on"), on}})
                                      .toJson(QJsonDocument::Compact))}) {
        shared::WriteAppSetting(QString::fromLatin1(indexer::kPortSetting), QString::number(peer.port()),
                                true);
        client.setEnginePath(home.file(QStringLiteral("no-engine")));
    }
    tn::test::TempHome home;
    LinePeer peer;
    IndexEngineForm client;
};

TEST(IndexEngineStub, FramesCutAnywhereBecomeEventsInOrder) {
    const QStringList frames = {
        QStringLiteral(">[version]=1.0"),
        QStringLiteral(">[state]=1|$142"),
        QStringLiteral(">[state]=2"),
        QStringLiteral(">[state]="),
        QStringLiteral(">[state]=1|2|3"),
        QStringLiteral(">[state]=x|$143"),
        QStringLiteral(">[STATE]=3"),
        QStringLiteral(">[progress]=42"),
        QStringLiteral(">[progress]=abc"),
        QStringLiteral(">[progress]=99.5"),
        QStringLiteral(">[report]=fs|12|fa|3|fu|1|fr|0"),
        QStringLiteral(">[report]=fs|1|fa|2|fu|3|fr"),
        QStringLiteral(">[report]=fs|1|fa|2|fu|3|fr|4|x"),
        QStringLiteral(">[report]=fs|x|fa|1|fu|2|fr|3"),
        QStringLiteral(">[state]=0"),
        QStringLiteral(">[report]=fs|9|fa|9|fu|9|fr|9"),
    };
    const QStringList expected = {
        QStringLiteral("state 1 $142"), QStringLiteral("state 2"),         QStringLiteral("progress 42"),
        QStringLiteral("progress 100"), QStringLiteral("report 12 3 1 0"), QStringLiteral("report 0 1 2 3"),
        QStringLiteral("state 0"),      QStringLiteral("report 9 9 9 9"),
    };
    // Pieces of 1500 bytes end inside frames; 2048 bytes hold two whole frames; 1024 exactly one.
    for (const int chunk : {1500, 2048, 1024, 100}) {
        SCOPED_TRACE(chunk);
        Stub stub({{QStringLiteral(">[start]"), reply(frames, chunk)}});
        IndexEngineForm& c = stub.client;
        c.StateEventsEnabled = c.ProgressEventsEnabled = c.CompletedEventsEnabled = true;
        EventLog log(c);
        ASSERT_TRUE(c.Connect());
        ASSERT_TRUE(c.Start(false));
        ASSERT_TRUE(log.waitFor(QStringLiteral("report"), 3)) << log.events.join(u',').toStdString();
        EXPECT_EQ(log.events, expected);
        EXPECT_EQ(c.lastState(), 0);
    }
}

TEST(IndexEngineStub, SwitchedOffEventsStayQuietButTheStateIsKept) {
    Stub stub({{QStringLiteral("<[state]"),
                reply({QStringLiteral(">[progress]=5"), QStringLiteral(">[report]=fs|1|fa|1|fu|0|fr|0"),
                       QStringLiteral(">[state]=3|$144")})}});
    IndexEngineForm& c = stub.client;
    EventLog log(c);
    ASSERT_TRUE(c.Connect());
    // The state answer ends the wait although no event is raised for it.
    EXPECT_TRUE(c.Busy());
    EXPECT_EQ(c.lastState(), 3);
    EXPECT_TRUE(log.events.isEmpty()) << log.events.join(u',').toStdString();
}

TEST(IndexEngineStub, BusyIsFalseOnlyForAnIdleAnswer) {
    const struct {
        const char* answer; // nullptr: the engine does not answer
        bool busy;
    } cases[] = {
        {">[state]=0", false}, {">[state]=0|$145", false}, {">[state]=2|$143", true}, {nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "no answer");
        Stub stub({{QStringLiteral("<[state]"),
                    reply(c.answer ? QStringList{QString::fromLatin1(c.answer)} : QStringList{})}});
        ASSERT_TRUE(stub.client.Connect());
        EXPECT_EQ(stub.client.Busy(), c.busy);
        EXPECT_TRUE(stub.peer.lines().contains(QStringLiteral("got <[state]")));
    }
}

TEST(IndexEngineStub, StartSendsTheAskedRequestOnlyOverALink) {
    Stub stub({});
    IndexEngineForm& c = stub.client;
    EXPECT_FALSE(c.Start(true)); // no link yet: nothing goes out
    EXPECT_FALSE(c.Cancel());
    ASSERT_TRUE(c.Connect());
    EXPECT_TRUE(c.Start(true));
    EXPECT_TRUE(c.Start(false));
    EXPECT_TRUE(c.Cancel());
    ASSERT_TRUE(stub.peer.waitForLine(QStringLiteral("got >[cancel]")));
    EXPECT_EQ(
        stub.peer.lines(),
        (QStringList{QStringLiteral("got ") + indexer::requestWord(), QStringLiteral("got >[forced-start]"),
                     QStringLiteral("got >[start]"), QStringLiteral("got >[cancel]")}));
}

TEST(IndexEngineStub, AnAnswerInOtherLetterCaseIsNoIdentification) {
    Stub stub({}, otherCase);
    if (otherCase(indexer::answerWord()) == indexer::answerWord())
        GTEST_SKIP() << "the answer word has no letters";
    // The engine's program is missing, so nothing is started either.
    EXPECT_FALSE(stub.client.Connect());
    EXPECT_FALSE(stub.client.Connected());
    EXPECT_FALSE(stub.client.Start(false));
    EXPECT_EQ(stub.peer.lines(), QStringList{QStringLiteral("got ") + indexer::requestWord()});
    EXPECT_FALSE(services::ownBackend()->query(QString::fromLatin1(indexer::kEngineServiceName)).installed);
}

TEST(IndexEngineStub, ALinkTheEngineClosesStaysDown) {
    Stub stub({{QStringLiteral(">[cancel]"), reply({}, 0, true)}});
    IndexEngineForm& c = stub.client;
    EventLog log(c);
    ASSERT_TRUE(c.Connect());
    c.Cancel(); // the engine may be gone before the send is seen through
    ASSERT_TRUE(stub.peer.waitForLine(QStringLiteral("got >[cancel]")));
    ASSERT_TRUE(log.waitFor(QStringLiteral("lost")));
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Start(true));
    EXPECT_TRUE(c.Busy());
}

TEST(IndexEngineStart, OnWindows9xTheProgramRunsToInstallThenToStay) {
    tn::test::TempHome home;
    usePrivatePort();
    qputenv("TUNARO_SERVICE_BACKEND", "own");
    // A program that only notes how it was run: no engine comes up, so Connect gives up after its bounded
    // wait.
    const QString program = home.file(QStringLiteral("tnrindex")), runs = home.file(QStringLiteral("runs"));
    tn::test::writeFile(program, QStringLiteral("#!/bin/sh\necho \"[$*]\" >> '%1'\n").arg(runs).toUtf8());
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    osinfo::Facts win98;
    win98.platformId = osinfo::Windows9x;
    win98.major = 4;
    win98.minor = 10;
    osinfo::setOverride(win98);
    IndexEngineForm c;
    c.setEnginePath(program);
    EXPECT_FALSE(c.Connect());
    osinfo::setOverride(std::nullopt);
    ASSERT_TRUE(wait::waitUntil([&] { return tn::test::readFile(runs).count('\n') >= 2; }, 20000));
    EXPECT_EQ(tn::test::readFile(runs), QByteArray("[/install]\n[]\n"));
    // No service was asked for.
    EXPECT_FALSE(services::ownBackend()->query(QString::fromLatin1(indexer::kEngineServiceName)).installed);
}

class IndexEngineReal : public ::testing::Test {
protected:
    void SetUp() override {
        usePrivatePort();
        makeLibrary();
        root = home() + QStringLiteral("/music");
    }
    tn::test::TempHome home_;
    EngineGuard guard;
    QString root;
};

TEST_F(IndexEngineReal, StartsTheEngineOnDemandAndFollowsItsRuns) {
    makeWavs(root, 3);
    watch(root);
    const QString name = QString::fromLatin1(indexer::kEngineServiceName);
    ASSERT_FALSE(services::ownBackend()->query(name).installed);

    IndexEngineForm c;
    c.setEnginePath(enginePath());
    c.StateEventsEnabled = c.ProgressEventsEnabled = c.CompletedEventsEnabled = true;
    EventLog log(c);
    ASSERT_TRUE(c.Connect());
    EXPECT_TRUE(c.Connected());
    const services::ServiceState state = services::ownBackend()->query(name);
    EXPECT_TRUE(state.installed);
    EXPECT_TRUE(state.running);

    // The engine's first run finds every file.
    ASSERT_TRUE(log.waitFor(QStringLiteral("report")));
    EXPECT_EQ(log.starting(QStringLiteral("report")).first(), QStringLiteral("report 3 3 0 0"));
    EXPECT_FALSE(c.Busy());

    // A forced run asked for by this client: its states with their texts, its progress, its report.
    log.events.clear();
    ASSERT_TRUE(c.Start(true));
    ASSERT_TRUE(log.waitFor(QStringLiteral("report"))) << log.events.join(u',').toStdString();
    const QStringList report = log.starting(QStringLiteral("report"));
    EXPECT_TRUE(report.first().startsWith(QStringLiteral("report 3 0 "))) << report.first().toStdString();
    const QStringList states = log.starting(QStringLiteral("state"));
    EXPECT_TRUE(states.contains(QStringLiteral("state 3 $144"))) << states.join(u',').toStdString();
    EXPECT_EQ(states.last(), QStringLiteral("state 0 $145"));
    const QStringList progress = log.starting(QStringLiteral("progress"));
    ASSERT_FALSE(progress.isEmpty());
    for (const QString& p : progress) {
        const int value = p.section(u' ', 1).toInt();
        EXPECT_TRUE(value >= 0 && value <= 100) << p.toStdString();
    }
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("3"));
    EXPECT_FALSE(c.Busy());
}

TEST_F(IndexEngineReal, AnEngineKilledMidwayLeavesTheLinkDownUntilTheNextConnect) {
    makeWavs(root, 150);
    watch(root);
    IndexEngineForm c;
    c.setEnginePath(enginePath());
    c.StateEventsEnabled = c.ProgressEventsEnabled = c.CompletedEventsEnabled = true;
    EventLog log(c);
    ASSERT_TRUE(c.Connect());
    // Into a run: the engine's own first one, or one asked for when that one ended before it could be seen.
    ASSERT_TRUE(wait::waitUntil(
        [&] {
            return !log.starting(QStringLiteral("progress")).isEmpty() ||
                   !log.starting(QStringLiteral("report")).isEmpty();
        },
        120000));
    if (log.starting(QStringLiteral("progress")).isEmpty()) {
        ASSERT_TRUE(c.Start(true));
        ASSERT_TRUE(log.waitFor(QStringLiteral("progress")));
    }
    const QList<qint64> engines = process::lockHoldersOf(indexer::engineLockPath());
    ASSERT_EQ(engines.size(), 1);
    ASSERT_EQ(::kill(pid_t(engines.first()), SIGKILL), 0);

    ASSERT_TRUE(log.waitFor(QStringLiteral("lost")));
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Start(true));
    EXPECT_TRUE(c.Busy());
    ASSERT_TRUE(process::waitForExit(engines.first(), 30000));

    // The next Connect finds the service installed and not running, and starts it again.
    ASSERT_TRUE(c.Connect());
    EXPECT_TRUE(c.Connected());
    EXPECT_NE(process::lockHoldersOf(indexer::engineLockPath()).value(0), engines.first());
}

} // namespace
} // namespace tn::desktop

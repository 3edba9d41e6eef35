// The tnrindex program as users and the service layer run it: its switches, our own services backend, a
// second process talking to the running engine, and an engine killed in the middle of a run.
#include "indexer/engine/EngineProgram.h"

#include "indexer/engine/tests/EngineFixture.h"
#include "indexer/protocol/EngineClient.h"
#include "platform/services/Services.h"
#include "platform/wait/Wait.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::indexer {
namespace {

using namespace tn::indexer::test;

QString program() {
    return tn::test::binaryDir() + QStringLiteral("/bin/tnrindex");
}

// What the engine stores at the end of every check and run.
QString lastScan() {
    return shared::ReadAppSetting(QString::fromLatin1(kLastScanSetting), QString(), true);
}

struct Ran {
    int exitCode = -1;
    QString out;
};

Ran run(const QStringList& args) {
    QProcess p;
    p.start(program(), args);
    EXPECT_TRUE(p.waitForFinished(120000)) << args.join(u' ').toStdString();
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

class EngineProgram : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("TUNARO_SERVICE_BACKEND", "own");
        engine.setProcessChannelMode(QProcess::ForwardedChannels);
        usePrivatePort();
        makeLibrary();
        root = home() + QStringLiteral("/music");
        makeWavs(root, {"one.wav", "a/two.wav", "b/three.wav"});
        watch(root);
    }
    void TearDown() override {
        if (engine.state() != QProcess::NotRunning) {
            engine.kill();
            engine.waitForFinished(30000);
        }
        services::ownBackend()->stop(QString::fromLatin1(kEngineServiceName), 30000);
    }
    // Connects once the engine listens.
    bool connectClient() {
        return wait::waitUntil([&] { return client.Connect(); }, 60000, 200);
    }
    QStringList reports() const { return got.filter(QStringLiteral(">[report]=")); }
    QString nextReport(qsizetype before) {
        EXPECT_TRUE(wait::waitUntil([&] { return reports().size() > before; }, 120000)) << got.join(u' ').toStdString();
        return reports().value(before);
    }
    void listen() {
        QObject::connect(&client, &EngineClient::messageReceived, [this](const QString& m) { got << m; });
    }

    QString root;
    QProcess engine;
    EngineClient client;
    QStringList got;
};

TEST_F(EngineProgram, HelpIsTheWholeCommandLineOnly) {
    for (const char* args : {"/H", "/?", " /h "}) {
        SCOPED_TRACE(args);
        const Ran r = run({QString::fromLatin1(args)});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith("/INSTALL - Install NT Service or set W9x startup\n\n/REFRESH - ")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("/WAIT - Wait 1 second, then proceed")) << r.out.toStdString();
    }
    // "/stop" with nothing running finds nothing to end and shows no help.
    const Ran stop = run({QStringLiteral("/h"), QStringLiteral("/stop")});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_FALSE(stop.out.contains("/INSTALL"));
}

TEST_F(EngineProgram, InstallRefreshStopAndUninstallThroughTheOwnServicesBackend) {
    const QString name = QString::fromLatin1(kEngineServiceName);
    auto backend = services::ownBackend();
    const Ran installed = run({QStringLiteral("/install"), QStringLiteral("/speak")});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.out.trimmed(), "TNRINDEX: Tunaro Indexing Engine was successfully installed.");
    EXPECT_TRUE(backend->query(name).installed);
    // "/install" wins over "/uninstall"; a second install is refused; quiet without "/speak".
    const Ran again = run({QStringLiteral("/UNINSTALL"), QStringLiteral("/Install"), QStringLiteral("/speak")});
    EXPECT_EQ(again.out.trimmed(), "TNRINDEX: Error installing Tunaro Indexing Engine.");
    EXPECT_TRUE(run({QStringLiteral("/install")}).out.isEmpty());

    ASSERT_TRUE(backend->start(name));
    // The first tick finds no last scan and an empty folder-date table: the first run. It begins a second
    // after the start, so a client may come only after its end and never hear its report (reports are not
    // kept for clients to come): the last scan it stores and the library show it.
    ASSERT_TRUE(wait::waitUntil([] { return !lastScan().isEmpty(); }, 120000, 100));
    const QString stored = QFileInfo(root).canonicalFilePath();
    const QStringList made{stored + QStringLiteral("/a/two.wav"), stored + QStringLiteral("/b/three.wav"),
                           stored + QStringLiteral("/one.wav")};
    EXPECT_EQ(sql(QStringLiteral("SELECT FULLPATH FROM FILES ORDER BY FULLPATH")), made.join(u'\n'));

    // Listening from before the link is identified, so nothing that follows the answer word is missed.
    listen();
    ASSERT_TRUE(connectClient());
    // A second process hands "/refresh" to the running engine and ends.
    EXPECT_EQ(run({QStringLiteral("/refresh")}).exitCode, 0);
    EXPECT_EQ(nextReport(0), ">[report]=fs|3|fa|0|fu|0|fr|0");
    EXPECT_TRUE(backend->query(name).running);

    EXPECT_EQ(run({QStringLiteral("/stop")}).exitCode, 0);
    EXPECT_TRUE(wait::waitUntil([&] { return !backend->query(name).running; }, 60000, 100));
    EXPECT_TRUE(wait::waitUntil([&] { return !client.Connected(); }, 60000));

    const Ran removed = run({QStringLiteral("/uninstall"), QStringLiteral("/speak")});
    EXPECT_EQ(removed.out.trimmed(), "TNRINDEX: Tunaro Indexing Engine was successfully removed.");
    EXPECT_FALSE(backend->query(name).installed);
    EXPECT_EQ(run({QStringLiteral("/uninstall"), QStringLiteral("/speak")}).out.trimmed(),
              "TNRINDEX: Error removing Tunaro Indexing Engine.");
}

TEST_F(EngineProgram, TheServiceStopEndsARunInOrder) {
    const QString name = QString::fromLatin1(kEngineServiceName);
    auto backend = services::ownBackend();
    ASSERT_EQ(run({QStringLiteral("/install")}).exitCode, 0);
    ASSERT_TRUE(backend->start(name));
    ASSERT_TRUE(connectClient());
    // The first run's end, which the client may have come too late to hear.
    EXPECT_TRUE(wait::waitUntil([] { return !lastScan().isEmpty(); }, 120000, 100));
    // SIGTERM: the engine closes its link and withdraws its published port.
    EXPECT_TRUE(backend->stop(name, 60000));
    EXPECT_FALSE(backend->query(name).running);
    EXPECT_EQ(publishedPort(), -1);
}

TEST_F(EngineProgram, StopEndsAnEngineThatDoesNotAnswer) {
    engine.start(program(), {});
    ASSERT_TRUE(connectClient());
    client.close();
    ::kill(pid_t(engine.processId()), SIGSTOP);
    EXPECT_EQ(run({QStringLiteral("/stop")}).exitCode, 0);
    EXPECT_TRUE(engine.waitForFinished(60000));
}

TEST_F(EngineProgram, AnEngineKilledDuringARunFindsEveryFileOnItsNextCheck) {
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many << QStringLiteral("many/%1/%2.wav").arg(i % 10).arg(i);
    makeWavs(root, many);
    const int total = 3 + 400;
    // A recent last scan: nothing runs until asked.
    shared::WriteAppSetting(QString::fromLatin1(kLastScanSetting),
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), true);
    engine.start(program(), {});
    ASSERT_TRUE(connectClient());
    listen();
    ASSERT_TRUE(client.SendCommand(QStringLiteral(">[forced-start]")));
    ASSERT_TRUE(wait::waitUntil([&] { return !got.filter(QStringLiteral(">[state]=3")).isEmpty(); }, 120000));
    ::kill(pid_t(engine.processId()), SIGKILL);
    ASSERT_TRUE(engine.waitForFinished(30000));
    client.close();
    got.clear();
    const int stored = sql(QStringLiteral("SELECT count(*) FROM FILES")).toInt();
    std::printf("killed with %d of %d files stored\n", stored, total);
    if (stored < total) { // killed before the end: no folder date may claim the files are in
        EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM MMFINDEX WHERE FDATE > '1900-01-01 00:00:00'")), "0");
    }

    // The restarted engine's plain check sees the change and stores the rest.
    engine.start(program(), {});
    ASSERT_TRUE(connectClient());
    listen();
    ASSERT_TRUE(client.SendCommand(QStringLiteral(">[start]")));
    const QString report = nextReport(0);
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES")).toInt(), total) << report.toStdString();
    // Exactly the files made, each once: a count alone would not say which row is wrong.
    QStringList made = many;
    made << QStringLiteral("one.wav") << QStringLiteral("a/two.wav") << QStringLiteral("b/three.wav");
    for (QString& name : made)
        name.prepend(QFileInfo(root).canonicalFilePath() + u'/');
    made.sort();
    QStringList rows = sql(QStringLiteral("SELECT FULLPATH FROM FILES")).split(u'\n', Qt::SkipEmptyParts);
    rows.sort();
    EXPECT_EQ(rows.join(u'\n').toStdString(), made.join(u'\n').toStdString()) << got.join(u' ').toStdString();
    if (stored < total) {
        EXPECT_EQ(report.toStdString(),
                  QStringLiteral(">[report]=fs|%1|fa|%2|fu|0|fr|0").arg(total).arg(total - stored).toStdString());
    }
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM MMFINDEX WHERE FDATE > '1900-01-01 00:00:00'")), "14"); // the watched folder, a, b, many and its ten
}

// Inside a private mount namespace with the data folder on a full disk (some room made again, so the run
// gets going): the engine, a client that asks for a forced run and prints every message up to the report,
// then the number of rows the library holds.
const char* const kFullDiskRun = R"sh(
dir=$1; bin=$2; request=$3; answer=$4; room=$5
size=$(stat -c %s "$dir/.filler")
truncate -s $((size - room)) "$dir/.filler" || exit 3
log=$(mktemp)
"$bin/tnrindex" >"$log" 2>&1 &
engine=$!
/usr/bin/python3 - "$log" "$request" "$answer" <<'PY' || { kill $engine; exit 4; }
import re, socket, sys, time
log, request, answer = sys.argv[1:4]
port = None
for _ in range(600):
    m = re.search(r"listening on 127\.0\.0\.1:(\d+)", open(log).read())
    if m:
        port = int(m.group(1))
        break
    time.sleep(0.1)
frame = lambda text: text.encode("ascii").ljust(1024, b"\0")
s = socket.create_connection(("127.0.0.1", port), timeout=120)
s.sendall(frame(request) + frame(">[forced-start]"))
buf = b""
while True:
    part = s.recv(65536)
    if not part:
        sys.exit("the engine closed the link")
    buf += part
    done = False
    while len(buf) >= 1024:
        msg, buf = buf[:1024].split(b"\0", 1)[0].decode("ascii"), buf[1024:]
        if not msg.startswith(">[progress]=") and not msg.startswith(">[state]="):
            print(msg, flush=True)
        done = done or msg.startswith(">[report]=")
    if done:
        break
s.sendall(frame(">[terminate]"))
PY
wait $engine
echo "rows=$(sqlite3 -cmd '.timeout 10000' "$dir/data.tnd" 'SELECT count(*) FROM FILES')"
)sh";

TEST_F(EngineProgram, ARunOnAFullDiskReportsOnlyWhatItStoredAndSaysItFailed) {
    if (!tn::test::confinementAvailable())
        GTEST_SKIP() << "no private mount namespaces here, so no full disk for one program";
    // More rows than the room made takes, so some transaction fails, usually after one that fitted.
    QStringList many;
    for (int i = 0; i < 600; ++i)
        many << QStringLiteral("many/%1/%2.wav").arg(i % 10).arg(i);
    makeWavs(root, many);
    const tn::test::ProgramRun r = tn::test::runConfined(
        tn::test::Confinement::FullDisk, QFileInfo(library()).absolutePath(), QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QString::fromLatin1(kFullDiskRun), QStringLiteral("sh"),
         QFileInfo(library()).absolutePath(), tn::test::binaryDir() + QStringLiteral("/bin"), requestWord(),
         answerWord(), QStringLiteral("300000")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    const QStringList lines = QString::fromLatin1(r.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], answerWord());
    EXPECT_TRUE(lines[1].startsWith(QString::fromLatin1(kFailedMessage) + "database or disk is full")) << lines[1].toStdString();
    // The report counts the rows the library holds, not those a failed commit took back.
    const QRegularExpressionMatch report =
        QRegularExpression(QStringLiteral("^>\\[report\\]=fs\\|\\d+\\|fa\\|(\\d+)\\|fu\\|0\\|fr\\|0$")).match(lines[2]);
    ASSERT_TRUE(report.hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("rows=%1").arg(report.captured(1)));
}

TEST_F(EngineProgram, AReadOnlyDataFolderIsRefusedWithItsReason) {
    if (!tn::test::confinementAvailable())
        GTEST_SKIP() << "no private mount namespaces here, so no read-only folder for one program";
    const tn::test::ProgramRun r = tn::test::runConfined(tn::test::Confinement::ReadOnlyFolder,
                                                         QFileInfo(library()).absolutePath(), program(), {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot be written (Read-only file system)")) << r.err.toStdString();
}

TEST_F(EngineProgram, OneEngineForADataFolderWhateverIsDeletedInIt) {
    engine.start(program(), {});
    ASSERT_TRUE(connectClient());
    // Nothing a user can delete in the data folder lets a second engine start beside the first.
    for (const QString& name : QDir(QFileInfo(library()).absolutePath()).entryList(QDir::Files))
        if (!name.startsWith(QStringLiteral("data.tnd")))
            QFile::remove(QFileInfo(library()).absolutePath() + u'/' + name);
    const Ran second = run({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(engine.state(), QProcess::Running);
    EXPECT_TRUE(client.Connected());
}

TEST_F(EngineProgram, ALockHeldByAnotherUserIsARefusalThatSaysWhy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const QString data = QFileInfo(library()).absolutePath();
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // As an earlier version left them, open to every user; "nobody" takes the engine's lock.
    ASSERT_EQ(::chmod(QFile::encodeName(home()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    QProcess holder;
    holder.start(QStringLiteral("setpriv"), tn::test::flockAsNobody(data, {QStringLiteral("sh"), QStringLiteral("-c"),
                                                                  QStringLiteral("echo held; exec sleep 600")}));
    ASSERT_TRUE(holder.waitForStarted(30000));
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(30000);
    });
    if (!holder.waitForReadyRead(30000))
        GTEST_SKIP() << "cannot act as another user here: " << holder.readAllStandardError().toStdString();

    QProcess refused;
    refused.start(program(), {});
    ASSERT_TRUE(refused.waitForFinished(120000));
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_TRUE(refused.readAllStandardError().contains("is locked by a process of another user; not started"));
    // The start made the folder the user's own: once the holder is gone, that user cannot take it again.
    EXPECT_EQ(mode(data), 0700);
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(30000));
    QProcess again;
    again.start(QStringLiteral("setpriv"), tn::test::flockAsNobody(data, {QStringLiteral("true")}));
    ASSERT_TRUE(again.waitForFinished(30000));
    EXPECT_NE(again.exitCode(), 0);
    // And the engine starts.
    engine.start(program(), {});
    EXPECT_TRUE(connectClient());
}

TEST_F(EngineProgram, TnwatchKeepsSpacesAtTheEndOfAFolderName) {
    const QString spaced = home() + QStringLiteral("/music ");
    makeWavs(spaced, {"x.wav"});
    QProcess tnwatch;
    tnwatch.start(tn::test::binaryDir() + QStringLiteral("/bin/tnwatch"), {spaced});
    ASSERT_TRUE(tnwatch.waitForFinished(60000));
    EXPECT_EQ(tnwatch.exitCode(), 0) << tnwatch.readAllStandardError().toStdString();
    EXPECT_EQ(sql(QStringLiteral("SELECT PATH FROM MMFOLDERS ORDER BY PATH")),
              QStringList({spaced + u'/', root + u'/'}).join(u'\n')); // " " sorts before "/"
}

} // namespace
} // namespace tn::indexer

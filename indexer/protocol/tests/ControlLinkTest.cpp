// The control link through real sockets: a Python peer as an independent client, the client core, and the
// bounds that keep clients from holding up the engine.
#include "indexer/protocol/ControlServer.h"
#include "indexer/protocol/EngineClient.h"

#include "platform/wait/Wait.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "tests/support/TestHome.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tn::indexer {
namespace {

// An engine that notes what the link asked of it.
class FakeEngine : public ControlHandler {
public:
    QString versionText() const override { return QStringLiteral("9.8.7"); }
    int currentState() const override { return state; }
    int currentProgress() const override { return 42; }
    bool active() const override { return isActive; }
    void startIndex(bool forced) override {
        log << QStringLiteral("start:%1").arg(forced ? 1 : 0);
        isActive = true;
        state = 1;
    }
    void cancelRun() override {
        log << QStringLiteral("cancel");
        isActive = false;
        state = 0;
    }
    void terminate() override { log << QStringLiteral("terminate"); }
    void setScanInterval(qint32 seconds) override { log << QStringLiteral("interval:%1").arg(seconds); }

    QStringList log;
    int state = 0;
    bool isActive = false;
};

class ControlLink : public ::testing::Test {
protected:
    void SetUp() override {
        // A port of the system's choosing, so tests running side by side never meet; clients find it as the
        // published port of an engine that holds its lock, as a running engine does.
        shared::WriteAppSetting(QString::fromLatin1(kPortSetting), QStringLiteral("0"), true);
        bool busy = false;
        QString why;
        lock = takeEngineLock(&busy, &why);
        ASSERT_GE(lock, 0) << why.toStdString();
        ASSERT_TRUE(server.open());
        ASSERT_NE(server.port(), 0);
    }
    void TearDown() override { releaseLock(); }
    void releaseLock() {
        if (lock >= 0)
            ::close(lock);
        lock = -1;
    }
    int lock = -1;
    FakeEngine engine;
    ControlServer server{engine};
};

// The peer sends the messages in the given piece size (0: all frames in one write), then the request word
// once more, and reads frames until as many answer words have come as it sent request words.
const char* const kPeer = R"PY(
import json, socket, sys
port, words, chunk = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
request, answer = words.split("|")
messages = json.loads(sys.argv[4]) + [request]
data = b"".join(m.encode("ascii").ljust(1024, b"\0") for m in messages)
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
if chunk == 0:
    s.sendall(data)
else:
    for i in range(0, len(data), chunk):
        s.sendall(data[i:i + chunk])
wanted = sum(1 for m in messages if m.lower() == request)
got, buf = [], b""
while sum(1 for m in got if m == answer) < wanted:
    part = s.recv(65536)
    if not part:
        break
    buf += part
    while len(buf) >= 1024:
        got.append(buf[:1024].split(b"\0", 1)[0].decode("ascii"))
        buf = buf[1024:]
print(json.dumps(got))
)PY";

QStringList runPeer(quint16 port, const QStringList& messages, int chunk) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(kPeer), QString::number(port),
             requestWord() + u'|' + answerWord(), QString::number(chunk),
             QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(messages)).toJson(QJsonDocument::Compact))});
    // The server lives on this thread: let it run while the peer talks.
    wait::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QStringList got;
    for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).array())
        got << v.toString();
    return got;
}

TEST_F(ControlLink, CommandsThroughAPythonPeer) {
    const QString W = requestWord();
    const QString A = answerWord();
    const QString V = QStringLiteral(">[version]=9.8.7");
    struct Case {
        const char* name;
        QStringList send;
        QStringList replies; // before the closing answer word
        QStringList log;
        bool startActive = false;
    };
    const Case cases[] = {
        {"an unidentified client gets nothing and may do nothing",
         {"<[version]", "<[state]", "<[progress]", ">[start]", ">[forced-start]", ">[interval]=60", ">[terminate]"},
         {},
         {}},
        {"identification, then the queries", {W, "<[version]", "<[STATE]", "<[progress]"}, {A, V, ">[state]=0", ">[progress]=42"}, {}},
        {"the request word in capitals identifies", {W.toUpper(), "<[version]"}, {A, V}, {}},
        {"a start in capitals acts as a start", {W, ">[START]", "<[state]"}, {A, ">[state]=1"}, {"start:0"}},
        {"a start while active is ignored", {W, ">[forced-start]", ">[start]", "<[state]"}, {A, ">[state]=1"}, {"start:1"}},
        {"cancel only while active; stop is cancel",
         {W, ">[cancel]", ">[start]", ">[stop]", ">[cancel]", "<[state]"},
         {A, ">[state]=0"},
         {"start:0", "cancel"}},
        {"intervals: exact command, numbers rounded half to even, 32-bit only",
         {W, ">[interval]=60", ">[INTERVAL]=30", ">[interval]=abc", ">[interval]=2.5", ">[interval]=3.5",
          ">[interval]=9999999999", ">[interval]=-4", ">[interval]="},
         {A},
         {"interval:60", "interval:2", "interval:4", "interval:-4"}},
        {"terminate only when identified", {">[terminate]", W, ">[Terminate]"}, {A}, {"terminate"}},
        {"unknown messages are ignored", {W, "hello", "<[version]x", " <[version]", "<[version]"}, {A, V}, {}},
        {"an earlier version's built-in word identifies nobody",
         {"tunaro-hail", "<[version]", ">[start]", ">[terminate]"},
         {},
         {}},
        {"a message of 1024 characters is taken whole", {W, QString(1024, u'x'), "<[version]"}, {A, V}, {}},
    };
    for (const int chunk : {0, 700, 1}) {
        for (const Case& c : cases) {
            if (chunk == 1 && c.send.size() > 4)
                continue; // byte by byte only for the short conversations
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            engine.log.clear();
            engine.state = 0;
            engine.isActive = c.startActive;
            QStringList want = c.replies;
            want << A;
            EXPECT_EQ(runPeer(server.port(), c.send, chunk), want);
            EXPECT_EQ(engine.log, c.log);
        }
    }
}

TEST_F(ControlLink, BroadcastsReachIdentifiedClientsOnly) {
    EngineClient identified;
    ASSERT_TRUE(identified.Connect());
    QStringList got;
    QObject::connect(&identified, &EngineClient::messageReceived, [&](const QString& m) { got << m; });
    QTcpSocket silent;
    silent.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    ASSERT_TRUE(wait::waitUntil([&] { return server.connectedCount() == 2; }, 20000));

    server.send(QStringLiteral(">[state]=2|$143"));
    server.send(QStringLiteral(">[report]=fs|3|fa|1|fu|0|fr|2"));
    server.send(QString()); // nothing
    ASSERT_TRUE(wait::waitUntil([&] { return got.size() == 2; }, 20000));
    EXPECT_EQ(got, (QStringList{">[state]=2|$143", ">[report]=fs|3|fa|1|fu|0|fr|2"}));
    // The unidentified client's sync: after identifying, its first frame is the answer word.
    silent.write(makeFrame(requestWord()));
    ASSERT_TRUE(wait::waitUntil([&] { return silent.bytesAvailable() >= kFrameSize; }, 20000));
    EXPECT_EQ(silent.read(kFrameSize), makeFrame(answerWord()));
}

TEST_F(ControlLink, ElevenIdentifiedClientsAndANewOneGetsIn) {
    std::vector<std::unique_ptr<EngineClient>> clients;
    for (int i = 0; i < kMaxClients; ++i) {
        clients.push_back(std::make_unique<EngineClient>());
        ASSERT_TRUE(clients.back()->Connect()) << i;
    }
    EXPECT_EQ(server.identifiedCount(), kMaxClients);
    // All but the first speak again, so the first is the one idle longest.
    for (int i = 1; i < kMaxClients; ++i)
        ASSERT_TRUE(clients[size_t(i)]->SendCommand(QStringLiteral("<[state]")));

    // A twelfth identified client gets in; the idlest makes room.
    EngineClient twelfth;
    ASSERT_TRUE(twelfth.Connect());
    EXPECT_TRUE(wait::waitUntil([&] { return !clients[0]->Connected(); }, 20000));
    EXPECT_EQ(server.identifiedCount(), kMaxClients);
    for (int i = 1; i < kMaxClients; ++i)
        EXPECT_TRUE(clients[size_t(i)]->Connected()) << i;

    // A closed client frees its place for the next one, which pushes nobody out.
    clients[4]->close();
    ASSERT_TRUE(wait::waitUntil([&] { return server.identifiedCount() == kMaxClients - 1; }, 20000));
    EngineClient next;
    EXPECT_TRUE(next.Connect());
    wait::waitUntil([&] { return server.connectedCount() == kMaxClients; }, 20000);
    EXPECT_EQ(server.identifiedCount(), kMaxClients);
    for (int i = 1; i < kMaxClients; ++i)
        EXPECT_EQ(clients[size_t(i)]->Connected(), i != 4) << i;
}

TEST_F(ControlLink, SilentConnectionsDoNotLockOutARealClient) {
    // More silent connections than there are places, and than may wait at once.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < ControlServer::kMaxUnidentified + kMaxClients; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    }
    ASSERT_TRUE(wait::waitUntil([&] { return server.connectedCount() == ControlServer::kMaxUnidentified; }, 20000));
    EngineClient client;
    EXPECT_TRUE(client.Connect());
    EXPECT_EQ(server.identifiedCount(), 1);
    EXPECT_LE(server.connectedCount(), ControlServer::kMaxUnidentified + 1);
}

TEST_F(ControlLink, AClientThatNeverIdentifiesIsClosed) {
    server.setIdentifyTimeoutMs(500); // room for a real client to connect and identify under load, however
                                      // many connections the machine has
    server.open();
    QTcpSocket quiet;
    quiet.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    ASSERT_TRUE(wait::waitUntil([&] { return quiet.state() == QAbstractSocket::ConnectedState; }, 20000));
    EXPECT_TRUE(wait::waitUntil([&] { return quiet.state() == QAbstractSocket::UnconnectedState; }, 30000));
    EXPECT_EQ(server.connectedCount(), 0);
    // An identified one stays.
    EngineClient client;
    ASSERT_TRUE(client.Connect());
    wait::processEventsFor(1000); // twice the time it had
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(server.identifiedCount(), 1);
}

TEST_F(ControlLink, AClientThatStopsReadingIsDroppedWhileTheOthersGoOn) {
    EngineClient reader;
    ASSERT_TRUE(reader.Connect());
    QStringList got;
    QObject::connect(&reader, &EngineClient::messageReceived, [&](const QString& m) { got << m; });

    // A plain socket with a small receive window that identifies, then asks and asks without reading.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::atomic<bool> writerDone = false;
    std::thread writer([&] {
        const QByteArray hello = makeFrame(requestWord());
        const QByteArray ask = makeFrame(QStringLiteral("<[version]"));
        bool ok = ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) == hello.size();
        // At most 64 MB of questions; the engine drops the client long before.
        for (int i = 0; ok && i < 65536; ++i)
            ok = ::send(fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL) == ask.size();
        writerDone = true;
    });
    const bool dropped = wait::waitUntil([&] { return server.connectedCount() == 1; }, 120000);
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
    ASSERT_TRUE(dropped);

    EXPECT_TRUE(reader.Connected());
    server.send(QStringLiteral(">[progress]=7"));
    EXPECT_TRUE(reader.SendCommand(QStringLiteral("<[version]")));
    ASSERT_TRUE(wait::waitUntil([&] { return got.size() == 2; }, 20000));
    EXPECT_EQ(got, (QStringList{">[progress]=7", ">[version]=9.8.7"}));
}

// A plain socket with a small receive window, connected and identified, that reads only when asked to.
class PausedClient {
public:
    explicit PausedClient(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const QByteArray hello = makeFrame(requestWord());
        ok_ = ok_ && ::send(fd_, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) == hello.size();
    }
    ~PausedClient() {
        if (reader_.joinable())
            reader_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Reads frames on a thread of its own until one begins with `last` or the link ends.
    void readUntil(const QString& last) {
        reader_ = std::thread([this, last] {
            QByteArray buf;
            char part[65536];
            for (;;) {
                const ssize_t n = ::recv(fd_, part, sizeof part, 0);
                if (n <= 0)
                    break;
                buf.append(part, n);
                bool end = false;
                while (buf.size() >= kFrameSize) {
                    const QByteArray frame = buf.left(kFrameSize);
                    buf.remove(0, kFrameSize);
                    const qsizetype nul = frame.indexOf('\0');
                    const QString m = QString::fromLatin1(nul < 0 ? frame : frame.left(nul));
                    std::lock_guard<std::mutex> lock(mutex_);
                    got_ << m;
                    end = end || m.startsWith(last);
                }
                if (end)
                    break;
            }
            done_ = true;
        });
    }
    bool done() const { return done_; }
    QStringList got() {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread reader_;
    std::mutex mutex_;
    QStringList got_;
    std::atomic<bool> done_ = false;
};

TEST_F(ControlLink, AClientThatPausesKeepsItsLinkAndGetsTheReport) {
    PausedClient paused(server.port());
    ASSERT_TRUE(paused.ok());
    ASSERT_TRUE(wait::waitUntil([&] { return server.identifiedCount() == 1; }, 20000));
    // A long run's broadcasts while the client reads nothing: far more than any queue holds.
    constexpr int reports = 20000;
    server.send(QStringLiteral(">[state]=2|$143"));
    for (int i = 0; i < reports; ++i)
        server.send(QStringLiteral(">[progress]=%1").arg(i % 101));
    server.send(QStringLiteral(">[state]=0|$145"));
    server.send(QStringLiteral(">[report]=fs|9|fa|9|fu|0|fr|0"));
    EXPECT_EQ(server.identifiedCount(), 1);

    paused.readUntil(QStringLiteral(">[report]="));
    ASSERT_TRUE(wait::waitUntil([&] { return paused.done(); }, 60000));
    const QStringList got = paused.got();
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.first(), answerWord());
    EXPECT_EQ(got.last(), ">[report]=fs|9|fa|9|fu|0|fr|0");
    EXPECT_EQ(server.identifiedCount(), 1);
    // Every state arrives, in order; of the progress only what had not been overtaken, the latest last.
    EXPECT_EQ(got.filter(QStringLiteral(">[state]=")), (QStringList{">[state]=2|$143", ">[state]=0|$145"}));
    const QStringList progress = got.filter(QStringLiteral(">[progress]="));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_LT(progress.size(), reports);
    EXPECT_EQ(progress.last(), QStringLiteral(">[progress]=%1").arg((reports - 1) % 101));
    EXPECT_EQ(got.at(got.size() - 2), ">[state]=0|$145");
}

TEST_F(ControlLink, APortLeftByAKilledEngineIsNeitherKeptNorTrusted) {
    // A listener where a killed engine's fallback port was: it must never hear the request word.
    const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(squatter, 4), 0);
    ::getsockname(squatter, reinterpret_cast<sockaddr*>(&addr), &len);
    const QString stale = QString::number(ntohs(addr.sin_port));
    const QString running = QString::fromLatin1(kRunningPortSetting);

    // An engine that gets its configured port withdraws the stale one.
    shared::WriteAppSetting(QString::fromLatin1(kPortSetting),
                            QString::number(tn::test::freeLoopbackPort(SOCK_STREAM)), true);
    shared::WriteAppSetting(running, stale, true);
    ASSERT_TRUE(server.open());
    EXPECT_EQ(publishedPort(), -1);

    // While no engine holds the data folder's lock, a published port is not one.
    releaseLock();
    shared::WriteAppSetting(running, stale, true);
    EngineClient client;
    EXPECT_TRUE(client.Connect());
    EXPECT_LT(::accept(squatter, nullptr, nullptr), 0);
    ::close(squatter);
}

TEST(EngineClientCore, ASendTheEngineNeverTakesEndsTheLink) {
    // An engine that answers the request word and then reads nothing more, with a small window.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    shared::WriteAppSetting(QString::fromLatin1(kPortSetting), QString::number(ntohs(addr.sin_port)), true);
    const QByteArray answer = makeFrame(answerWord());
    std::atomic<bool> finish = false;
    std::thread engine([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        QByteArray hello(kFrameSize, '\0');
        ::recv(fd, hello.data(), size_t(hello.size()), MSG_WAITALL);
        ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        while (!finish)
            ::poll(nullptr, 0, 20);
        ::close(fd);
    });

    EngineClient client;
    client.setSendTimeoutMs(300);
    int lost = 0;
    QObject::connect(&client, &EngineClient::linkLost, [&lost] { ++lost; });
    ASSERT_TRUE(client.Connect());
    bool sent = true;
    for (int i = 0; sent && i < 100000; ++i) // at most 100 MB; the windows fill long before
        sent = client.SendCommand(QStringLiteral("<[version]"));
    EXPECT_FALSE(sent);
    EXPECT_FALSE(client.Connected());
    // Its user hears of it as of any other lost link, once.
    EXPECT_EQ(lost, 1);
    finish = true;
    engine.join();
    ::close(listener);
}

TEST_F(ControlLink, ATakenPortGivesAFallbackThatClientsFind) {
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QString taken = QString::number(squatter.serverPort());
    shared::WriteAppSetting(QString::fromLatin1(kPortSetting), taken, true);
    ASSERT_TRUE(server.open());
    EXPECT_NE(server.port(), squatter.serverPort());
    EXPECT_EQ(publishedPort(), server.port());
    // The user's setting stays as it was.
    EXPECT_EQ(shared::ReadAppSetting(QString::fromLatin1(kPortSetting), QString(), true), taken);

    ControlClient client;
    ASSERT_TRUE(client.Connect());
    EXPECT_TRUE(client.ForceRefresh());
    ASSERT_TRUE(wait::waitUntil([&] { return engine.log.size() == 1; }, 20000));
    EXPECT_EQ(engine.log, QStringList{"start:1"});
    EXPECT_TRUE(client.Terminate());
    ASSERT_TRUE(wait::waitUntil([&] { return engine.log.size() == 2; }, 20000));
    EXPECT_EQ(engine.log.last(), "terminate");

    server.close();
    EXPECT_EQ(publishedPort(), -1);
}

TEST(EngineClientCore, WithoutAnEngine) {
    // A port nobody listens on: one just freed.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    shared::WriteAppSetting(QString::fromLatin1(kPortSetting), QString::number(probe.serverPort()), true);
    probe.close();
    ControlClient client;
    EXPECT_FALSE(client.Connect());
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.Terminate());
    EXPECT_FALSE(client.ForceRefresh());
    EXPECT_FALSE(client.Cancel());
}

TEST(EngineClientCore, AnotherUsersListenerNeverHearsTheRequestWord) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a listener as another user here";
    // Another user's program on the engine's port: it reports how many bytes it got before the client left.
    const quint16 port = tn::test::freeLoopbackPort(SOCK_STREAM);
    QProcess squatter;
    squatter.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                    QStringLiteral("import socket, sys\n"
                                   "l = socket.create_server(('127.0.0.1', int(sys.argv[1])))\n"
                                   "print('ready', flush=True)\n"
                                   "c, _ = l.accept(); n = 0\n"
                                   "while (part := c.recv(65536)): n += len(part)\n"
                                   "print(n, flush=True)\n"),
                    QString::number(port)});
    ASSERT_TRUE(squatter.waitForReadyRead(30000)) << squatter.readAllStandardError().toStdString();
    ASSERT_EQ(squatter.readLine().trimmed(), "ready");
    shared::WriteAppSetting(QString::fromLatin1(kPortSetting), QString::number(port), true);
    EngineClient client;
    EXPECT_FALSE(client.Connect());
    ASSERT_TRUE(squatter.waitForFinished(30000));
    EXPECT_EQ(squatter.readAllStandardOutput().trimmed(), "0");
}

TEST(EngineClientCore, AnEngineThatNeverAnswersIsNoEngine) {
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress(QHostAddress::LocalHost), 0));
    shared::WriteAppSetting(QString::fromLatin1(kPortSetting), QString::number(mute.serverPort()), true);
    EngineClient client;
    EXPECT_FALSE(client.Connect()); // after its 5-second wait
    EXPECT_FALSE(client.Connected());
}

} // namespace
} // namespace tn::indexer

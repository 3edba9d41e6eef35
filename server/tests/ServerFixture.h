#pragma once
// A server on a free loopback port in a thread of the test, over a web root in a fresh TUNARO_HOME, and a raw
// socket client.
#include "server/HttpServer.h"
#include "tests/support/TestHome.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <thread>

namespace tn::server::test {

struct Answer {
    QByteArray statusLine;
    QList<QByteArray> headerLines; // as sent, without line ends
    QByteArray body;
    QByteArray header(const QByteArray& name) const; // value of the first such line, any case
    QList<QByteArray> headerNames() const;
};

// Splits a stream of answers; `headRequests` marks the answers that carry no body.
QList<Answer> splitAnswers(QByteArray stream, const QList<bool>& headRequests = {});

class RunningServer {
public:
    explicit RunningServer(ServerOptions options = {}, PageHooks* hooks = nullptr);
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    quint16 port() const { return port_; }
    QString url(const QString& path) const;
    // Stops the loop; the log is committed by then.
    void stop();

private:
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    quint16 port_ = 0;
};

// The web root and its neighbours under a fresh home.
struct WebSite {
    tn::test::TempHome home;
    QString main = home.file(QStringLiteral("main"));
    QString root = main + QStringLiteral("/Server/Scripts");
    ServerOptions options() const;
    QString put(const QString& webPath, const QByteArray& bytes) const; // returns the file's path
    QStringList logLines() const;
};

// A connection to the server from `fromAddress` (a loopback address); -1 (and a test failure) when none.
int connectFrom(quint16 port, const char* fromAddress = "127.0.0.1");
// Sends all the bytes; false when the connection failed first.
bool sendAll(int fd, const QByteArray& bytes);
// Sends the bytes on a fresh connection from `fromAddress`, half-closes, and reads until the server closes.
QByteArray exchange(quint16 port, const QByteArray& request, const char* fromAddress = "127.0.0.1");
// Connects and waits until the server closes the connection without sending; true when it did.
bool closedWithoutAnswer(quint16 port, const char* fromAddress = "127.0.0.1", const QByteArray& send = {});

} // namespace tn::server::test

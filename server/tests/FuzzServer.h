#pragma once
// A real server for fuzz targets: on a free loopback port in a thread of its own, over a small web root in
// a fresh TUNARO_HOME that lives as long as the process, and the raw socket calls that feed it.
#include "server/HttpServer.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <thread>

namespace tn::server::fuzz {

// Points TUNARO_HOME at a fresh folder (once per process) and returns it.
const QString& fuzzHome();
// Writes a file below the home, making its folders.
void putFile(const QString& path, const QByteArray& bytes);

class LoopbackServer {
public:
    // With its control link in the home's settings folder when `withControl`.
    LoopbackServer(ServerOptions options, PageHooks* hooks, bool withControl = false);
    ~LoopbackServer();
    quint16 port() const { return port_; }
    const QString& controlPath() const { return controlPath_; }

private:
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    quint16 port_ = 0;
    QString controlPath_;
};

// Sends the bytes on a fresh connection, half-closes, and reads until the server closes. False when the
// server neither closed nor sent anything for `timeoutMs`. `reset` (when given) tells whether the connection
// ended in a reset (the server closed while bytes were still arriving), which may have cut the answer short.
bool exchange(quint16 port, const QByteArray& bytes, QByteArray* answer, int timeoutMs = 20000,
              bool* reset = nullptr);
// A control socket with a name of its own, connected to the link at `path`; -1 when none could be made.
int controlClient(const QString& path);
// The next datagram on `socket`; false when none came within `timeoutMs`.
bool receiveDatagram(int socket, QByteArray* datagram, int timeoutMs = 20000);

} // namespace tn::server::fuzz

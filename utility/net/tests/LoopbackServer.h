#pragma once
// Runs tests/loopback_server.py on 127.0.0.1 for the transfer tests, and the curl and sha256sum oracles.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tn::net::test {

class LoopbackServer {
public:
    // With `tls`, the server speaks HTTPS with a freshly made self-signed certificate.
    explicit LoopbackServer(bool tls = false);
    ~LoopbackServer();

    bool ok() const { return port_ > 0; }
    QString root() const { return dir_.path(); }
    QString url(const QString& path) const;
    // Writes random bytes (seeded) as ROOT/name.
    QByteArray addFile(const QString& name, qint64 size, quint32 seed = 1);
    void addReply(const QString& name, const QByteArray& body);
    QList<QJsonObject> requests() const;
    void clearRequests();

private:
    QTemporaryDir dir_;
    QProcess proc_;
    int port_ = 0;
    bool tls_ = false;
};

// The bytes curl fetches from the address (no proxy), into a file; empty on failure.
QString curlFetch(const QString& url, const QString& target);
// sha256sum's digest of a file.
QString sha256sum(const QString& path);

} // namespace tn::net::test

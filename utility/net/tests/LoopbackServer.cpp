/*
 * Runs the Python loopback server as a child process, working in a private temporary directory.
 * The server reports its port as its first line of output. It answers "/reply/<name>" with the
 * file "<name>.reply" and logs each request as one JSON object per line in "requests.log". With
 * TLS, openssl first makes a one-day self-signed certificate for 127.0.0.1. The curl and sha256sum
 * helpers give independent results that the transfer tests can compare against.
 */
#include "LoopbackServer.h"

#include "tests/support/TestHome.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace tn::net::test {

// If any step fails, port_ stays 0 so ok() reports false. The failure is also recorded with
// ADD_FAILURE, without stopping the test.
LoopbackServer::LoopbackServer(bool tls) : tls_(tls) {
    QStringList args{tn::test::sourceDir() + QStringLiteral("/utility/net/tests/loopback_server.py"), dir_.path()};
    if (tls) {
        const QString cert = dir_.filePath(QStringLiteral("cert.pem")), key = dir_.filePath(QStringLiteral("key.pem"));
        const int rc = QProcess::execute(QStringLiteral("openssl"),
                                         {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                          QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                          key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
                                          QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        if (rc != 0) {
            ADD_FAILURE() << "openssl could not make a certificate";
            return;
        }
        args << cert << key;
    }
    // The server's stderr is forwarded to the test's own stderr, so stdout holds only the port
    // line that is read below.
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(QStringLiteral("/usr/bin/python3"), args);
    // Waits up to 10 s for the process to start and up to 20 s for its first output.
    if (!proc_.waitForStarted(10000) || !proc_.waitForReadyRead(20000)) {
        ADD_FAILURE() << "the loopback server did not start";
        return;
    }
    // A first line that is not a number turns into 0, which leaves the server marked as not ok.
    port_ = proc_.readLine().trimmed().toInt();
}

LoopbackServer::~LoopbackServer() {
    // Kills the server and waits up to 5 s, so the process does not outlive the test that made it.
    proc_.kill();
    proc_.waitForFinished(5000);
}

QString LoopbackServer::url(const QString& path) const {
    // The path is appended as it is, so it must begin with "/".
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_).arg(path);
}

// The same seed always gives the same bytes. Each byte is the low 8 bits of one 32-bit draw.
QByteArray LoopbackServer::addFile(const QString& name, qint64 size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(gen.generate() & 0xFF);
    tn::test::writeFile(dir_.filePath(name), data);
    return data;
}

void LoopbackServer::addReply(const QString& name, const QByteArray& body) {
    tn::test::writeFile(dir_.filePath(name + QStringLiteral(".reply")), body);
}

// Returns an empty list when the log does not exist, for example right after clearRequests().
// Blank lines are skipped, and a line that is not valid JSON becomes an empty object.
QList<QJsonObject> LoopbackServer::requests() const {
    QList<QJsonObject> out;
    QFile f(dir_.filePath(QStringLiteral("requests.log")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

void LoopbackServer::clearRequests() { QFile::remove(dir_.filePath(QStringLiteral("requests.log"))); }

QString curlFetch(const QString& url, const QString& target) {
    QProcess p;
    // "-sSL" keeps curl quiet but still prints errors, and makes it follow redirects. "--noproxy
    // *" sends the request straight to the address even if proxy variables are set.
    p.start(QStringLiteral("curl"), {QStringLiteral("-sSL"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                     QStringLiteral("-o"), target, url});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "curl failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return target;
}

QString sha256sum(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "sha256sum failed on " << path.toStdString();
        return {};
    }
    // sha256sum prints "digest  path", so the first field before a space is the digest.
    return QString::fromLatin1(p.readAllStandardOutput().split(' ').value(0));
}

} // namespace tn::net::test

#include "servercfg/InstanceGuard.h"

#include "platform/places/Places.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>

#include <sys/un.h>
#include <unistd.h>

namespace tn::servercfg {

namespace {

bool fitsSocketAddress(const QString& path) {
    return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

// The runtime folder when it is this user's alone, as the XDG rules have it; "" otherwise.
QString privateRuntimeDir() {
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return tn::places::isOwnPrivateFolder(dir) ? dir : QString();
}

} // namespace

QString instanceName() {
    const QString folder = QFileInfo(tn::places::configDir()).canonicalFilePath();
    if (folder.isEmpty())
        return {};
    const QString inFolder = folder + QStringLiteral("/tnsrvcfg.instance");
    if (fitsSocketAddress(inFolder))
        return inFolder;
    const QString runtime = privateRuntimeDir();
    if (runtime.isEmpty())
        return {};
    const QString inRuntime =
        runtime + QStringLiteral("/tnsrvcfg-") +
        QString::fromLatin1(
            QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(32));
    return fitsSocketAddress(inRuntime) ? inRuntime : QString();
}

InstanceGuard::InstanceGuard(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

InstanceGuard::Claim InstanceGuard::claim() {
    if (name_.isEmpty()) {
        std::fprintf(stderr, "tnsrvcfg: no private place for the single-window guard; a second window on these "
                             "settings is not prevented\n");
        return Claim::First;
    }
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(2000)) {
        probe.write("raise\n");
        probe.waitForBytesWritten(2000);
        QByteArray reply;
        // The first window answers once its start is through, which a loaded machine may take a while over.
        while (!reply.contains('\n') && probe.waitForReadyRead(30000))
            reply += probe.readAll();
        if (reply.startsWith("raised")) {
            std::fprintf(stderr, "tnsrvcfg: the window for these settings is open already; it was raised\n");
            return Claim::Raised;
        }
        std::fprintf(stderr, "tnsrvcfg: a window for these settings is open already (%s) but does not answer\n",
                     qPrintable(name_));
        return Claim::NoAnswer;
    }
    // Nobody answers: a socket file left by a crashed instance is stale.
    QLocalServer::removeServer(name_);
    // No socket options: the folder is private already, and Qt would bind them through a longer temporary path.
    server_ = new QLocalServer(this);
    if (!server_->listen(name_)) {
        std::fprintf(stderr, "tnsrvcfg: the single-window guard %s cannot listen (%s); a second window on these "
                             "settings is not prevented\n",
                     qPrintable(name_), qPrintable(server_->errorString()));
        return Claim::First;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->readAll().contains("raise"))
                    return;
                Q_EMIT raiseRequested();
                s->write("raised\n");
            });
        }
    });
    return Claim::First;
}

} // namespace tn::servercfg

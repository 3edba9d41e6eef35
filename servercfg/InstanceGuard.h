#pragma once
// One utility per settings folder: a second start asks the running one to raise its window and ends.
#include <QObject>
#include <QString>

class QLocalServer;

namespace tn::servercfg {

class InstanceGuard : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,    // this is the first instance: it now listens (or no guard could be had; it runs anyway)
        Raised,   // another instance runs on these settings and raised its window
        NoAnswer, // another instance holds the guard but did not answer
    };

    // `name` is the guard socket's path; "" runs without a guard.
    explicit InstanceGuard(const QString& name, QObject* parent = nullptr);
    // What became of the claim; every outcome but First has been told on stderr.
    Claim claim();

Q_SIGNALS:
    void raiseRequested();

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

// The guard socket for the running user's settings folder: in that folder itself, which is this user's own, so
// no other user can take the name first and every path to the folder (a link) finds the same socket. Where
// that path is too long for a socket, the user's runtime folder keyed on the folder's canonical path; "" when
// there is neither.
QString instanceName();

} // namespace tn::servercfg

#pragma once
// One utility per user: a second start asks the running one to raise its window and ends.
#include <QObject>
#include <QString>

class QLocalServer;

namespace tn::servercfg {

class InstanceGuard : public QObject {
    Q_OBJECT
public:
    // `name` tells instances of different settings homes apart.
    explicit InstanceGuard(const QString& name, QObject* parent = nullptr);
    // True when this is the first instance (it now listens); false when another one runs and was asked to
    // raise its window.
    bool claim();

Q_SIGNALS:
    void raiseRequested();

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

// The guard's name for the running user's settings home.
QString instanceName();

} // namespace tn::servercfg

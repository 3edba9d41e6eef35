#pragma once
// The desktop's client of the indexing engine: connects (starting the engine when it is not running), asks
// for refresh runs and for the engine's state, and turns what the engine sends into three events.
#include "indexer/protocol/EngineClient.h"

#include <QObject>
#include <QString>

namespace tn::desktop {

class IndexEngineForm : public QObject {
    Q_OBJECT
public:
    explicit IndexEngineForm(QObject* parent = nullptr);
    // Closes a connected link.
    ~IndexEngineForm() override;

    // Each event is raised only while its switch is on.
    bool StateEventsEnabled = false;
    bool CompletedEventsEnabled = false;
    bool ProgressEventsEnabled = false;

    // The engine's program; the program folder's tnrindex unless set.
    QString enginePath() const;
    void setEnginePath(const QString& path) { enginePath_ = path; }

    // Connects to the engine on 127.0.0.1 and identifies; when that fails and the engine's program exists
    // but no engine runs for this data folder, starts it (installing its service first when needed) and
    // tries again. True when the link is up and identified. Every wait is bounded.
    bool Connect();
    bool Connected() const { return client_.Connected(); }
    // Asks the engine for its state: False only when it answered "idle" within 5 seconds.
    bool Busy();
    // Sends ">[forced-start]" or ">[start]"; true when the request went out (the engine ignores a start
    // while it is not idle, without an answer).
    bool Start(bool forced);
    // Sends ">[cancel]"; true when it went out.
    bool Cancel() { return client_.Cancel(); }
    // The state of the last state message; -1 while an asked-for state has not come.
    qint16 lastState() const { return lastState_; }

    // Handles one message of the engine (as the link delivers them after identification).
    void handleMessage(const QString& message);

Q_SIGNALS:
    void IndexProgressChanged(qint16 Progress);
    void IndexStateChanged(qint16 State, const QString& StateMessage);
    void IndexCompleted(qint32 filesScanned, qint32 filesAdded, qint32 filesUpdated, qint32 filesRemoved);
    // The engine closed an identified link or it broke; nothing reconnects by itself.
    void LinkLost();

private:
    bool startEngine(const QString& program);
    bool connectWhileStarting();

    indexer::EngineClient client_;
    QString enginePath_;
    qint16 lastState_ = 0;
};

} // namespace tn::desktop

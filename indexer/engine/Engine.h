#pragma once
// The indexing engine: a one-second scheduler, change checks on the library's folder dates, refresh runs on
// the library's worker, and the control link that reports them. Everything runs on the engine's thread
// except the run itself, whose events arrive here in order.
#include "indexer/engine/ScanSchedule.h"
#include "indexer/protocol/ControlServer.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <memory>

namespace tn::medialib {
class EngineLibrary;
class RefreshWorker;
} // namespace tn::medialib

namespace tn::indexer {

class Engine : public QObject, public ControlHandler {
    Q_OBJECT
public:
    explicit Engine(ScanSchedule::Clock clock = {}, QObject* parent = nullptr);
    ~Engine() override;

    // Opens the control link, loads the last scan and starts the scheduler. With `refreshRequested` the
    // first tick starts a forced run.
    void start(bool refreshRequested);
    // The orderly end: no more ticks, the link closed, a running run cancelled and waited for (without
    // blocking the thread), the library closed. finished() follows.
    void requestShutdown();
    bool shuttingDown() const { return shuttingDown_; }

    // The scheduler's tick (also called by tests instead of the timer).
    void tick();

    ControlServer& server() { return server_; }
    const ScanSchedule& schedule() const { return schedule_; }
    QDateTime lastScan() const { return lastScan_; }

    // ControlHandler
    QString versionText() const override;
    int currentState() const override { return state_; }
    int currentProgress() const override { return progress_; }
    bool active() const override { return active_; }
    void startIndex(bool forced) override;
    void cancelRun() override;
    void terminate() override;
    void setScanInterval(qint32 seconds) override { schedule_.setInterval(seconds); }

Q_SIGNALS:
    void finished();

private:
    void onStatus(int status, const QString& description);
    void onProgress(float value);
    void onComplete(qint32 scanned, qint32 added, qint32 updated, qint32 removed);
    // A run that could not store its work: the clients learn why before its report.
    void onFailed(const QString& reason);
    void endOfScan(qint32 scanned, qint32 added, qint32 updated, qint32 removed);
    void finishShutdown();

    ControlServer server_;
    ScanSchedule schedule_;
    QTimer ctlTimer_;
    std::unique_ptr<medialib::EngineLibrary> library_;
    std::unique_ptr<medialib::RefreshWorker> worker_;
    int state_ = 0;
    int progress_ = 0;
    QDateTime lastScan_;
    bool active_ = false;
    bool refreshRequested_ = false;
    bool shuttingDown_ = false;
    bool finished_ = false;
};

} // namespace tn::indexer

#include "indexer/engine/Engine.h"

#include "medialib/refresh/EngineLibrary.h"
#include "medialib/refresh/RefreshRun.h"
#include "medialib/refresh/RefreshWorker.h"
#include "platform/datetime/DateTime.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QLoggingCategory>
#include <QMetaObject>

#ifndef TN_ENGINE_VERSION
#define TN_ENGINE_VERSION "0.0.0"
#endif

namespace tn::indexer {

Q_LOGGING_CATEGORY(lcEngine, "tunaro.engine")

Engine::Engine(ScanSchedule::Clock clock, QObject* parent)
    : QObject(parent), server_(*this), schedule_(std::move(clock)),
      library_(std::make_unique<medialib::EngineLibrary>()) {
    ctlTimer_.setInterval(1000);
    connect(&ctlTimer_, &QTimer::timeout, this, &Engine::tick);
}

Engine::~Engine() {
    // A run still going is cancelled and joined by the worker; its last events are not delivered.
    worker_.reset();
    library_->close();
}

QString Engine::versionText() const {
    return QStringLiteral(TN_ENGINE_VERSION);
}

void Engine::start(bool refreshRequested) {
    server_.open();
    state_ = 0;
    progress_ = 0;
    schedule_.setInterval(300);
    schedule_.forget();
    lastScan_ = {};
    const QDateTime stored = datetime::parseDateTimeText(
        shared::ReadAppSetting(QString::fromLatin1(kLastScanSetting), QString(), true).trimmed());
    if (stored.isValid() && stored > datetime::zeroDate()) {
        lastScan_ = stored;
        schedule_.markScanned(stored.msecsTo(QDateTime::currentDateTime()));
    }
    refreshRequested_ = refreshRequested;
    ctlTimer_.start();
}

void Engine::tick() {
    if (active_ || shuttingDown_)
        return;
    active_ = true;
    if (refreshRequested_) {
        refreshRequested_ = false;
        startIndex(true);
    } else if (schedule_.due()) {
        startIndex(false);
    } else {
        if (worker_ && !worker_->busy())
            worker_.reset();
        active_ = false;
    }
}

void Engine::startIndex(bool forced) {
    active_ = true;
    if (!library_->open()) {
        qCWarning(lcEngine) << "library not opened:" << library_->openError();
        onFailed(library_->openError());
    }
    const bool changed = library_->isOpen() && (forced || library_->foldersChanged());
    if (changed) {
        if (!worker_) {
            worker_ = std::make_unique<medialib::RefreshWorker>();
            worker_->setRunHooks(&library_->runHooks());
            connect(worker_.get(), &medialib::RefreshWorker::statusUpdate, this, &Engine::onStatus);
            connect(worker_.get(), &medialib::RefreshWorker::refreshProgress, this, &Engine::onProgress);
            connect(worker_.get(), &medialib::RefreshWorker::refreshComplete, this, &Engine::onComplete);
            connect(worker_.get(), &medialib::RefreshWorker::refreshFailed, this, &Engine::onFailed);
        }
        worker_->refreshCollection();
        if (worker_->busy())
            return; // the run's completion ends the check
    }
    endOfScan(0, 0, 0, 0);
}

void Engine::cancelRun() {
    // A run that has not begun yet (it begins a moment after the request) is not begun at all, so a stop
    // right after a start does not wait for a whole run.
    if (active_ && worker_ && !worker_->withdrawRequest())
        worker_->cancelRefresh();
}

void Engine::terminate() {
    // Not inside the link's own handler: the shutdown closes the link.
    QMetaObject::invokeMethod(this, &Engine::requestShutdown, Qt::QueuedConnection);
}

void Engine::onStatus(int status, const QString& description) {
    // Idle is said once the check has ended (endOfScan), when a start is taken again: the run says it a moment
    // before, and a client that saw it then and asked for a check would be ignored.
    if (status == medialib::RS_IDLE && active_)
        return;
    if (status == state_)
        return;
    state_ = status;
    server_.send(QStringLiteral(">[state]=%1|%2").arg(status).arg(description));
}

void Engine::onProgress(float value) {
    // Only a new whole percentage is news: a run of many files would otherwise send a frame per file.
    const int whole = int(vb::roundHalfEven(double(value)));
    if (whole == progress_)
        return;
    progress_ = whole;
    server_.send(QStringLiteral(">[progress]=%1").arg(progress_));
}

void Engine::onFailed(const QString& reason) {
    // The link carries ASCII only, in one frame.
    QString text;
    for (const QChar c : reason)
        text += c.unicode() >= 0x20 && c.unicode() < 0x7f ? c : u'?';
    text = QString::fromLatin1(kFailedMessage) + (text.isEmpty() ? QStringLiteral("unknown") : text);
    server_.send(text.left(kFrameSize));
}

void Engine::onComplete(qint32 scanned, qint32 added, qint32 updated, qint32 removed) {
    progress_ = 0;
    endOfScan(scanned, added, updated, removed);
}

void Engine::endOfScan(qint32 scanned, qint32 added, qint32 updated, qint32 removed) {
    library_->close();
    lastScan_ = QDateTime::currentDateTime();
    schedule_.markScanned();
    active_ = false;
    shared::WriteAppSetting(QString::fromLatin1(kLastScanSetting), datetime::dateTimeText(lastScan_), true);
    onStatus(medialib::RS_IDLE, medialib::refreshStateKey(medialib::RS_IDLE));
    server_.send(QStringLiteral(">[report]=fs|%1|fa|%2|fu|%3|fr|%4").arg(scanned).arg(added).arg(updated).arg(removed));
    if (shuttingDown_) { // not inside the worker's own event, as the shutdown deletes the worker
        QMetaObject::invokeMethod(this, &Engine::finishShutdown, Qt::QueuedConnection);
        return;
    }
    // After the run's last event: its state and its thread's memory go back while the engine waits.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (worker_ && !shuttingDown_)
                worker_->releaseIdleMemory();
        },
        Qt::QueuedConnection);
}

void Engine::requestShutdown() {
    if (shuttingDown_)
        return;
    shuttingDown_ = true;
    ctlTimer_.stop();
    server_.close();
    if (active_) {
        cancelRun(); // the run's completion finishes the shutdown
        return;
    }
    finishShutdown();
}

void Engine::finishShutdown() {
    if (finished_)
        return;
    finished_ = true;
    worker_.reset();
    library_->close();
    Q_EMIT finished();
}

} // namespace tn::indexer

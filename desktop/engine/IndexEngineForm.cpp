#include "desktop/engine/IndexEngineForm.h"

#include "desktop/services/AppSettings.h"
#include "desktop/services/ProgramPaths.h"
#include "indexer/engine/EngineProgram.h"
#include "platform/vbrt/VbRuntime.h"
#include "platform/wait/Wait.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "shared/sysfolders/SysFolders.h"

#include <QProcess>
#include <QStringList>

#include <limits>
#include <optional>

namespace tn::desktop {

namespace {

constexpr int kAnswerWaitMs = 5000;
// How long a just-started engine may take to listen; each connection attempt is itself bounded.
constexpr int kStartWaitMs = 10000;
constexpr int kRetryEveryMs = 100;

// A whole number within [low, high] read from a frame's text, by the one rule every number is read with.
std::optional<qint64> frameNumber(const QString& text, qint64 low, qint64 high) { return WholeNumberIn(text, low, high); }

// Runs the engine's program with its arguments and waits, bounded and on the event loop, for it to end.
void runEngine(const QString& program, const QStringList& arguments, int waitMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForStarted(waitMs))
        return;
    wait::waitUntil([&p] { return p.state() == QProcess::NotRunning; }, waitMs);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(1000);
    }
}

} // namespace

IndexEngineForm::IndexEngineForm(QObject* parent) : QObject(parent) {
    connect(&client_, &indexer::EngineClient::messageReceived, this, &IndexEngineForm::handleMessage);
    connect(&client_, &indexer::EngineClient::linkLost, this, &IndexEngineForm::LinkLost);
}

IndexEngineForm::~IndexEngineForm() = default;

QString IndexEngineForm::enginePath() const {
    return enginePath_.isEmpty() ? ProgramFolder() + QStringLiteral("tnrindex") : enginePath_;
}

bool IndexEngineForm::Connect() {
    // The port is read again by every attempt: the engine's published one first, then the configured one.
    if (client_.Connect())
        return true;
    client_.close();
    const QString program = enginePath();
    if (!shared::FileExists(program))
        return false;
    if (!indexer::engineRunning() && !startEngine(program))
        return false;
    return connectWhileStarting();
}

bool IndexEngineForm::startEngine(const QString& program) {
    const QString name = QString::fromLatin1(indexer::kEngineServiceName);
    if (shared::IsWinNT()) {
        bool installed = false, running = false;
        shared::ServiceStatus(name, installed, running);
        if (!installed) {
            runEngine(program, {QStringLiteral("/install")}, kAnswerWaitMs);
            shared::ServiceStatus(name, installed, running);
        }
        if (installed && !running)
            shared::StartServiceAndWait(name);
    } else {
        runEngine(program, {QStringLiteral("/install")}, kAnswerWaitMs);
        QProcess::startDetached(program, {});
    }
    // A started engine takes its lock first thing; give it the same bounded time to get there.
    return wait::waitUntil([] { return indexer::engineRunning(); }, kAnswerWaitMs, kRetryEveryMs);
}

bool IndexEngineForm::connectWhileStarting() {
    // The engine listens a moment after it took its lock; an engine that ended meanwhile is not waited for.
    bool up = false;
    wait::waitUntil(
        [this, &up] {
            up = client_.Connect();
            return up || !indexer::engineRunning();
        },
        kStartWaitMs, kRetryEveryMs);
    if (!up)
        client_.close();
    return up;
}

bool IndexEngineForm::Busy() {
    if (!Connected())
        return true;
    lastState_ = -1;
    if (!client_.SendCommand(QStringLiteral("<[state]")))
        return true;
    if (!wait::waitUntil([this] { return lastState_ >= 0 || !Connected(); }, kAnswerWaitMs))
        return true;
    return lastState_ < 0 || lastState_ >= 1;
}

bool IndexEngineForm::Start(bool forced) {
    return Connected() &&
           client_.SendCommand(forced ? QStringLiteral(">[forced-start]") : QStringLiteral(">[start]"));
}

void IndexEngineForm::handleMessage(const QString& message) {
    constexpr qint64 s16lo = std::numeric_limits<qint16>::min(), s16hi = std::numeric_limits<qint16>::max();
    if (message.startsWith(u">[version]="))
        return;
    if (message.startsWith(u">[state]=")) {
        const QString value = indexer::ValueAfterEq(message);
        if (value.isEmpty())
            return;
        const QStringList parts = value.split(u'|');
        std::optional<qint64> state;
        QString key;
        if (parts.size() == 2) {
            state = frameNumber(parts.at(0), s16lo, s16hi);
            key = parts.at(1);
        } else {
            state = frameNumber(value, s16lo, s16hi);
        }
        if (!state)
            return;
        lastState_ = qint16(*state);
        if (StateEventsEnabled)
            Q_EMIT IndexStateChanged(lastState_, key);
        return;
    }
    if (message.startsWith(u">[progress]=")) {
        if (!ProgressEventsEnabled)
            return;
        if (const auto progress = frameNumber(indexer::ValueAfterEq(message), s16lo, s16hi))
            Q_EMIT IndexProgressChanged(qint16(*progress));
        return;
    }
    if (message.startsWith(u">[report]=")) {
        const QString value = indexer::ValueAfterEq(message);
        if (!CompletedEventsEnabled || value.isEmpty())
            return;
        const QStringList parts = value.split(u'|');
        if (parts.size() != 8)
            return;
        qint32 counts[4];
        for (int i = 0; i < 4; ++i)
            counts[i] = qint32(frameNumber(parts.at(2 * i + 1), std::numeric_limits<qint32>::min(),
                                           std::numeric_limits<qint32>::max())
                                   .value_or(0));
        Q_EMIT IndexCompleted(counts[0], counts[1], counts[2], counts[3]);
    }
}

} // namespace tn::desktop

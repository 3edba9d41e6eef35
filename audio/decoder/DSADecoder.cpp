/*
 * Decodes an MP3 or a WMA file into a stereo 16-bit WAV file through the av reader, once the
 * stages its chain needs are on offer. Reset turns the lister's stage names into the two
 * availability flags and the missing-stage text; the constructor calls it, so a fresh object is
 * ready. Decode reads chunks on a worker while the caller's event loop runs a single-shot timer
 * for two waits in turn. The unnamed target is committed only after its header has been rewritten
 * with the real data length. Every failure goes through one lambda that sets the error text and
 * number and the error state, then emits DecodeError and DecodeStopped.
 */
#include "audio/decoder/DSADecoder.h"

#include "audio/riff/WavHeader.h"
#include "platform/files/NewFile.h"
#include "platform/av/AudioReader.h"
#include "platform/wait/Wait.h"
#include "platform/av/Capabilities.h"

#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>
#include <QtEndian>
#include <climits>
#include <cstring>
#include <thread>

namespace tn::audio {

namespace {

// All seven stages, in the order MissingFilters lists them. Reset lowercases a copy and marks each
// offered stage with "*", so the entries left unmarked are the missing ones.
const QString kStageList =
    QStringLiteral("WM ASF Reader||WMAudio Decoder DMO||File Source (Async.)||"
                   "MPEG-I Stream Splitter||MPEG Layer-3 Decoder||WAV Dest||File Writer");

// What the worker reports back.
struct RunResult {
    bool ok = false;
    bool stopped = false; // ended by a cancel or a time-out
    QString error;
    qint32 number = 0;
};

} // namespace

// File Source, WAV Dest and File Writer are always offered. The other four depend on what the
// linked library can demux and decode; the MP3 decoder stage needs either of two decoder names.
QStringList ovDSADecoder::availableStages() {
    QStringList stages{QStringLiteral("File Source (Async.)"), QStringLiteral("WAV Dest"),
                       QStringLiteral("File Writer")};
    if (av::hasDemuxer("asf"))
        stages << QStringLiteral("WM ASF Reader");
    if (av::hasDecoder("wmav2") && av::hasDecoder("wmav1"))
        stages << QStringLiteral("WMAudio Decoder DMO");
    if (av::hasDemuxer("mp3"))
        stages << QStringLiteral("MPEG-I Stream Splitter");
    if (av::hasDecoder("mp3float") || av::hasDecoder("mp3"))
        stages << QStringLiteral("MPEG Layer-3 Decoder");
    return stages;
}

ovDSADecoder::ovDSADecoder(StageLister lister, QObject* parent)
    : QObject(parent), lister_(std::move(lister)) {
    Reset();
}

// Emits only on a real change, new state first, so setting the current state again is silent.
void ovDSADecoder::SetState(int state) {
    if (state == state_)
        return;
    const int old = state_;
    state_ = state;
    Q_EMIT StateChanged(state, old);
}

void ovDSADecoder::Reset() {
    wmaAvailable_ = mp3Available_ = false;
    QString lower = kStageList.toLower();
    missing_.clear();
    int wma = 0, mp3 = 0;
    // Names match case-insensitively after trimming, and names that belong to neither chain are
    // skipped.
    for (const QString& stage : lister_ ? lister_() : QStringList()) {
        const QString name = stage.toLower().trimmed();
        const bool forWma =
            name == QLatin1String("wm asf reader") || name == QLatin1String("wmaudio decoder dmo");
        const bool forMp3 = name == QLatin1String("file source (async.)") ||
                            name == QLatin1String("mpeg-i stream splitter") ||
                            name == QLatin1String("mpeg layer-3 decoder");
        const bool forBoth = name == QLatin1String("wav dest") || name == QLatin1String("file writer");
        if (!forWma && !forMp3 && !forBoth)
            continue;
        // A shared stage counts for both chains. A count must equal the chain's stage count
        // exactly: WMA needs 4 (its two plus the two shared) and MP3 needs 5. A stage listed twice
        // counts twice, so offering the MP3 decoder again gives 6 and turns the MP3 chain off.
        wma += forWma || forBoth;
        mp3 += forMp3 || forBoth;
        lower.replace(name, QStringLiteral("*"));
    }
    wmaAvailable_ = wma == 4;
    mp3Available_ = mp3 == 5;
    if (!wmaAvailable_ || !mp3Available_) {
        const QStringList names = kStageList.split(QStringLiteral("||"));
        const QStringList marks = lower.split(QStringLiteral("||"));
        // Unmarked entries are appended in kStageList order, with CR LF between them.
        for (qsizetype i = 0; i < names.size() && i < marks.size(); ++i) {
            if (marks[i].isEmpty() || marks[i] == QLatin1String("*"))
                continue;
            if (!missing_.isEmpty())
                missing_ += QStringLiteral("\r\n");
            missing_ += names[i];
        }
    }
    // Also leaves the object idle, with no error and no pending cancel; from the idle state this
    // emits nothing.
    SetState(OVDSA_IDLE);
    errorDescription_.clear();
    errorNumber_ = 0;
    cancel_ = false;
}

bool ovDSADecoder::WMADecode(const QString& src, const QString& trg, qint32 timeOut) {
    return Decode(Chain::Wma, src, trg, timeOut);
}

bool ovDSADecoder::MP3Decode(const QString& src, const QString& trg, qint32 timeOut) {
    return Decode(Chain::Mp3, src, trg, timeOut);
}

bool ovDSADecoder::Decode(Chain chain, const QString& source, const QString& target, qint32 timeOut) {
    // A handler run while this object waits cannot start a second run on it.
    if (running_)
        return false;
    // The guard clears running_ on every return below, including the early ones.
    running_ = true;
    const auto idle = qScopeGuard([this] { running_ = false; });
    errorDescription_.clear();
    errorNumber_ = 0;
    cancel_ = false;
    // Clearing happens before the availability check. An unavailable chain therefore returns false
    // with a clean error state, and with no event when the object was already idle.
    SetState(OVDSA_IDLE);
    if (!(chain == Chain::Wma ? wmaAvailable_ : mp3Available_))
        return false;

    // The step numbers of the stages: source, target, run.
    const int openStep = 1, targetStep = chain == Chain::Wma ? 4 : 5, runStep = chain == Chain::Wma ? 14 : 18;
    // The step numbers are 1 for open, 2 for the format check, 4 (WMA) or 5 (MP3) for the target,
    // 14 or 18 for the run, and one more for the commit. A step of 0 adds no suffix, which gives
    // plain "Canceled" or "Timeout".
    const auto fail = [this](const QString& text, qint32 number, int step) {
        errorDescription_ = step > 0 ? text + QStringLiteral("\r\nStep = ") + QString::number(step) : text;
        errorNumber_ = number;
        SetState(OVDSA_ERROR);
        Q_EMIT DecodeError(errorDescription_);
        Q_EMIT DecodeStopped();
        return false;
    };

    av::AudioReader reader;
    reader.setCancelFlag(&cancel_);
    // The reader delivers interleaved 16-bit stereo, which is why both headers say 2 channels.
    // Through the cancel flag, Cancel can also cut a read short. The reader's code is negated to
    // give the error number.
    if (const av::Error e = reader.open(source, av::SampleKind::Int16Interleaved, 2); !e.ok())
        return fail(e.message(), -e.code(), openStep);
    const QString format = reader.formatName();
    // The container name decides the match: "asf" for WMA, "mp3" for MP3. A mismatch is error 1 at
    // step 2.
    if (chain == Chain::Wma ? format != QLatin1String("asf") : format != QLatin1String("mp3"))
        return fail(QStringLiteral("The file is not %1 audio")
                        .arg(chain == Chain::Wma ? QStringLiteral("WMA") : QStringLiteral("MP3")),
                    1, openStep + 1);
    // Unnamed until whole, so a kill or a cancel leaves nothing; written through its /proc name.
    files::NewFile out(target);
    QFile file(out.path());
    // The header is written first with a data length of 0 and rewritten with the real length only
    // when the end is reached.
    if (!out.isOpen() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(pcm16WavHeader(reader.outputRate(), 2, 0)) != 44)
        return fail(QStringLiteral("Cannot create the target file %1").arg(target), 2, targetStep);

    // No failure before this point emits DecodeStarted.
    SetState(OVDSA_DECODING);
    Q_EMIT DecodeStarted();

    QTimer timer;
    timer.setSingleShot(true);
    // Seconds become milliseconds within the int range. For example, 600 gives 600000, while 0 or
    // a negative value gives 0, so the timer fires on the first pass of the event loop.
    const qint64 ms = std::clamp<qint64>(qint64(timeOut) * 1000, 0, INT_MAX);
    // phase tells which wait is running. timedOut keeps the phase the timer fired in, and stays 0
    // when it never fired.
    int phase = 1, timedOut = 0;
    std::atomic<bool> stop{false};
    // The timer fires on the event loop, and the worker polls the atomic stop before each read.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        timedOut = phase;
        stop = true;
    });
    timer.start(int(ms));

    RunResult result;
    wait::runOnWorker([&](QEventLoop& loop) {
        av::AudioChunk chunk;
        bool end = false;
        bool flowing = false;
        quint64 bytes = 0;
        while (!end) {
            if (stop || cancel_) {
                result.stopped = true;
                break;
            }
            if (const av::Error e = reader.read(chunk, &end); !e.ok()) {
                if (cancel_) {
                    result.stopped = true; // the cancel interrupted the read
                    break;
                }
                result.error = e.message();
                result.number = -e.code();
                break;
            }
            // The final read carries no samples; the loop condition then ends the loop.
            if (end || chunk.frames == 0)
                continue;
            const qint64 n = qint64(chunk.interleaved.size()) * 2;
            bytes += quint64(n);
            // The RIFF size field holds 36 plus the data bytes in 32 bits, so the data may be at
            // most 4294967259 bytes.
            if (bytes > 0xFFFFFFFFULL - 36) {
                result.error = QStringLiteral("The decoded audio is too long for a WAV file");
                result.number = 3;
                break;
            }
            // WAV samples are little-endian, so a big-endian host swaps them in place before
            // writing.
            if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
                for (int16_t& s : chunk.interleaved)
                    s = qToLittleEndian(s);
            if (file.write(reinterpret_cast<const char*>(chunk.interleaved.data()), n) != n) {
                result.error = file.errorString();
                result.number = 4;
                break;
            }
            // The first written chunk starts the second wait. It is queued through the loop, not
            // done on the worker, so the timer is restarted with the full time, and phase is
            // changed, on the event loop.
            if (!flowing) {
                flowing = true;
                // The second wait starts once samples flow.
                QMetaObject::invokeMethod(
                    &loop,
                    [&] {
                        phase = 2;
                        timer.start(int(ms));
                    },
                    Qt::QueuedConnection);
            }
        }
        // Only a run that reached the end without error gets its real header; a stopped run keeps
        // the zero header and is discarded below.
        if (end && result.error.isEmpty()) {
            if (!file.seek(0) || file.write(pcm16WavHeader(reader.outputRate(), 2, bytes)) != 44 ||
                !file.flush()) {
                result.error = file.errorString();
                result.number = 4;
            } else {
                result.ok = true;
            }
        }
        file.close();
    });
    // Stops the timer so that it cannot fire once the run is over.
    timer.stop();

    // A run that finished just as a wait ran out still counts as finished.
    if (result.ok && !cancel_ && out.commit(files::NewFile::Existing::Replace)) {
        SetState(OVDSA_COMPLETE);
        Q_EMIT DecodeStopped();
        return true;
    }
    // Every failure below discards the unnamed file, so an existing target keeps its contents.
    out.discard();
    // A cancel takes precedence over a time-out.
    if (cancel_)
        return fail(QStringLiteral("Canceled"), -3, 0);
    // -1 means the first wait ran out before any samples were written, and -2 means the second
    // wait ran out.
    if (timedOut)
        return fail(QStringLiteral("Timeout"), timedOut == 1 ? -1 : -2, 0);
    // With no cancel, time-out or run error, the run finished but the commit failed. That is error
    // 2 at the step after the run, 15 or 19.
    if (result.error.isEmpty())
        return fail(QStringLiteral("Cannot replace the target file %1").arg(target), 2, runStep + 1);
    return fail(result.error, result.number, runStep);
}

} // namespace tn::audio

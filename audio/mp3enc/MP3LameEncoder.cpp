#include "audio/mp3enc/MP3LameEncoder.h"

#include "audio/fileops/FileOps.h"
#include "audio/mp3enc/LameEncoder.h"

#include "platform/wait/Wait.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <thread>

namespace tn::audio {

void ovMP3LameEncoder::setWaveFile(const QString& path) {
    const bool ok =
        path.right(4).compare(QLatin1String(".wav"), Qt::CaseInsensitive) == 0 && IsExistingFile(path);
    waveFile_ = ok ? path : QString();
}

void ovMP3LameEncoder::setMp3File(const QString& path) {
    mp3File_ = path.right(4).compare(QLatin1String(".mp3"), Qt::CaseInsensitive) == 0 ? path : QString();
}

void ovMP3LameEncoder::onProgress(qint64 done, qint64 total) {
    // Once a cancel is asked for, the next report says so instead of the progress, once.
    if (cancel_) {
        if (!canceledRaised_) {
            canceledRaised_ = true;
            Q_EMIT Canceled();
        }
        return;
    }
    if (total > 0)
        Q_EMIT EncodingProgress(float(double(done) / double(total) * 100.0));
}

bool ovMP3LameEncoder::Encode() {
    // A handler run while this object waits cannot start a second run on it.
    if (running_)
        return false;
    running_ = true;
    const auto idle = qScopeGuard([this] { running_ = false; });
    lastError_ = AudioError();
    if (mp3File_.isEmpty() || waveFile_.isEmpty())
        return false;
    cancel_ = false;
    canceledRaised_ = false;

    cLameEncoder engine;
    engine.setWAVFile(waveFile_);
    engine.setMp3File(mp3File_);
    engine.setEncodingPreset(preset_);
    if (bitrate_ > 0)
        engine.setBitrate(bitrate_);
    if (sampleRate_ > 0)
        engine.setSampleRate(sampleRate_);
    engine.setSetVBRQuality(vbrQuality_);
    engine.setUseVBR(vbrMode_);
    engine.setOutputMode(channelMode_);

    // The worker's reports are queued to this object's thread and handled in order while the loop waits.
    // Reports that arrive while the caller is busy are merged: it sees the latest one, and the queue holds at
    // most one.
    engine.setProgressHandler([this](qint64 done, qint64 total, bool& cancel) {
        if (cancel_)
            cancel = true;
        latestDone_ = done;
        latestTotal_ = total;
        if (!progressQueued_.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [this] {
                    progressQueued_ = false;
                    onProgress(latestDone_, latestTotal_);
                },
                Qt::QueuedConnection);
    });
    engine.setCancelCheck([this] { return cancel_.load(); });

    bool completed = false;
    AudioError error;
    wait::runOnWorker([&](QEventLoop&) {
        try {
            completed = engine.Encode();
        } catch (const AudioError& e) {
            error = e;
        } catch (const std::exception& e) {
            error = AudioError(29770, AudioError::sourceOf("lameConvert"), QString::fromLocal8Bit(e.what()));
        }
    });

    lastError_ = error;
    if (!completed && !error.isError() && !canceledRaised_) {
        canceledRaised_ = true;
        Q_EMIT Canceled();
    }
    return completed;
}

} // namespace tn::audio

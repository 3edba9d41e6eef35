#include "audio/wmaenc/WMAEncoder.h"

#include "audio/fileops/FileOps.h"
#include "platform/files/NewFile.h"
#include "platform/av/AudioReader.h"
#include "platform/wait/Wait.h"
#include "platform/av/AudioWriter.h"
#include "platform/vbrt/VbRuntime.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QScopeGuard>
#include <thread>

namespace tn::audio {

namespace {

// Preset number - 1 to bit rate. The constant presets keep their rates; each variable one takes its
// nominal rate; each quality one the rate its profile's block size stood for.
constexpr int kPresetBitrates[19] = {
    48000, 64000, 96000, 128000, 160000, 192000, 256000, 320000, // CBR 48 .. 320
    48000, 64000, 96000, 128000, 160000, 192000,                 // VBR 48 .. 192
    64000, 64000, 96000, 192000, 256000,                         // quality 25, 50, 75, 90, 98
};

enum class Outcome { Completed, Canceled, Failed };

} // namespace

int wmaPresetBitrate(int preset) {
    return preset >= 1 && preset <= 19 ? kPresetBitrates[preset - 1] : 0;
}

void ovWMAEncoder::setSourceFile(const QString& path) {
    if (IsExistingFile(path))
        source_ = path;
}

void ovWMAEncoder::setEncPreset(qint32 preset) {
    if (preset >= 1 && preset <= 19)
        preset_ = preset;
}

bool ovWMAEncoder::Encode() {
    // A handler run while this object waits cannot start a second run on it.
    if (running_)
        return false;
    running_ = true;
    const auto idle = qScopeGuard([this] { running_ = false; });
    lastError_.clear();
    cancel_ = false;
    Q_EMIT StateChanged(ES_STARTING);

    const auto fail = [this](const QString& why) {
        lastError_ = why;
        Q_EMIT StateChanged(ES_ERROR);
        Q_EMIT StateChanged(ES_IDLE);
        return false;
    };
    av::AudioReader reader;
    reader.setCancelFlag(&cancel_);
    if (source_.isEmpty())
        return fail(QStringLiteral("No source file"));
    if (const av::Error e = reader.open(source_, av::SampleKind::FloatPlanar, 2, 44100); !e.ok())
        return fail(e.message());
    // Unnamed until whole, so a kill or a cancel leaves nothing; the writer opens it by its /proc name.
    files::NewFile out(target_);
    if (!out.isOpen())
        return fail(QStringLiteral("Cannot create the target file %1").arg(target_));
    av::AudioWriter writer;
    if (const av::Error e = writer.open(out.path(), {QStringLiteral("asf"), QStringLiteral("wmav2"),
                                                     wmaPresetBitrate(preset_), 44100, 2});
        !e.ok())
        return fail(e.message());

    // Whole seconds, as progress is measured against them.
    const double sourceSeconds = vb::roundHalfEven(reader.duration());
    Q_EMIT StateChanged(ES_ENCODING);

    Outcome outcome = Outcome::Completed;
    QString error;
    wait::runOnWorker([&](QEventLoop&) {
        av::AudioChunk chunk;
        bool end = false;
        int lastTenth = -1;
        for (;;) {
            if (cancel_) {
                outcome = Outcome::Canceled;
                break;
            }
            av::Error e = reader.read(chunk, &end);
            if (e.ok() && !end) {
                const float* planes[] = {chunk.planes[0].data(), chunk.planes[1].data()};
                e = writer.write(planes, chunk.frames);
            }
            if (e.ok() && end)
                e = writer.finish();
            if (!e.ok()) {
                // A cancel interrupts a read: it is a cancel, not a failure.
                outcome = cancel_ ? Outcome::Canceled : Outcome::Failed;
                error = e.message();
                break;
            }
            if (end)
                break;
            double percent = sourceSeconds > 0 ? writer.encodedSeconds() * 100.0 / sourceSeconds : 0;
            percent = std::clamp(percent, 0.0, 100.0);
            // One report per tenth of a percent keeps the caller's queue short on long files.
            if (const int tenth = int(percent * 10); tenth != lastTenth) {
                lastTenth = tenth;
                const qint64 size = writer.bytesWritten();
                QMetaObject::invokeMethod(
                    this, [this, percent, size] { Q_EMIT EncodingProgress(float(percent), size); },
                    Qt::QueuedConnection);
            }
        }
    });

    // A cancel asked for before the file takes the target's name still counts.
    if (outcome == Outcome::Completed && cancel_)
        outcome = Outcome::Canceled;
    if (outcome == Outcome::Completed && !out.commit(files::NewFile::Existing::Replace)) {
        outcome = Outcome::Failed;
        error = QStringLiteral("Cannot replace the target file %1").arg(target_);
    }
    switch (outcome) {
    case Outcome::Completed:
        Q_EMIT StateChanged(ES_COMPLETED);
        break;
    case Outcome::Canceled:
        out.discard();
        Q_EMIT StateChanged(ES_CANCELED);
        break;
    case Outcome::Failed:
        out.discard();
        lastError_ = error;
        Q_EMIT StateChanged(ES_ERROR);
        break;
    }
    Q_EMIT StateChanged(ES_IDLE);
    return outcome == Outcome::Completed;
}

} // namespace tn::audio

#include "desktop/cdrip/RipPipeline.h"

#include "audio/mp3enc/MP3LameEncoder.h"
#include "audio/wmaenc/WMAEncoder.h"
#include "desktop/services/FileCopy.h"
#include "desktop/services/ProgramPaths.h"
#include "platform/files/Files.h"
#include "platform/files/NewFile.h"
#include "platform/vbrt/VbRuntime.h"
#include "utility/cdaudio/CdRipper.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

namespace tn::desktop {

namespace {

int percentOf(double value) {
    return int(qBound(0.0, tn::vb::roundHalfEven(value), 100.0));
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO));
}

} // namespace

RipPipeline::RipPipeline(QObject* parent) : QObject(parent) {}

RipPipeline::~RipPipeline() {
    cancel();
    if (worker_.joinable())
        worker_.join();
}

bool RipPipeline::start(RipJob job) {
    if (running_)
        return false;
    if (worker_.joinable())
        worker_.join();
    cancel_ = false;
    running_ = true;
    worker_ = std::thread([this, job = std::move(job)]() mutable { run(std::move(job)); });
    return true;
}

void RipPipeline::cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    cancel_ = true;
    if (ripper_)
        ripper_->CancelRip();
    if (lame_)
        lame_->CancelEncoding();
    if (wma_)
        wma_->CancelEncoding();
}

void RipPipeline::run(RipJob job) {
    const bool encode = job.format == OF_MP3 || job.format == OF_WMA;
    auto finish = [this](bool cancelled) {
        // running_ is read on the window's thread: it turns false with the last report, in order.
        QMetaObject::invokeMethod(this, [this, cancelled] {
            running_ = false;
            Q_EMIT finished(cancelled);
        }, Qt::QueuedConnection);
    };

    // The temporary WAV file lives in a folder made for this run alone (made exclusively, owner only), so
    // no other user or file can stand in its place.
    std::unique_ptr<WorkFolder> temp;
    if (encode) {
        temp = MakeTempFolder(QStringLiteral("RIP"));
        if (!temp) {
            Q_EMIT noTempFile();
            finish(true);
            return;
        }
    }
    QDir().mkpath(job.folder);

    const int stepCount = int(job.rows.size()) * (encode ? 2 : 1);
    const double share = stepCount > 0 ? 100.0 / stepCount : 100.0;
    int stepIndex = 0;
    auto report = [&](double percent) {
        Q_EMIT progress(percentOf(percent), percentOf(share * (stepIndex - 1) + percent * share / 100.0));
    };

    auto ripper = std::make_unique<tn::utility::CdRipper>();
    ripper->OpenDrive(job.drive);
    std::unique_ptr<tn::audio::ovMP3LameEncoder> lame;
    std::unique_ptr<tn::audio::ovWMAEncoder> wma;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ripper_ = ripper.get();
    }

    static const char* const extensions[] = {".mp3", ".wma", ".wav"};
    const QString extension = QLatin1String(extensions[qBound(0, int(job.format), 2)]);
    for (const RipRow& row : job.rows) {
        if (cancel_)
            break;
        ++stepIndex;
        // A WAV file is ripped unnamed into its target's folder; an MP3 or WMA file is made in the run's own
        // folder (its encoder and tagger go by the name's extension) and copied into a file made unnamed in
        // its target's folder before the disc is read, so a folder that cannot be written is known at once.
        // Either takes the target's name only while nothing has it: a file there (or a link to one
        // elsewhere) is never replaced or written through, and a kill leaves nothing beside the music.
        std::unique_ptr<tn::files::NewFile> placed;
        if (encode) {
            placed = std::make_unique<tn::files::NewFile>(row.target);
            if (!placed->isOpen()) {
                ++stepIndex;
                Q_EMIT trackFailed(row.track, RipFailure::FolderFailed, systemReason(placed->error()));
                continue;
            }
        }
        const QString ripTarget = encode ? temp->filePath(QStringLiteral("track.wav")) : row.target;
        bool failed = true;
        bool taken = false;
        int writeError = 0;
        QEventLoop loop;
        const auto c1 = connect(ripper.get(), &tn::utility::CdRipper::TrackStart, ripper.get(),
                                [this](qint32 t) { Q_EMIT trackStart(t); });
        const auto c2 = connect(ripper.get(), &tn::utility::CdRipper::TrackProgress, ripper.get(),
                                [&](qint32, float percent) { report(percent); });
        const auto c3 = connect(ripper.get(), &tn::utility::CdRipper::TrackComplete, ripper.get(),
                                [&](qint32, bool f) {
                                    failed = f;
                                    taken = f && ripper->TakenName();
                                    writeError = f ? ripper->WriteError() : 0;
                                    loop.quit();
                                });
        // Every RipTrack ends with one TrackComplete, queued to this thread, even one that cannot start.
        ripper->RipTrack(row.track, ripTarget, !encode);
        loop.exec();
        disconnect(c1);
        disconnect(c2);
        disconnect(c3);
        if (!encode && !failed) {
            Q_EMIT trackSaved(row.track); // named before any cancel could stop it
            continue;
        }
        if (cancel_) {
            Q_EMIT trackCancelled(row.track);
            break;
        }
        if (encode)
            ++stepIndex;
        if (failed) {
            if (taken)
                Q_EMIT trackFailed(row.track, RipFailure::NameTaken, {});
            else if (writeError != 0)
                Q_EMIT trackFailed(row.track, RipFailure::FolderFailed, systemReason(writeError));
            else
                Q_EMIT trackFailed(row.track, RipFailure::ReadFailed, {});
            continue;
        }
        Q_EMIT trackRipped(row.track);
        Q_EMIT encodeStart(row.track);
        const QString encoded = temp->filePath(QStringLiteral("track") + extension);
        const auto dropEncoded = qScopeGuard([&encoded] { tn::files::removeFile(encoded); });
        bool ok = false;
        QString why;
        if (job.format == OF_MP3) {
            if (!lame) {
                lame = std::make_unique<tn::audio::ovMP3LameEncoder>();
                ApplyEncoderSetup(job.encoding, lame.get());
                connect(lame.get(), &tn::audio::ovMP3LameEncoder::EncodingProgress, lame.get(),
                        [&](float percent) { report(percent); });
                std::lock_guard<std::mutex> hold(lock_);
                lame_ = lame.get();
                if (cancel_)
                    lame_->CancelEncoding();
            }
            lame->setWaveFile(ripTarget);
            lame->setMp3File(encoded);
            ok = !cancel_ && lame->Encode();
            if (!ok)
                why = lame->LastError().description();
        } else {
            if (!wma) {
                wma = std::make_unique<tn::audio::ovWMAEncoder>();
                ApplyEncoderSetup(job.encoding, wma.get());
                connect(wma.get(), &tn::audio::ovWMAEncoder::EncodingProgress, wma.get(),
                        [&](float percent, qint64) { report(percent); });
                std::lock_guard<std::mutex> hold(lock_);
                wma_ = wma.get();
                if (cancel_)
                    wma_->CancelEncoding();
            }
            wma->setSourceFile(ripTarget);
            wma->setTargetFile(encoded);
            ok = !cancel_ && wma->Encode();
            if (!ok)
                why = wma->LastError();
        }
        tn::files::removeFile(ripTarget);
        if (cancel_) {
            Q_EMIT trackCancelled(row.track);
            break;
        }
        if (!ok) {
            Q_EMIT trackFailed(row.track, RipFailure::EncodeFailed, why);
            continue;
        }
        // A track whose tags could not be written is not placed without them: it failed.
        const tn::files::EditResult tagged = (job.format == OF_MP3 ? WriteMp3Tags : WriteWmaTags)(encoded, row.tags);
        if (!tagged) {
            Q_EMIT trackFailed(row.track, RipFailure::TagsFailed, tagged.reason);
            continue;
        }
        const CopyOutcome copied = copyInto(encoded, *placed, cancel_);
        if (copied.kind == CopyOutcome::Cancelled || cancel_) {
            Q_EMIT trackCancelled(row.track);
            break;
        }
        if (copied.kind != CopyOutcome::Copied) {
            Q_EMIT trackFailed(row.track, RipFailure::FolderFailed, copied.errorText);
            continue;
        }
        if (!placed->commit(tn::files::NewFile::Existing::Keep)) {
            if (placed->error() == EEXIST)
                Q_EMIT trackFailed(row.track, RipFailure::NameTaken, {});
            else
                Q_EMIT trackFailed(row.track, RipFailure::FolderFailed, systemReason(placed->error()));
            continue;
        }
        Q_EMIT trackSaved(row.track);
    }

    {
        std::lock_guard<std::mutex> hold(lock_);
        ripper_ = nullptr;
        lame_ = nullptr;
        wma_ = nullptr;
    }
    wma.reset();
    lame.reset();
    ripper.reset();
    temp.reset();
    finish(cancel_);
}

} // namespace tn::desktop

/*
 * Reads an audio CD's table of contents into per-track sector bounds, then rips one track at a
 * time on a worker thread to a WAV file. OpenDrive fills source_, toc_ and audio_, which the
 * queries and RipTrack read. The worker gets copies of the path and bounds, so a later OpenDrive
 * does not move a running rip. Its events are queued back to the ripper's thread, and the last one
 * joins the worker and clears running_, which guards RipTrack against a second start.
 */
#include "utility/cdaudio/CdRipper.h"

#include "audio/riff/WavHeader.h"
#include "platform/cdio/Device.h"
#include "platform/cdio/Error.h"
#include "platform/cdio/Reader.h"
#include "platform/files/NewFile.h"
#include "utility/cdaudio/Cddb.h"
#include "utility/cdaudio/DriveSource.h"

#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <optional>

namespace tn::utility {

namespace {

// Samples are 16 bits each, counting both channels.
constexpr int kSamplesPerSector = cdio::kBytesPerSector / 2;
// Sectors gathered before one write.
constexpr int kSectorsPerWrite = 75;

} // namespace

CdRipper::CdRipper(QObject* parent) : QObject(parent) {}

CdRipper::~CdRipper() {
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

QString CdRipper::Version() const {
    return QStringLiteral("1.0 (libcdio %1)").arg(cdio::Device::libraryVersion());
}

bool CdRipper::OpenDrive(qint32 drive) {
    // State is cleared first, so any failure below leaves no disc selected.
    source_.clear();
    toc_ = cdio::Toc{};
    audio_.clear();
    const QString path = audioCdDrives().value(drive - 1);
    if (path.isEmpty())
        return false;
    try {
        cdio::Device device = cdio::Device::open(path);
        toc_ = device.toc();
        // Without a reader, the bounds from the table of contents are kept.
        std::optional<cdio::Reader> reader;
        try {
            reader.emplace(device);
        } catch (const cdio::Error&) {
        }
        for (int i = 0; i < toc_.tracks.size(); ++i) {
            const cdio::Track& t = toc_.tracks[i];
            if (!t.audio)
                continue;
            // A track runs to the next track's start, or to the lead-out for the last track:
            // starts of 0 and 15000 give 15000 sectors.
            const int32_t end = i + 1 < toc_.tracks.size() ? toc_.tracks[i + 1].lsn : toc_.leadoutLsn;
            AudioTrack a{t.lsn, end - t.lsn};
            // The bounds as they are read, which leave out the gap before a data session.
            try {
                if (reader) {
                    const auto [first, last] = reader->trackSectors(t.number);
                    // trackSectors gives an inclusive last sector, hence the + 1.
                    a = AudioTrack{first, last - first + 1};
                }
            } catch (const cdio::Error&) {
            }
            audio_ << a;
        }
    } catch (const cdio::Error&) {
        toc_ = cdio::Toc{};
        audio_.clear();
        return false;
    }
    source_ = path;
    return true;
}

qint32 CdRipper::TrackCount() const {
    return static_cast<qint32>(audio_.size());
}

QString CdRipper::TrackLength(qint32 track) const {
    if (track < 1 || track > audio_.size())
        return QString();
    return lengthText(audio_[track - 1].sectors / cdio::kFramesPerSecond);
}

QString CdRipper::TotalLength() const {
    if (audio_.isEmpty())
        return QString();
    int64_t frames = 0;
    for (const auto& a : audio_)
        frames += a.sectors;
    return lengthText(frames / cdio::kFramesPerSecond);
}

QString CdRipper::CddbQueryText() const {
    return cddbQueryText(toc_);
}

QString CdRipper::DiscId() const {
    return toc_.tracks.isEmpty() ? QString() : QString::number(cddbDiscId(toc_));
}

bool CdRipper::RipTrack(qint32 track, const QString& wavFile, bool keepExisting) {
    if (running_)
        return false;
    // Reset before validation, so a refused track reports neither flag from an earlier rip.
    takenName_ = false;
    writeError_ = 0;
    if (track < 1 || track > audio_.size() || wavFile.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, track] { Q_EMIT TrackComplete(track, true); }, Qt::QueuedConnection);
        return false;
    }
    // Assigning to a joinable std::thread would terminate the program.
    if (worker_.joinable())
        worker_.join();
    const AudioTrack a = audio_[track - 1];
    cancel_ = false;
    running_ = true;
    // The source path and bounds go by value, so the worker reads nothing that OpenDrive can
    // change.
    worker_ = std::thread(&CdRipper::rip, this, source_, track, a.first, a.sectors, wavFile, keepExisting);
    return true;
}

void CdRipper::CancelRip() {
    cancel_ = true;
}

void CdRipper::rip(QString source, qint32 track, int32_t firstSector, int32_t sectors, QString wavFile,
                   bool keepExisting) {
    auto post = [this](auto&& f) {
        QMetaObject::invokeMethod(this, std::forward<decltype(f)>(f), Qt::QueuedConnection);
    };
    post([this, track] { Q_EMIT TrackStart(track); });
    bool ok = false;
    {
        // Unnamed in its folder until whole: a kill, a failure or a cancel leaves nothing there.
        files::NewFile out(wavFile);
        // The file's own failures are told apart from the disc's, so the caller can name them.
        const auto writeFailed = [this, &out] {
            // EIO stands in when the file gives no errno; disc errors never set writeError_.
            writeError_ = out.error() != 0 ? out.error() : EIO;
            return cdio::Error("cannot write " + out.target().toStdString());
        };
        try {
            if (!out.isOpen())
                throw writeFailed();
            cdio::Device device = cdio::Device::open(source);
            cdio::Reader reader(device);
            const qint64 dataBytes = qint64(sectors) * cdio::kBytesPerSector;
            // The header carries the full data size up front, as sectors times kBytesPerSector.
            if (!out.write(audio::pcm16WavHeader(44100, 2, dataBytes)))
                throw writeFailed();
            reader.seek(firstSector);
            QByteArray buffer(kSectorsPerWrite * cdio::kBytesPerSector, Qt::Uninitialized);
            int lastPercent = -1;
            for (int32_t done = 0; done < sectors && !cancel_;) {
                const int32_t n = std::min<int32_t>(kSectorsPerWrite, sectors - done);
                for (int32_t i = 0; i < n; ++i) {
                    const int16_t* samples = reader.read();
                    auto* dst = reinterpret_cast<qint16*>(buffer.data() + i * cdio::kBytesPerSector);
                    // Each read returns one sector of samples, stored little-endian in its slot of
                    // the buffer.
                    qToLittleEndian<qint16>(samples, kSamplesPerSector, dst);
                }
                const qint64 bytes = static_cast<qint64>(n) * cdio::kBytesPerSector;
                if (!out.write(buffer.constData(), bytes))
                    throw writeFailed();
                done += n;
                // The 64-bit product keeps done * 100 from overflowing. Progress is posted only
                // when the integer percent changes, so at most 101 times.
                const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / sectors);
                if (percent != lastPercent) {
                    lastPercent = percent;
                    post(
                        [this, track, percent] { Q_EMIT TrackProgress(track, static_cast<float>(percent)); });
                }
            }
            ok = !cancel_ && out.commit(keepExisting ? files::NewFile::Existing::Keep : files::NewFile::Existing::Replace);
            // EEXIST from a commit with Keep means another file took the name.
            takenName_ = !ok && !cancel_ && out.error() == EEXIST;
            if (!ok && !cancel_ && !takenName_)
                writeError_ = out.error() != 0 ? out.error() : EIO;
        } catch (const cdio::Error&) {
            ok = false;
        }
        // Cancelled rips, disc failures and write failures all end here, so no partial file
        // remains.
        if (!ok)
            out.discard();
    }
    post([this, track, ok] {
        // This runs on the owner thread after the worker has posted its last event, so the join
        // waits only for the worker to return. running_ clears only afterwards.
        if (worker_.joinable())
            worker_.join();
        running_ = false;
        Q_EMIT TrackComplete(track, !ok);
    });
}

} // namespace tn::utility

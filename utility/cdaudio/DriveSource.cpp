/*
 * Supplies the process-wide drive source and the disc checks built on it. The system source lists
 * libcdio's drives plus image files from the environment. It emits mediaChanged for udev block
 * events marked as CD-ROM or, failing udev, on every timer tick. holdsAudioCd reads a drive's TOC
 * and maps libcdio errors to UnreadableImage faults, and audioCds and audioCdDrives run it over
 * every listed drive. The current source is guarded by a mutex.
 */
#include "utility/cdaudio/DriveSource.h"

#include "platform/cdio/Device.h"
#include "platform/cdio/Error.h"
#include "utility/cdaudio/Cddb.h"

#include <QFileInfo>
#include <QMutex>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

namespace tn::utility {

namespace {

// Seconds between looks at the drives where no udev events arrive.
constexpr int kPollMs = 2000;

class SystemDriveSource : public CdDriveSource {
public:
    ~SystemDriveSource() override { stopWatching(); }

    QStringList drives() override {
        QStringList out = cdio::Device::drives();
        // A test aid: disc images named in the environment are offered beside the real drives, so the CD
        // panel, the rip wizard and the CD lookup can be tried on a machine without a drive.
        for (const QString& image : qEnvironmentVariable(kCdImagesVariable).split(u':', Qt::SkipEmptyParts))
            if (QFileInfo(image).isFile() && !out.contains(image))
                out << image;
        return out;
    }

    void startWatching() override {
        if (watching_)
            return;
        // The flag is set before udev setup because the udev failure path calls stopWatching,
        // which clears it, and then sets it back.
        watching_ = true;
        if (startUdev())
            return;
        // Without udev the timer emits mediaChanged on each interval, so listeners re-read every
        // drive on each tick.
        timer_ = new QTimer(this);
        timer_->setInterval(kPollMs);
        connect(timer_, &QTimer::timeout, this, &CdDriveSource::mediaChanged);
        timer_->start();
    }

    void stopWatching() override {
        watching_ = false;
        // Each handle is released only when set and nulled afterwards, so this may run again, as
        // the destructor and the udev failure path do.
        delete notifier_;
        notifier_ = nullptr;
        delete timer_;
        timer_ = nullptr;
        if (monitor_)
            udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        if (udev_)
            udev_unref(udev_);
        udev_ = nullptr;
    }

private:
    bool startUdev() {
        // Without a running udev daemon the monitor would open but never hear anything.
        if (!QFileInfo::exists(QStringLiteral("/run/udev/control")))
            return false;
        udev_ = udev_new();
        if (!udev_)
            return false;
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            // This releases the partly built udev handles; watching_ is restored so that the timer
            // fallback that follows still counts as watching.
            stopWatching();
            watching_ = true;
            return false;
        }
        notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { receive(); });
        return true;
    }

    void receive() {
        if (!monitor_)
            return;
        // One device is read per notification; block events for devices not marked as CD-ROM give
        // no signal.
        udev_device* dev = udev_monitor_receive_device(monitor_);
        if (!dev)
            return;
        const char* cdrom = udev_device_get_property_value(dev, "ID_CDROM");
        const bool isCd = cdrom && QByteArray(cdrom) == "1";
        udev_device_unref(dev);
        if (isCd)
            Q_EMIT mediaChanged();
    }

    bool watching_ = false;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* timer_ = nullptr;
};

QMutex sourceMutex;
std::shared_ptr<CdDriveSource> current;

} // namespace

std::shared_ptr<CdDriveSource> cdDriveSource() {
    QMutexLocker lock(&sourceMutex);
    // Built lazily, so after setCdDriveSource(nullptr) the next call creates a fresh system
    // source.
    if (!current)
        current = std::make_shared<SystemDriveSource>();
    return current;
}

void setCdDriveSource(std::shared_ptr<CdDriveSource> source) {
    QMutexLocker lock(&sourceMutex);
    current = std::move(source);
}

bool isCdDriveName(const QString& text) {
    return cdio::Device::isDrive(text) || cdDriveSource()->drives().contains(text);
}

bool holdsAudioCd(const QString& drive, uint32_t* discId, UnreadableImage* unreadable) {
    // why starts as Unreadable for this drive, so any libcdio fault not mapped below stays
    // Unreadable.
    UnreadableImage why{drive};
    try {
        const auto toc = cdio::Device::open(drive).toc();
        // One audio track is enough; the disc id is still computed over every track.
        for (const auto& t : toc.tracks)
            if (t.audio) {
                if (discId)
                    *discId = cddbDiscId(toc);
                return true;
            }
        why.fault = UnreadableImage::NoAudio;
    } catch (const cdio::Error& e) {
        switch (e.fault()) {
        case cdio::Error::Fault::DataMissing:
            why.fault = UnreadableImage::DataMissing;
            break;
        case cdio::Error::Fault::DataUnreadable:
            why.fault = UnreadableImage::DataUnreadable;
            break;
        case cdio::Error::Fault::TrackPastEnd:
            why.fault = UnreadableImage::TrackPastEnd;
            break;
        default:
            why.fault = UnreadableImage::Unreadable;
            break;
        }
        // Only the two data-file faults carry file names; the track and system error are copied
        // for every fault.
        if (e.fault() == cdio::Error::Fault::DataMissing || e.fault() == cdio::Error::Fault::DataUnreadable) {
            why.file = QString::fromLocal8Bit(e.file());
            why.named = QString::fromLocal8Bit(e.named());
        }
        why.track = e.track();
        why.systemError = e.systemError();
    }
    // A drive without a disc is no fault of anyone's.
    if (unreadable && !cdio::Device::isDrive(drive))
        *unreadable = why;
    return false;
}

QVector<AudioCd> audioCds(QVector<UnreadableImage>* unreadable) {
    QVector<AudioCd> out;
    for (const auto& d : cdDriveSource()->drives()) {
        AudioCd cd{d, 0};
        UnreadableImage why;
        // why is passed only when reports are wanted; its image stays empty when holdsAudioCd
        // leaves it untouched, as for a real drive.
        if (holdsAudioCd(d, &cd.discId, unreadable ? &why : nullptr))
            out << cd;
        else if (unreadable && !why.image.isEmpty())
            *unreadable << why;
    }
    return out;
}

QStringList audioCdDrives() {
    QStringList out;
    for (const auto& cd : audioCds())
        out << cd.drive;
    return out;
}

} // namespace tn::utility

/*
 * Turns the drive source's media-change signal into arrival and removal signals by comparing
 * "drive|disc id" keys before and after each change. StartWatching takes the current source and
 * records the keys present. It then connects and starts the source, and look diffs the keys again
 * on each change. Each key computation also refreshes the unreadable-image list.
 */
#include "utility/cdaudio/CdWatcher.h"

#include "utility/cdaudio/DriveSource.h"

#include <utility>

namespace tn::utility {

CdWatcher::CdWatcher(QObject* parent) : QObject(parent) {}

QStringList CdWatcher::discKeys() {
    QStringList keys;
    QVector<UnreadableImage> unreadable;
    for (const auto& cd : audioCds(&unreadable))
        keys << cd.drive + u'|' + QString::number(cd.discId);
    // Only images missing from the previous list are signalled, so an image that keeps failing the
    // same way stays silent until it recovers and breaks again.
    const QVector<UnreadableImage> before = std::exchange(unreadable_, unreadable);
    for (const UnreadableImage& image : unreadable_)
        if (!before.contains(image))
            Q_EMIT ImageUnreadable(image);
    return keys;
}

CdWatcher::~CdWatcher() {
    StopWatching();
}

qint32 CdWatcher::AudioCdCount() const {
    return static_cast<qint32>(audioCdDrives().size());
}

QString CdWatcher::AudioCdName(qint32 index) const {
    const QStringList drives = audioCdDrives();
    if (index < 0 || index >= drives.size())
        return QString();
    return QStringLiteral("Audio CD (%1)").arg(drives[index]);
}

bool CdWatcher::StartWatching(qint64) {
    if (watching_)
        return true;
    source_ = cdDriveSource();
    // Keys are recorded before connecting, so discs already present at start raise no AudioCdIN.
    known_ = discKeys();
    connect(source_.get(), &CdDriveSource::mediaChanged, this, &CdWatcher::look);
    source_->startWatching();
    watching_ = true;
    return true;
}

void CdWatcher::StopWatching() {
    if (!watching_)
        return;
    watching_ = false;
    disconnect(source_.get(), nullptr, this, nullptr);
    source_->stopWatching();
    source_.reset();
}

void CdWatcher::look() {
    const QStringList now = discKeys();
    const QStringList before = std::exchange(known_, now);
    // Removals first, so a swapped disc reads as out, then in.
    for (const auto& k : before)
        if (!now.contains(k))
            Q_EMIT AudioCdOUT();
    for (const auto& k : now)
        if (!before.contains(k))
            Q_EMIT AudioCdIN();
}

} // namespace tn::utility

#pragma once
// The drives that hold an audio CD now, and notices when one arrives or leaves.
#include "utility/cdaudio/DriveSource.h"

#include <QObject>
#include <QStringList>
#include <QVector>

#include <memory>

namespace tn::utility {

class CdWatcher : public QObject {
    Q_OBJECT
public:
    explicit CdWatcher(QObject* parent = nullptr);
    ~CdWatcher() override;

    qint32 AudioCdCount() const;
    // The display text of a drive holding an audio CD (0-based); "" outside the list.
    QString AudioCdName(qint32 index) const;
    // Starts the notices; the window handle of the Windows design has no use here. True when watching.
    bool StartWatching(qint64 windowHandle = 0);
    // Stops them; harmless when watching never started.
    void StopWatching();

    // The disc images of the drive list that hold no audio CD that can be read, as last seen.
    const QVector<UnreadableImage>& UnreadableImages() const { return unreadable_; }

Q_SIGNALS:
    void AudioCdIN();
    void AudioCdOUT();
    // A disc image that holds no audio CD that can be read: one named when watching starts, or later, or the
    // same one unreadable for another reason.
    void ImageUnreadable(const tn::utility::UnreadableImage& image);

private:
    void look();
    QStringList discKeys();

    std::shared_ptr<CdDriveSource> source_;
    QStringList known_; // "drive|disc id" of each audio CD last seen
    QVector<UnreadableImage> unreadable_;
    bool watching_ = false;
};

} // namespace tn::utility

#pragma once
// The drives that hold an audio CD now, and notices when one arrives or leaves.
#include <QObject>
#include <QStringList>

#include <memory>

namespace tn::utility {

class CdDriveSource;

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

Q_SIGNALS:
    void AudioCdIN();
    void AudioCdOUT();

private:
    void look();

    std::shared_ptr<CdDriveSource> source_;
    QStringList known_; // "drive|disc id" of each audio CD last seen
    bool watching_ = false;
};

} // namespace tn::utility

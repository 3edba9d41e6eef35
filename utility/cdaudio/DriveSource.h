#pragma once
// Where the CD classes learn which drives exist and when a disc may have arrived or left. The system source
// lists libcdio's drives and hears udev's block-device events; where udev does not run it polls on a timer.
// Tests put a source of their own in its place (image files as drives, changes on demand).
#include <QObject>
#include <QStringList>
#include <QVector>

#include <cstdint>

#include <memory>

namespace tn::utility {

class CdDriveSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The drives now present, as paths libcdio opens.
    virtual QStringList drives() = 0;
    virtual void startWatching() = 0;
    virtual void stopWatching() = 0;

Q_SIGNALS:
    // A disc may have been inserted or removed; listeners look again.
    void mediaChanged();
};

// The system's source lists, after the machine's drives, the CD images (CUE sheets, or anything else
// libcdio opens as a disc) named in this environment variable, separated by ":".
inline constexpr const char* kCdImagesVariable = "TUNARO_CD_IMAGES";

// The source the CD classes use: the system's unless one was set.
std::shared_ptr<CdDriveSource> cdDriveSource();
// Replaces the source for this process; nullptr restores the system's.
void setCdDriveSource(std::shared_ptr<CdDriveSource> source);

struct AudioCd {
    QString drive;
    uint32_t discId = 0; // tells one disc from the next in the same drive
};

// A disc image of the current source (not a drive, which may well be empty) that holds no audio CD that can
// be read, and why.
struct UnreadableImage {
    enum Fault {
        Unreadable,   // the image cannot be opened, or is no disc
        DataMissing,  // the data (BIN) file of its CUE sheet is not there
        DataUnreadable,
        TrackPastEnd, // a track starts where its data has already ended
        NoAudio,      // it holds data tracks only
    };
    QString image;
    Fault fault = Unreadable;
    QString file;        // the data file, for DataMissing and DataUnreadable
    int track = 0;       // for TrackPastEnd
    int systemError = 0; // the system's error number where there is one
    QString named;       // the data file the sheet names, when that is not the one read
    bool operator==(const UnreadableImage&) const = default;
};

// Whether the drive (or image) holds a disc with at least one audio track; its disc id when it does. When it
// does not and the source is an image, `unreadable` (when given) says why.
bool holdsAudioCd(const QString& drive, uint32_t* discId = nullptr, UnreadableImage* unreadable = nullptr);
// The drives of the current source that hold an audio CD, with their discs; the images that hold none are
// added to `unreadable` when it is given.
QVector<AudioCd> audioCds(QVector<UnreadableImage>* unreadable = nullptr);
// Whether the text names a drive: a CD device of this machine or a drive of the current source (which may
// list disc images). Reads no disc.
bool isCdDriveName(const QString& text);
// The drives of the current source that hold an audio CD, in the source's order. Every CD class numbers
// drives by this list.
QStringList audioCdDrives();

} // namespace tn::utility

#pragma once
// A CD source opened through libcdio: a drive such as /dev/sr0, or a BIN/CUE image (how tests get a disc).
#include "platform/cdio/Toc.h"

#include <QString>
#include <QStringList>

typedef struct _CdIo CdIo_t;

namespace tn::cdio {

class Reader;

class Device {
public:
    // Throws Error when the source cannot be opened.
    static Device open(const QString& source);
    // The CD drives this machine has (device paths), as libcdio finds them.
    static QStringList drives();
    // Whether the text names a CD drive of this machine (not an image or another file).
    static bool isDrive(const QString& path);
    // libcdio's version text.
    static QString libraryVersion();

    Device(Device&& other) noexcept;
    Device& operator=(Device&& other) noexcept;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    const QString& source() const { return source_; }
    // Throws Error when the source holds no readable disc.
    Toc toc() const;

private:
    friend class Reader;
    Device(CdIo_t* handle, const QString& source) : handle_(handle), source_(source) {}
    CdIo_t* handle_ = nullptr;
    QString source_;
};

} // namespace tn::cdio

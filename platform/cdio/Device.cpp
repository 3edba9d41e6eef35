#include "platform/cdio/Device.h"

#include "platform/cdio/Error.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/memory.h>
#include <cdio/version.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <mutex>
#include <utility>

namespace tn::cdio {

namespace {

// libcdio writes its warnings to standard error; the callers report failures themselves.
void quietLog(cdio_log_level_t, const char*) {}

void quietOnce() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(quietLog); });
}

std::string nativePath(const QString& path) {
    return path.toLocal8Bit().toStdString();
}

// The data file the first FILE line of a CUE sheet names, beside the sheet unless absolute; "" when there is
// none. Only the sheet's first lines are looked at: a sheet is small.
std::string sheetDataFile(const std::string& sheet) {
    std::ifstream in(sheet);
    std::string line;
    for (int n = 0; n < 1000 && std::getline(in, line); ++n) {
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line.compare(p, 4, "FILE") != 0 || p + 4 >= line.size() ||
            (line[p + 4] != ' ' && line[p + 4] != '\t'))
            continue;
        p = line.find_first_not_of(" \t", p + 4);
        if (p == std::string::npos)
            return {};
        std::string name;
        if (line[p] == '"') {
            const size_t end = line.find('"', p + 1);
            name = end == std::string::npos ? std::string() : line.substr(p + 1, end - p - 1);
        } else {
            name = line.substr(p, line.find_first_of(" \t\r", p) - p);
        }
        if (name.empty() || name.front() == '/')
            return name;
        const size_t slash = sheet.rfind('/');
        return slash == std::string::npos ? name : sheet.substr(0, slash + 1) + name;
    }
    return {};
}

// Why libcdio would not open a source: for a CUE sheet, the data file it reads (named as the sheet is, with
// ".bin", whatever the sheet's FILE line names) is missing or unreadable; otherwise the source is gone or is
// no disc at all.
Error openError(const std::string& path) {
    const std::string what = "cannot open CD source " + path;
    const int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return Error(what, Error::Fault::SourceMissing, path, 0, errno);
    ::close(own);
    if (char* bin = cdio_is_cuefile(path.c_str())) {
        const std::string data(bin);
        cdio_free(bin);
        const int fd = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            std::string named = sheetDataFile(path);
            if (named == data)
                named.clear();
            return Error(what, error == ENOENT ? Error::Fault::DataMissing : Error::Fault::DataUnreadable, data, 0,
                         error, std::move(named));
        }
        ::close(fd);
    }
    return Error(what, Error::Fault::NotAnImage, path);
}

} // namespace

Device Device::open(const QString& source) {
    quietOnce();
    if (source.isEmpty())
        throw Error("no CD source named");
    CdIo_t* handle = cdio_open(nativePath(source).c_str(), DRIVER_UNKNOWN);
    if (!handle)
        throw openError(nativePath(source));
    return Device(handle, source);
}

QStringList Device::drives() {
    quietOnce();
    QStringList out;
    char** list = cdio_get_devices(DRIVER_DEVICE);
    for (char** p = list; p && *p; ++p)
        out << QString::fromLocal8Bit(*p);
    cdio_free_device_list(list);
    out.removeDuplicates();
    return out;
}

bool Device::isDrive(const QString& path) {
    quietOnce();
    struct stat st {};
    const std::string p = nativePath(path);
    if (path.isEmpty() || ::stat(p.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
#ifdef __linux__
    return cdio_is_device(p.c_str(), DRIVER_LINUX);
#else
    return cdio_is_device(p.c_str(), DRIVER_DEVICE);
#endif
}

QString Device::libraryVersion() {
    return QString::fromLatin1(cdio_version_string);
}

Device::Device(Device&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), source_(std::move(other.source_)) {}

Device& Device::operator=(Device&& other) noexcept {
    if (this != &other) {
        if (handle_)
            cdio_destroy(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        source_ = std::move(other.source_);
    }
    return *this;
}

Device::~Device() {
    if (handle_)
        cdio_destroy(handle_);
}

Toc Device::toc() const {
    const track_t first = cdio_get_first_track_num(handle_);
    const track_t count = cdio_get_num_tracks(handle_);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0)
        throw Error("no disc in " + nativePath(source_));
    Toc toc;
    for (int i = first; i < first + count && i <= CDIO_CD_MAX_TRACKS; ++i) {
        Track t;
        t.number = i;
        t.lsn = cdio_get_track_lsn(handle_, static_cast<track_t>(i));
        t.audio = cdio_get_track_format(handle_, static_cast<track_t>(i)) == TRACK_FORMAT_AUDIO;
        if (t.lsn == CDIO_INVALID_LSN)
            throw Error("unreadable table of contents in " + nativePath(source_));
        toc.tracks.push_back(t);
    }
    toc.leadoutLsn = cdio_get_track_lsn(handle_, CDIO_CDROM_LEADOUT_TRACK);
    if (toc.leadoutLsn == CDIO_INVALID_LSN)
        throw Error("unreadable lead-out in " + nativePath(source_));
    // An image whose sheet places a track where its data has ended (the data file is shorter than the sheet
    // says): that track has no sectors to read.
    for (const Track& t : toc.tracks)
        if (t.lsn >= toc.leadoutLsn)
            throw Error("track " + std::to_string(t.number) + " starts after the end of " + nativePath(source_),
                        Error::Fault::TrackPastEnd, nativePath(source_), t.number);
    for (int i = 1; i < toc.tracks.size(); ++i)
        if (toc.tracks[i].lsn < toc.tracks[i - 1].lsn)
            throw Error("tracks out of order in " + nativePath(source_));
    return toc;
}

} // namespace tn::cdio

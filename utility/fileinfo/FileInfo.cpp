/*
 * Reads the facts of one path with a single statx into a Record and hands each out by its
 * FILE_INFO_ENUM number through InfoItem. The canonical path and the version resource cost more,
 * so paths() and version() fill the mutable Costly cache on first request; read clears both, so
 * setPath and Refresh start fresh. setInfoItem writes the owner write bit or the access and modify
 * times to the file, then stats it again so the record holds what the file really has. The free
 * helpers turn sizes, version double words, type codes and language ids into display text.
 */
#include "utility/fileinfo/FileInfo.h"

#include "platform/datetime/DateTime.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/lang/UserLocale.h"
#include "utility/fileinfo/PeVersion.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace tn::utility {

namespace {

// Whole seconds, local time; the zero date when not known.
QString timeText(const std::optional<qint64>& secs) {
    // Used for all three times; an unknown creation time, left by a statx without birth time,
    // shows as the zero date.
    return secs ? datetime::localDateTimeText(*secs) : datetime::dateTimeText(datetime::zeroDate());
}

// Text after the last slash; with no slash lastIndexOf gives -1, so the whole string is returned,
// and an empty path gives an empty name.
QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Version resources lie in the first part of a program file; a file larger than this is looked at that far.
constexpr qint64 kVersionReadLimit = qint64(64) << 20;

// Gives nullopt when the file cannot be opened or is not a regular file of at least 64 bytes
// starting with MZ; otherwise whatever parseVersionResource makes of the bytes read.
std::optional<VersionResource> versionOf(const QByteArray& nativePath) {
    // Looking at a file is no access: its access time stays where the stat found it.
    int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOATIME);
    // O_NOATIME is refused with EPERM for files the caller does not own, so the open is retried
    // without it.
    if (fd < 0 && errno == EPERM)
        fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    // The file is read as it is now, into memory: it may have shrunk since its path was set, and a mapping
    // past its end would fault.
    std::optional<VersionResource> v;
    struct stat st {};
    char magic[2];
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0x40 && ::pread(fd, magic, 2, 0) == 2 &&
        magic[0] == 'M' && magic[1] == 'Z') {
        // At most 64 MiB (64 << 20) is read; Qt::Uninitialized skips zeroing because every kept
        // byte is overwritten by pread.
        QByteArray bytes(std::min<qint64>(st.st_size, kVersionReadLimit), Qt::Uninitialized);
        qint64 got = 0;
        // pread may return short counts, so the loop reads again at the next offset, retries on
        // EINTR and stops at end of file or on an error; truncate then drops the unread tail so
        // the parser sees only bytes that were read.
        while (got < bytes.size()) {
            const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        v = parseVersionResource(reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()));
    }
    ::close(fd);
    return v;
}

// The low 16 bits as four upper-case hex digits, zero-padded: 0x409 gives "0409".
QString hex4(uint32_t v) {
    return QStringLiteral("%1").arg(v & 0xffff, 4, 16, QLatin1Char('0')).toUpper();
}

// An empty variant is false; strings may be True or False in any case or numeric text, nonzero
// meaning true; any other type counts when it converts to a number. Every other value, including
// unrecognised text, falls through to the throw.
bool toBool(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return false;
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
        if (vb::isNumeric(s))
            return vb::val(s) != 0;
        break;
    }
    default:
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (ok)
            return d != 0;
    }
    throw std::invalid_argument("Type mismatch");
}

// Dates and date-times count only when valid; numbers are OLE dates; Booleans and empty variants
// throw.
QDateTime toDate(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        if (v.toDateTime().isValid())
            return v.toDateTime().toLocalTime();
        break;
    case QMetaType::QDate:
        if (v.toDate().isValid())
            return v.toDate().startOfDay();
        break;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        QDateTime d = vb::parseDateTimeText(s);
        const QLocale locale;
        // Each format is tried only while no earlier attempt succeeded: the runtime parser first,
        // then the locale's short date-time, short date, long date-time and long date.
        for (auto f : {QLocale::ShortFormat, QLocale::LongFormat}) {
            if (!d.isValid())
                d = locale.toDateTime(s, f);
            if (!d.isValid())
                d = locale.toDate(s, f).startOfDay();
        }
        if (d.isValid())
            return d;
        break;
    }
    case QMetaType::Bool:
    case QMetaType::UnknownType:
        break;
    default: {
        bool ok = false;
        const double ole = v.toDouble(&ok);
        if (ok)
            return vb::fromOleDate(ole);
    }
    }
    throw std::invalid_argument("Type mismatch");
}

} // namespace

// Example: 1536 is 1024 or more, so it is divided once to 1.5 with count 1, formatted "1.50",
// trimmed to "1.5" and shown as "1.5 KB". Negative sizes show as "0 Bytes"; the count stops at 4,
// so anything beyond terabytes stays in TB.
QString fileSizeText(qint64 bytes) {
    if (bytes < 1024)
        return QString::number(std::max<qint64>(bytes, 0)) + QLatin1String(" Bytes");
    double n = static_cast<double>(bytes < 0 ? 0 : bytes);
    int count = 0;
    while (n >= 1024 && count < 4) {
        n /= 1024;
        ++count;
    }
    // Trailing zeros and a bare point are stripped before the point becomes the user's decimal
    // separator, so 1.00 becomes "1".
    QString text = QString::number(vb::roundHalfEven(n, 2), 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    text.replace(u'.', vb::NumberFormat::user().decimalSeparator);
    static const char* const units[] = {" Bytes", " KB", " MB", " GB", " TB"};
    return text + QLatin1String(units[count]);
}

QString versionText(uint32_t ms, uint32_t ls) {
    QString t = QStringLiteral("%1.%2").arg(ms >> 16).arg(ms & 0xffff);
    if ((ls >> 16) > 0)
        t += u'.' + QString::number(ls >> 16);
    if ((ls & 0xffff) > 0)
        t += u'.' + QString::number(ls & 0xffff);
    return t;
}

// Driver subtypes index the 11-name table, values above 10 reading as Unknown Driver; only font
// subtypes 1 to 3 have names.
QString fileTypeText(uint32_t type, uint32_t subtype) {
    static const char* const drivers[] = {"Unknown Driver",  "Printer Driver", "Keyboard Driver",
                                          "Language Driver", "Display Driver", "Mouse Driver",
                                          "Network Driver",  "System Driver",  "Installable",
                                          "Sound Driver",    "Comm Driver"};
    static const char* const fonts[] = {"Raster Font", "Vector Font", "TrueType Font"};
    switch (type) {
    case 1:
        return QStringLiteral("Application");
    case 2:
        return QStringLiteral("DLL");
    case 3:
        return QLatin1String(subtype <= 10 ? drivers[subtype] : drivers[0]);
    case 4:
        return subtype >= 1 && subtype <= 3 ? QLatin1String(fonts[subtype - 1])
                                            : QStringLiteral("Unknown Font");
    case 5:
        return QStringLiteral("VxD");
    case 7:
        return QStringLiteral("Lib");
    default:
        return QStringLiteral("Unknown");
    }
}

// Only the five exact combined values listed are named; any other value is Unknown.
QString fileOsText(uint32_t os) {
    switch (os) {
    case 0x00010001:
        return QStringLiteral("Win16DOS");
    case 0x00010004:
        return QStringLiteral("Win32DOS");
    case 0x00020002:
        return QStringLiteral("OS216 PM-16");
    case 0x00030003:
        return QStringLiteral("OS216 PM-32");
    case 0x00040004:
        return QStringLiteral("Win32NT");
    default:
        return QStringLiteral("Unknown");
    }
}

// Zero is language neutral; otherwise the id is mapped to a locale name, and an unmapped id or one
// that resolves to the C locale gives an empty string. The territory is added in parentheses
// unless the locale has none.
QString languageName(uint16_t langId) {
    if (langId == 0)
        return QStringLiteral("Language Neutral");
    const QString name = lang::localeForLcid(langId);
    if (name.isEmpty())
        return QString();
    const QLocale locale(name);
    if (locale.language() == QLocale::C)
        return QString();
    const QString language = QLocale::languageToString(locale.language());
    return locale.territory() == QLocale::AnyTerritory
               ? language
               : language + QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + u')';
}

ovkFileInfo::ovkFileInfo() = default;

// An empty path clears every fact, so Exists turns false. A relative path is made absolute against
// the current directory and cleaned, so a/../b becomes b under the current directory.
void ovkFileInfo::setPath(const QString& path) {
    if (path.isEmpty()) {
        read(QString());
        return;
    }
    read(QDir::cleanPath(path.startsWith(u'/') ? path : QDir::current().absoluteFilePath(path)));
}

// Both the record and the cache are reset first, so a failed stat leaves exists false and later
// paths() and version() calls return empty facts. The extension is the upper-cased text after the
// last dot, so ".bashrc" has extension BASHRC and is also hidden.
bool ovkFileInfo::read(const QString& fullPath) {
    r_ = Record{};
    c_ = Costly{};
    const QByteArray native = QFile::encodeName(fullPath);
    struct statx st {};
    if (fullPath.isEmpty() || ::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT,
                                      STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    r_.exists = true;
    r_.path = fullPath;
    r_.name = lastComponent(r_.path);
    r_.directory = S_ISDIR(st.stx_mode);
    r_.regular = S_ISREG(st.stx_mode);
    // Only a regular file gets a size; a folder keeps 0.
    if (r_.regular)
        r_.size = static_cast<qint64>(st.stx_size);
    const qsizetype dot = r_.name.lastIndexOf(u'.');
    if (dot >= 0)
        r_.extension = r_.name.mid(dot + 1).toUpper();
    r_.readOnly = !(st.stx_mode & S_IWUSR);
    r_.hidden = r_.name.startsWith(u'.');
    r_.normal = !r_.readOnly && !r_.hidden && !r_.directory;
    r_.accessed = st.stx_atime.tv_sec;
    r_.modified = st.stx_mtime.tv_sec;
    // The birth time is stored only when the file system reports it in the mask; otherwise created
    // stays unknown.
    if (st.stx_mask & STATX_BTIME)
        r_.created = st.stx_btime.tv_sec;
    // stx_blocks counts 512-byte units whatever the file system's block size.
    r_.storedSize = static_cast<qint64>(st.stx_blocks) * 512;
    return true;
}

// Marked read before realpath runs, so a failed call is not retried until the next reading and
// leaves both short names empty.
const ovkFileInfo::Costly& ovkFileInfo::paths() const {
    if (c_.pathsRead || !r_.exists)
        return c_;
    c_.pathsRead = true;
    // The short form of a path is its canonical path.
    if (char* real = ::realpath(QFile::encodeName(r_.path).constData(), nullptr)) {
        c_.shortPath = QFile::decodeName(real);
        std::free(real);
    }
    c_.shortName = lastComponent(c_.shortPath);
    return c_;
}

// Only an existing regular file is examined, once per reading; without a fixed record every
// version field stays empty.
const ovkFileInfo::Costly& ovkFileInfo::version() const {
    if (c_.versionRead || !r_.exists || !r_.regular)
        return c_;
    c_.versionRead = true;
    const auto v = versionOf(QFile::encodeName(r_.path));
    if (!v || !v->hasFixed)
        return c_;
    c_.fileVersion = versionText(v->fileVersionMS, v->fileVersionLS);
    c_.productVersion = versionText(v->productVersionMS, v->productVersionLS);
    c_.type = fileTypeText(v->fileType, v->fileSubtype);
    c_.os = fileOsText(v->fileOS);
    // The first translation's low 16 bits are the language and its high 16 the code page; together
    // they form the string table key, so 0x04B00409 gives key "040904B0". Without a company name
    // there, the table for 0409 with the same code page is tried.
    if (!v->translations.isEmpty()) {
        const uint32_t t = v->translations.front();
        c_.language = languageName(static_cast<uint16_t>(t & 0xffff));
        const QString cp = hex4(t >> 16);
        c_.company = v->string(hex4(t) + cp, QStringLiteral("CompanyName"));
        if (c_.company.isEmpty())
            c_.company = v->string(QStringLiteral("0409") + cp, QStringLiteral("CompanyName"));
    }
    return c_;
}

// Items from the costly facts call paths() or version() first, so any number of them costs at most
// one canonical-path read and one version read per reading. Unknown numbers give an invalid
// variant.
QVariant ovkFileInfo::InfoItem(qint32 itemID) const {
    switch (itemID) {
    case FI_ATTR_ARCHIVE:
    case FI_ATTR_COMPRESSED:
    case FI_ATTR_SYSTEM:
    case FI_ATTR_TEPORARY:
        return false;
    case FI_ATTR_DIRECTORY:
        return r_.directory;
    case FI_ATTR_ATHIDDEN:
        return r_.hidden;
    case FI_ATTR_NORMAL:
        return r_.normal;
    case FI_ATTR_READONLY:
        return r_.readOnly;
    case FI_COMPANY:
        return version().company;
    case FI_DATETIME_CREATION:
        return timeText(r_.created);
    case FI_DATETIME_LASTACCESSED:
        return timeText(r_.accessed);
    case FI_DATETIME_MODIFIED:
        return timeText(r_.modified);
    case FI_EXISTS:
        return r_.exists;
    case FI_EXTENSION:
        return r_.extension;
    case FI_LANGUAGE:
        return version().language;
    case FI_NAME:
        return r_.name;
    case FI_NAMESHORT:
        return paths().shortName;
    case FI_OS:
        return version().os;
    case FI_PATH:
        return r_.path;
    case FI_PATHSHORT:
        return paths().shortPath;
    case FI_SIZE:
        return r_.size;
    case FI_SIZEDESC:
        return fileSizeText(r_.size);
    case FI_STOREDSIZE:
        return r_.storedSize;
    case FI_STOREDSIZEDESC:
        return fileSizeText(r_.storedSize);
    case FI_TYPE:
        return version().type;
    case FI_VERSION:
        return version().fileVersion;
    case FI_PRODUCTVERSION:
        return version().productVersion;
    default:
        return QVariant();
    }
}

void ovkFileInfo::setInfoItem(qint32 itemID, const QVariant& value) {
    if (!r_.exists)
        return;
    const QByteArray native = QFile::encodeName(r_.path);
    // The value is converted before the flag is checked, so an unconvertible value throws even for
    // flags that are then ignored.
    if (itemID >= FI_ATTR_ARCHIVE && itemID <= FI_ATTR_TEPORARY) {
        const bool on = toBool(value);
        if (itemID != FI_ATTR_READONLY)
            return; // the other flags are not this system's to set
        struct stat st {};
        if (::stat(native.constData(), &st) == 0) {
            // Read-only on clears the owner write bit and off sets it; chmod runs only when the
            // mode changes.
            const mode_t mode = on ? (st.st_mode & ~S_IWUSR) : (st.st_mode | S_IWUSR);
            if (mode != st.st_mode)
                ::chmod(native.constData(), mode & 07777);
            // The second stat stores whatever bit the file ends with, so a failed chmod leaves
            // readOnly as it was, and normal is recomputed from it.
            if (::stat(native.constData(), &st) == 0)
                r_.readOnly = !(st.st_mode & S_IWUSR);
        }
        r_.normal = !r_.readOnly && !r_.hidden && !r_.directory;
        return;
    }
    // Only the three time items go on; the value is converted before the creation case is reached,
    // so an unusable date throws even though a creation time is never written.
    if (itemID < FI_DATETIME_CREATION || itemID > FI_DATETIME_MODIFIED)
        return;
    const QDateTime when = toDate(value);
    if (itemID != FI_DATETIME_CREATION) {
        // Whole seconds of the local date; only the chosen time changes.
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        // Index 0 of utimensat's pair is the access time and 1 the modification time; UTIME_OMIT
        // leaves the other unchanged.
        const int which = itemID == FI_DATETIME_LASTACCESSED ? 0 : 1;
        // Rebuilding the date-time from its hour, minute and second drops the milliseconds before
        // converting to epoch seconds.
        times[which].tv_sec = static_cast<time_t>(
            QDateTime(when.date(), QTime(when.time().hour(), when.time().minute(), when.time().second()))
                .toSecsSinceEpoch());
        times[which].tv_nsec = 0;
        ::utimensat(AT_FDCWD, native.constData(), times, 0);
    }
    // The stored time is what the file holds now; a creation time cannot be set here.
    struct statx st {};
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) ==
        0) {
        // Only the time that was asked for is stored again; a creation request writes nothing and
        // stores nothing.
        if (itemID == FI_DATETIME_LASTACCESSED)
            r_.accessed = st.stx_atime.tv_sec;
        else if (itemID == FI_DATETIME_MODIFIED)
            r_.modified = st.stx_mtime.tv_sec;
    }
}

// Re-reads the stored full path. It returns true even when the file has since vanished; the record
// is then cleared and Exists turns false.
bool ovkFileInfo::Refresh() {
    if (!r_.exists)
        return false;
    read(r_.path);
    return true;
}

} // namespace tn::utility

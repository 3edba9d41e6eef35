#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/CryptoStart.h"
#include "platform/files/Files.h"
#include "platform/places/Places.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tn::files::journal {

namespace {

// The head: the magic, the numbers, the three digests, then the digest of all of it and of the lists, which
// follow at kPage: the ranges, the pieces' digests, the name. An earlier version's head has the two digests of
// the ranges alone, under its own magic.
constexpr char kMagic[8] = {'T', 'N', 'E', 'D', 'I', 'T', '4', '\n'};
constexpr char kEarlierMagic[8] = {'T', 'N', 'E', 'D', 'I', 'T', '3', '\n'};
constexpr qint64 kNumbersAt = 8;
constexpr int kNumbers = 14; // file system, device (no longer told: 0) .. the name's length, 8 bytes each
// The owner's number holds a user id in its low 32 bits; above them, whether the file was marked (a head
// written before that was told reads as not marked).
constexpr qint64 kMarked = qint64(1) << 32;
constexpr qint64 kDigestsAt = kNumbersAt + kNumbers * 8;
constexpr qint64 kCheckAt = kDigestsAt + 96;
constexpr qint64 kEarlierCheckAt = kDigestsAt + 64;
static_assert(kHeadSize == kCheckAt + 32);
constexpr qint64 kRangeSize = 24;

QByteArray dataFolder(bool make) {
    const QString data = make ? places::dataDir() : places::existingDataDir();
    return data.isEmpty() ? QByteArray() : filenames::encodeName(data);
}

// A folder of ours alone, 0700 whatever mode it was given meanwhile: one opened to others (a chmod -R of the
// home) is narrowed again, one closed to us too (0600, 0000) is opened to us, and what is in it is looked at
// whatever came of that; only nothing new is made in one that stays open to others. Why one that is there
// cannot be looked in goes to `why`.
bool ownFolder(const QByteArray& dir, bool followLink, bool make, QString* why) {
    struct stat st {};
    const auto says = [&](const QString& what) {
        if (why)
            *why = QStringLiteral("the private folder %1 cannot be looked in for journals of edits cut short: %2")
                       .arg(filenames::decodeName(dir), what);
        return false;
    };
    if ((followLink ? ::stat(dir.constData(), &st) : ::lstat(dir.constData(), &st)) != 0)
        return errno == ENOENT ? false : says(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return says(QStringLiteral("it is not a folder"));
    if (st.st_uid != ::geteuid())
        return says(QStringLiteral("it belongs to user %1").arg(st.st_uid));
    if ((st.st_mode & 0777) == 0700 || ::chmod(dir.constData(), 0700) == 0)
        return true;
    if ((st.st_mode & 0700) == 0700 && !(make && (st.st_mode & 077) != 0))
        return true;
    return says(QStringLiteral("its mode %1 cannot be made 0700 (%2)")
                    .arg(st.st_mode & 0777, 4, 8, QChar(u'0'))
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

// A folder of ours alone in the data folder, which is ours alone too.
QByteArray privateFolder(const char* name, bool make, QString* why = nullptr) {
    const QByteArray data = dataFolder(make);
    if (data.isEmpty() || !ownFolder(data, true, make, why))
        return {};
    const QByteArray dir = data + '/' + name;
    if (make && ::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return ownFolder(dir, false, make, why) ? dir : QByteArray();
}

// What the head's own digest covers: every field and the lists.
QByteArray headCheck(const QByteArray& fields, const QByteArray& lists) {
    Sha256 sum;
    sum.add(fields.constData(), fields.size());
    sum.add(lists.constData(), lists.size());
    return sum.result();
}

qint64 roundUp(qint64 n) {
    return (n + kPage - 1) / kPage * kPage;
}

qint64 dataStart(qint64 ranges, qint64 pieces, qint64 pathLength) {
    return roundUp(kPage + ranges * kRangeSize + pieces * kPieceDigest + pathLength);
}

} // namespace

qint64 pieceEnd(const Range& r, qint64 at, qint64 unit) {
    constexpr qint64 none = std::numeric_limits<qint64>::max();
    return std::min({(at / unit + 1) * unit, at < r.newTo ? r.newTo : none, at < r.oldTo ? r.oldTo : none});
}

qint64 Head::pieces() const {
    qint64 n = 0;
    for (const Range& r : ranges)
        for (qint64 at = r.from; at < r.newTo; at = pieceEnd(r, at, piece))
            ++n;
    return n;
}

qint64 Head::oldLength() const {
    qint64 n = 0;
    for (const Range& r : ranges)
        n += r.oldTo - r.from;
    return n;
}

qint64 Head::dataOf(int r, qint64 at) const {
    qint64 before = 0;
    for (int i = 0; i < r; ++i)
        before += ranges[i].oldTo - ranges[i].from;
    return dataAt + before + (at - ranges[r].from);
}

qint64 Head::smallest() const {
    return std::min(oldSize, newSize);
}

qint64 Head::largest() const {
    return std::max(oldSize, newSize);
}

QList<std::pair<qint64, qint64>> Head::outside() const {
    QList<std::pair<qint64, qint64>> out;
    qint64 at = 0;
    for (const Range& r : ranges) {
        if (r.from > at)
            out << std::make_pair(at, r.from);
        at = std::max(r.oldTo, r.newTo);
    }
    if (at < oldSize)
        out << std::make_pair(at, oldSize);
    return out;
}

QByteArray outsideDigest(int file, const Head& h) {
    QByteArray buffer(int(std::min<qint64>(kBlock, std::max<qint64>(h.oldSize, 1))), Qt::Uninitialized);
    Sha256 sum;
    for (const auto& [from, to] : h.outside()) {
        for (qint64 at = from; at < to;) {
            const qint64 n = std::min<qint64>(buffer.size(), to - at);
            const ssize_t got = readFullAt(file, buffer.data(), size_t(n), off_t(at));
            if (got != n) {
                if (got >= 0)
                    errno = 0;
                return {};
            }
            sum.add(buffer.constData(), n);
            at += n;
        }
    }
    return sum.result();
}

quint64 fileSystemOf(int file) {
    struct statfs fs {};
    quint64 id = 0;
    if (::fstatfs(file, &fs) == 0)
        std::memcpy(&id, &fs.f_fsid, std::min(sizeof id, sizeof fs.f_fsid));
    struct stat st {};
    if (id == 0 && ::fstat(file, &st) == 0)
        id = quint64(st.st_dev);
    return id;
}

namespace {

constexpr char kMark[] = "user.tunaro.edit";

Mark markFrom(const char* value, ssize_t n) {
    Mark m;
    // Only "none kept" is no mark; a mark too long for ours is one still.
    if (n < 0 && (errno == ENODATA || errno == ENOTSUP))
        return m;
    if (n < 0 && errno != ERANGE) {
        m.unread = true;
        m.error = errno;
        return m;
    }
    m.present = true;
    const QByteArray found(value, int(std::max<ssize_t>(n, 0)));
    const qsizetype slash = found.indexOf('/');
    bool ok = false;
    const qsizetype end = slash >= 0 ? slash : found.indexOf(':');
    m.user = (end >= 0 ? found.left(end) : found).toLongLong(&ok);
    if (!ok || n < 0)
        m.user = -1;
    // A name of the journals' folder alone.
    const QByteArray name = slash >= 0 ? found.mid(slash + 1) : QByteArray();
    if (!name.isEmpty() && !name.contains('/') && !name.startsWith('.'))
        m.journal = name;
    return m;
}

} // namespace

QByteArray nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

Mark markOf(int file) {
    char value[256];
    const ssize_t n = ::fgetxattr(file, kMark, value, sizeof value);
    if (n >= 0 || errno != ERANGE)
        return markFrom(value, n);
    // Longer than ours: read whole where it is of a size a mark can have, so its user is known.
    QByteArray longer(64 * 1024, Qt::Uninitialized);
    const ssize_t m = ::fgetxattr(file, kMark, longer.data(), size_t(longer.size()));
    return markFrom(longer.constData(), m);
}

bool ourJournalHere(const Mark& m) {
    return m.present && m.user == qint64(::geteuid()) && !m.journal.isEmpty() &&
           ::access(journalPath(m.journal).constData(), F_OK) == 0;
}

Mark markOf(const QByteArray& path) {
    // By its name: a refresh asks it of every file it meets.
    char value[256];
    const ssize_t n = ::getxattr(path.constData(), kMark, value, sizeof value);
    if (n >= 0 || errno != ERANGE)
        return markFrom(value, n);
    const FileDescriptor f(::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (f.valid())
        return markOf(f.get());
    Mark m;
    m.unread = true;
    m.error = errno;
    return m;
}

bool setMark(int file, const QByteArray& journalPath) {
    const QByteArray value = QByteArray::number(qint64(::geteuid())) + '/' + nameOf(journalPath);
    return ::fsetxattr(file, kMark, value.constData(), size_t(value.size()), 0) == 0;
}

bool unmark(int file, const QByteArray& journalPath) {
    const Mark m = markOf(file);
    if (m.unread) {
        errno = m.error;
        return false;
    }
    // Another user's mark is theirs to take off, whatever it names.
    if (m.present && m.user == qint64(::geteuid()) &&
        (journalPath.isEmpty() || m.journal.isEmpty() || m.journal == nameOf(journalPath)))
        return ::fremovexattr(file, kMark) == 0 || errno == ENODATA;
    return true;
}

bool atItsName(int file, const Head& h) {
    // Looked up as an edit opens it: a link a neighbour may have put there leads nowhere.
    const FileDescriptor named = openOwnLinks(filenames::decodeName(h.path), O_PATH);
    struct stat st {};
    struct stat at {};
    return named.valid() && ::fstat(file, &st) == 0 && ::fstat(named.get(), &at) == 0 && at.st_dev == st.st_dev &&
           at.st_ino == st.st_ino;
}

bool headFor(int file, const QString& path, qint64 oldSize, qint64 newSize, const QList<Range>& ranges, Head* h) {
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return false;
    *h = Head{};
    h->fileSystem = fileSystemOf(file);
    h->inode = st.st_ino;
    h->owner = st.st_uid;
    h->path = filenames::encodeName(QFileInfo(path).absoluteFilePath());
    h->oldSize = oldSize;
    h->newSize = newSize;
    h->ranges = ranges;
    h->times[0] = st.st_atim.tv_sec;
    h->times[1] = st.st_atim.tv_nsec;
    h->times[2] = st.st_mtim.tv_sec;
    h->times[3] = st.st_mtim.tv_nsec;
    h->dataAt = dataStart(ranges.size(), h->pieces(), h->path.size());
    return true;
}

bool writePages(int file, qint64 from, qint64 to, const std::function<bool(qint64, char*, qint64)>& read,
                const std::function<void(qint64, bool)>& step, bool* readFailed) {
    QByteArray buffer(kBlock, Qt::Uninitialized);
    *readFailed = false;
    for (qint64 at = from; at < to;) {
        const qint64 n = std::min((at / kBlock + 1) * kBlock, to) - at;
        if (!read(at, buffer.data(), n)) {
            *readFailed = true;
            return false;
        }
        if (step)
            step(at, false);
        if (!writeFullAt(file, buffer.constData(), size_t(n), off_t(at)))
            return false;
        at += n;
        if (step)
            step(at, true);
    }
    return true;
}

Sha256::Sha256() : ctx_((startCrypto(), EVP_MD_CTX_new())) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::add(const char* data, qint64 size) {
    if (size > 0)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size_t(size));
}

QByteArray Sha256::result() {
    QByteArray out(32, '\0');
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), reinterpret_cast<unsigned char*>(out.data()), &n);
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
    return out;
}

QByteArray pieceDigests(const Range& r, qint64 at, const char* data, qint64 n, qint64 unit) {
    QByteArray out;
    Sha256 sum;
    for (qint64 a = at; a < at + n;) {
        const qint64 b = std::min(pieceEnd(r, a, unit), at + n);
        sum.add(data + (a - at), b - a);
        out += sum.result().left(kPieceDigest);
        a = b;
    }
    return out;
}

QByteArray folder(bool make, QString* why) {
    return privateFolder("journals", make, why);
}

QByteArray journalPath(const QByteArray& name) {
    return filenames::encodeName(places::dataDirPath()) + "/journals/" + name;
}

QByteArray notesFolder(bool make) {
    return privateFolder("working", make);
}

QByteArray markedFolder(bool make) {
    return privateFolder("marked", make);
}

QByteArray saidFolder(bool make) {
    return privateFolder("said", make);
}

QByteArray pathOf(int file) {
    char self[64], at[4096];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    const ssize_t n = ::readlink(self, at, sizeof at);
    return n > 0 && size_t(n) < sizeof at ? QByteArray(at, int(n)) : QByteArray();
}

namespace {

// The note of the file named `name` in the folder of marked ones; "" where there is none to be had.
QByteArray markedNote(const QByteArray& name, bool make) {
    const QByteArray dir = name.isEmpty() ? QByteArray() : markedFolder(make);
    if (dir.isEmpty())
        return {};
    Sha256 sum;
    sum.add(name.constData(), name.size());
    return dir + '/' + sum.result().left(16).toHex();
}

} // namespace

void noteMarked(const QByteArray& name) {
    if (const QByteArray note = markedNote(name, true); !note.isEmpty())
        replaceFile(filenames::decodeName(note), name);
}

void noteMarked(int file) {
    noteMarked(pathOf(file));
}

void forgetMarked(int file) {
    if (const QByteArray note = markedNote(pathOf(file), false); !note.isEmpty())
        ::unlink(note.constData());
}

QByteArray prefixOf(quint64 inode) {
    return QByteArray::number(inode, 16) + '-';
}

FileDescriptor makeLocked(const QByteArray& dir, const QByteArray& prefix, QByteArray* path) {
    static const QString alphabet = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = dir + '/' + prefix + randomText(alphabet, 12).toLatin1();
        FileDescriptor fd(::open(path->constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno == EEXIST)
            continue;
        if (!fd.valid())
            return {};
        int rc;
        while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (rc != 0 || ::fstat(fd.get(), &st) != 0) {
            const int err = errno;
            ::unlink(path->constData());
            errno = err;
            return {};
        }
        // A sweep that took it before the lock found it empty and removed it.
        if (st.st_nlink > 0)
            return fd;
    }
    errno = EEXIST;
    return {};
}

namespace {

QByteArray rangeBytes(const QList<Range>& ranges) {
    QByteArray out(ranges.size() * kRangeSize, '\0');
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        qToLittleEndian<qint64>(ranges[i].from, out.data() + i * kRangeSize);
        qToLittleEndian<qint64>(ranges[i].oldTo, out.data() + i * kRangeSize + 8);
        qToLittleEndian<qint64>(ranges[i].newTo, out.data() + i * kRangeSize + 16);
    }
    return out;
}

} // namespace

bool writeHead(int fd, const Head& h) {
    if (h.oldDigest.size() != 32 || h.newDigest.size() != 32 || h.restDigest.size() != 32 ||
        h.pieceDigests.size() != h.pieces() * kPieceDigest ||
        h.dataAt != dataStart(h.ranges.size(), h.pieces(), h.path.size()))
        return false;
    QByteArray fields(kCheckAt, '\0');
    std::memcpy(fields.data(), kMagic, sizeof kMagic);
    const qint64 numbers[kNumbers] = {
        qint64(h.fileSystem), 0, qint64(h.inode), qint64(h.owner) | (h.marked ? kMarked : 0), h.oldSize, h.newSize,
        h.times[0],           h.times[1],       h.times[2],      h.times[3],      h.dataAt,  h.pieces(),
        h.ranges.size(),      h.path.size()};
    for (int i = 0; i < kNumbers; ++i)
        qToLittleEndian<qint64>(numbers[i], fields.data() + kNumbersAt + i * 8);
    std::memcpy(fields.data() + kDigestsAt, h.oldDigest.constData(), 32);
    std::memcpy(fields.data() + kDigestsAt + 32, h.newDigest.constData(), 32);
    std::memcpy(fields.data() + kDigestsAt + 64, h.restDigest.constData(), 32);
    const QByteArray lists = rangeBytes(h.ranges) + h.pieceDigests + h.path;
    const QByteArray head = fields + headCheck(fields, lists);
    return writeFullAt(fd, lists.constData(), size_t(lists.size()), kPage) &&
           writeFullAt(fd, head.constData(), size_t(head.size()), 0);
}

HeadState readHead(int fd, Head* h) {
    *h = Head{};
    char bytes[kHeadSize] = {};
    const ssize_t got = readFullAt(fd, bytes, kHeadSize, 0);
    if (got < 0)
        return HeadState::Unread;
    // The head is written last, in one write, on a hole: a journal whose head reads as nothing at all was never
    // finished. One with anything in it is a head, whole or damaged.
    if (std::all_of(bytes, bytes + got, [](char c) { return c == 0; }))
        return HeadState::Unfinished;
    const bool earlier = got >= kEarlierCheckAt + 32 && std::memcmp(bytes, kEarlierMagic, sizeof kMagic) == 0;
    if (!earlier && (got != kHeadSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0))
        return HeadState::Unknown;
    const qint64 checkAt = earlier ? kEarlierCheckAt : kCheckAt;
    qint64 n[kNumbers];
    for (int i = 0; i < kNumbers; ++i)
        n[i] = qFromLittleEndian<qint64>(bytes + kNumbersAt + i * 8);
    h->fileSystem = quint64(n[0]);
    h->inode = quint64(n[2]);
    h->owner = uid_t(n[3] & (kMarked - 1));
    h->marked = (n[3] & kMarked) != 0;
    h->oldSize = n[4];
    h->newSize = n[5];
    std::copy(n + 6, n + 10, h->times);
    h->dataAt = n[10];
    const qint64 pieces = n[11], count = n[12], pathLength = n[13];
    // Sizes a file can have, and room for the lists, or the head is not ours.
    constexpr qint64 kLimit = qint64(1) << 50;
    if (h->oldSize < 0 || h->newSize < 0 || h->oldSize > kLimit || h->newSize > kLimit || count <= 0 ||
        count > (1 << 20) || pieces < 0 || pieces > kLimit / kSector || pathLength < 0 || pathLength > (1 << 16) ||
        h->dataAt != dataStart(count, pieces, pathLength))
        return HeadState::Unknown;
    // The lists lie before the old bytes: no more is read, or made room for, than the journal holds.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return HeadState::Unread;
    if (h->dataAt > st.st_size)
        return HeadState::Unknown;
    QByteArray lists(count * kRangeSize + pieces * kPieceDigest + pathLength, Qt::Uninitialized);
    const ssize_t listed = readFullAt(fd, lists.data(), size_t(lists.size()), kPage);
    if (listed < 0)
        return HeadState::Unread;
    if (listed != lists.size())
        return HeadState::Unknown;
    h->path = lists.right(pathLength);
    if (headCheck(QByteArray(bytes, int(checkAt)), lists) != QByteArray(bytes + checkAt, 32))
        return HeadState::Unknown;
    qint64 last = 0;
    for (qint64 i = 0; i < count; ++i) {
        const char* at = lists.constData() + i * kRangeSize;
        const Range r{qFromLittleEndian<qint64>(at), qFromLittleEndian<qint64>(at + 8),
                      qFromLittleEndian<qint64>(at + 16)};
        if (r.from < last || r.from > r.oldTo || r.from > r.newTo || r.oldTo > h->oldSize ||
            r.newTo > h->newSize || (r.newTo - r.from) / kPage > pieces)
            return HeadState::Unknown;
        last = std::max(r.oldTo, r.newTo);
        h->ranges << r;
    }
    // An earlier version cut pieces at pages alone. Where both cuts give as many pieces, they are the same.
    if (h->pieces() != pieces)
        h->piece = kPage;
    if (h->pieces() != pieces)
        return HeadState::Unknown;
    h->pieceDigests = lists.mid(count * kRangeSize, pieces * kPieceDigest);
    h->oldDigest = QByteArray(bytes + kDigestsAt, 32);
    h->newDigest = QByteArray(bytes + kDigestsAt + 32, 32);
    if (!earlier)
        h->restDigest = QByteArray(bytes + kDigestsAt + 64, 32);
    return HeadState::Whole;
}

namespace {

QByteArray metNote(const QByteArray& journal, bool make) {
    const QByteArray dir = privateFolder("met", make);
    return dir.isEmpty() ? QByteArray() : dir + '/' + nameOf(journal);
}

} // namespace

namespace {

// A line for each copy: its kind ("C" put back, "T" may be torn) and its name in hex.
QList<std::pair<char, QByteArray>> metLines(const QByteArray& journal) {
    QList<std::pair<char, QByteArray>> out;
    const QByteArray note = metNote(journal, false);
    QFile f(filenames::decodeName(note));
    if (note.isEmpty() || !f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty() && (line[0] == char(CopyIs::PutBack) || line[0] == char(CopyIs::MayBeTorn)) &&
            !out.contains(std::make_pair(line[0], QByteArray::fromHex(line.mid(1)))))
            out << std::make_pair(line[0], QByteArray::fromHex(line.mid(1)));
    return out;
}

void writeMet(const QByteArray& journal, const QList<std::pair<char, QByteArray>>& lines) {
    QByteArray text;
    for (const auto& [kind, file] : lines)
        text += kind + file.toHex() + '\n';
    const QByteArray note = metNote(journal, !lines.isEmpty());
    if (note.isEmpty())
        return;
    if (lines.isEmpty())
        ::unlink(note.constData());
    else
        replaceFile(filenames::decodeName(note), text);
}

} // namespace

void noteMet(const QByteArray& journal, const QByteArray& file, CopyIs kind) {
    QList<std::pair<char, QByteArray>> lines = metLines(journal);
    // A copy is one kind at a time: put back, it may be torn no more.
    lines.removeIf([&](const auto& l) { return l.second == file; });
    if (file.isEmpty())
        return;
    lines << std::make_pair(char(kind), file);
    writeMet(journal, lines);
}

void forgetMet(const QByteArray& journal, const QByteArray& file) {
    QList<std::pair<char, QByteArray>> lines = metLines(journal);
    if (lines.removeIf([&](const auto& l) { return l.second == file; }) > 0)
        writeMet(journal, lines);
}

QList<QByteArray> metBy(const QByteArray& journal, CopyIs kind) {
    QList<QByteArray> out;
    for (const auto& [k, file] : metLines(journal))
        if (k == char(kind))
            out << file;
    return out;
}

void forgetMet(const QByteArray& journal) {
    if (const QByteArray note = metNote(journal, false); !note.isEmpty())
        ::unlink(note.constData());
}

void forgetMetOfGone() {
    const QByteArray dir = privateFolder("met", false);
    for (const QByteArray& name : namesIn(dir).value_or(QList<QByteArray>()))
        if (::access(journalPath(name).constData(), F_OK) != 0 && errno == ENOENT)
            ::unlink(QByteArray(dir + '/' + name).constData());
}

} // namespace tn::files::journal

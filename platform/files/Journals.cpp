#include "platform/files/Journals.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFile.h"
#include "platform/places/Places.h"

#include <QLoggingCategory>
#include <QtEndian>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcJournals, "tunaro.files")

namespace tn::files {

namespace journal {

namespace {

constexpr char kMagic[8] = {'T', 'N', 'E', 'D', 'I', 'T', '1', '\n'};
constexpr qint64 kNumbersAt = 8;
constexpr int kNumbers = 17; // device .. the range count, 8 bytes each
constexpr qint64 kDigestsAt = kNumbersAt + kNumbers * 8;
constexpr qint64 kCheckAt = kDigestsAt + 64;
constexpr qint64 kHeadSize = kCheckAt + 32;
constexpr qint64 kBlock = qint64(1) << 20; // a whole number of pages

QByteArray dataFolder(bool make) {
    const QString data = make ? places::dataDir() : places::existingDataDir();
    return data.isEmpty() ? QByteArray() : filenames::encodeName(data);
}

// A folder of ours alone in the data folder, which is ours alone too.
QByteArray privateFolder(const char* name, bool make) {
    const QByteArray data = dataFolder(make);
    if (data.isEmpty())
        return {};
    const QByteArray dir = data + '/' + name;
    if (make && ::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    if ((st.st_mode & 077) != 0 && ::chmod(dir.constData(), 0700) != 0)
        return {};
    return dir;
}

// What the head's own digest covers: every field and the page digests.
QByteArray headCheck(const QByteArray& fields, const QByteArray& pages) {
    Sha256 sum;
    sum.add(fields.constData(), fields.size());
    sum.add(pages.constData(), pages.size());
    return sum.result();
}

qint64 roundUp(qint64 n) {
    return (n + kPage - 1) / kPage * kPage;
}

QList<QByteArray> namesIn(const QByteArray& dir) {
    QList<QByteArray> names;
    DIR* d = dir.isEmpty() ? nullptr : ::opendir(dir.constData());
    if (!d)
        return names;
    while (const struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.')
            names << QByteArray(e->d_name);
    }
    ::closedir(d);
    return names;
}

// A journal or note no live writer holds, opened and locked; invalid while its writer lives.
FileDescriptor takeOver(const QByteArray& path) {
    FileDescriptor fd(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_nlink == 0)
        return {};
    return fd;
}

// Reads a block of each, the file's and the journal's, for the page-by-page comparison.
bool readBlock(int fd, char* into, qint64 n, qint64 at) {
    return n <= 0 || readFullAt(fd, into, size_t(n), off_t(at)) == n;
}

} // namespace

void drop(const QByteArray& path) {
    ::unlink(path.constData());
}

qint64 pagesOf(const Range& r) {
    return r.newTo <= r.from ? 0 : (r.newTo - 1) / kPage - r.from / kPage + 1;
}

qint64 Head::pages() const {
    qint64 n = 0;
    for (const Range& r : ranges)
        n += pagesOf(r);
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

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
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
    return out;
}

QByteArray pageDigest(const char* data, qint64 size) {
    Sha256 sum;
    sum.add(data, size);
    return sum.result().left(kPageDigest);
}

QByteArray folder(bool make) {
    return privateFolder("journals", make);
}

QByteArray notesFolder(bool make) {
    return privateFolder("working", make);
}

QByteArray prefixOf(quint64 inode) {
    return QByteArray::number(inode, 16) + '-';
}

namespace {

QByteArray rangeBytes(const QList<Range>& ranges) {
    QByteArray out(ranges.size() * 24, '\0');
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        qToLittleEndian<qint64>(ranges[i].from, out.data() + i * 24);
        qToLittleEndian<qint64>(ranges[i].oldTo, out.data() + i * 24 + 8);
        qToLittleEndian<qint64>(ranges[i].newTo, out.data() + i * 24 + 16);
    }
    return out;
}

} // namespace

bool writeHead(int fd, const Head& h) {
    QByteArray fields(kCheckAt, '\0');
    std::memcpy(fields.data(), kMagic, sizeof kMagic);
    const qint64 numbers[kNumbers] = {qint64(h.device), qint64(h.inode), h.hasBirth ? 1 : 0, h.birthSeconds,
                                      h.birthNanoseconds, h.oldSize, h.newSize, 0, 0, 0,
                                      h.times[0], h.times[1], h.times[2], h.times[3], h.dataAt, h.pages(),
                                      h.ranges.size()};
    for (int i = 0; i < kNumbers; ++i)
        qToLittleEndian<qint64>(numbers[i], fields.data() + kNumbersAt + i * 8);
    if (h.oldDigest.size() != 32 || h.newDigest.size() != 32 || h.pageDigests.size() != h.pages() * kPageDigest)
        return false;
    std::memcpy(fields.data() + kDigestsAt, h.oldDigest.constData(), 32);
    std::memcpy(fields.data() + kDigestsAt + 32, h.newDigest.constData(), 32);
    const QByteArray lists = rangeBytes(h.ranges) + h.pageDigests;
    const QByteArray head = fields + headCheck(fields, lists);
    return writeFullAt(fd, lists.constData(), size_t(lists.size()), kPage) &&
           writeFullAt(fd, head.constData(), size_t(head.size()), 0);
}

qint64 dataStart(qint64 ranges, qint64 pages) {
    return roundUp(kPage + ranges * 24 + pages * kPageDigest);
}

bool readHead(int fd, Head* h) {
    char bytes[kHeadSize];
    if (readFullAt(fd, bytes, kHeadSize, 0) != kHeadSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return false;
    qint64 n[kNumbers];
    for (int i = 0; i < kNumbers; ++i)
        n[i] = qFromLittleEndian<qint64>(bytes + kNumbersAt + i * 8);
    *h = Head{};
    h->device = quint64(n[0]);
    h->inode = quint64(n[1]);
    h->hasBirth = n[2] != 0;
    h->birthSeconds = n[3];
    h->birthNanoseconds = quint32(n[4]);
    h->oldSize = n[5];
    h->newSize = n[6];
    std::copy(n + 10, n + 14, h->times);
    h->dataAt = n[14];
    const qint64 pages = n[15], count = n[16];
    // Sizes a file can have, and room for the lists, or the head is not ours.
    constexpr qint64 kLimit = qint64(1) << 50;
    if (h->oldSize < 0 || h->newSize < 0 || h->oldSize > kLimit || h->newSize > kLimit || count <= 0 ||
        count > (1 << 20) || pages < 0 || pages > kLimit / kPage || h->dataAt != dataStart(count, pages))
        return false;
    QByteArray lists(count * 24 + pages * kPageDigest, Qt::Uninitialized);
    if (readFullAt(fd, lists.data(), size_t(lists.size()), kPage) != lists.size())
        return false;
    const QByteArray fields(bytes, kCheckAt);
    if (headCheck(fields, lists) != QByteArray(bytes + kCheckAt, 32))
        return false;
    qint64 last = 0;
    for (qint64 i = 0; i < count; ++i) {
        const Range r{qFromLittleEndian<qint64>(lists.constData() + i * 24),
                      qFromLittleEndian<qint64>(lists.constData() + i * 24 + 8),
                      qFromLittleEndian<qint64>(lists.constData() + i * 24 + 16)};
        if (r.from < last || r.from > r.oldTo || r.from > r.newTo || r.oldTo > h->oldSize || r.newTo > h->newSize)
            return false;
        last = std::max(r.oldTo, r.newTo);
        h->ranges << r;
    }
    if (h->pages() != pages)
        return false;
    h->pageDigests = lists.mid(count * 24);
    h->oldDigest = QByteArray(bytes + kDigestsAt, 32);
    h->newDigest = QByteArray(bytes + kDigestsAt + 32, 32);
    return true;
}

bool restore(int file, int journal, const Head& h) {
    QByteArray buffer(kBlock, Qt::Uninitialized);
    for (int r = 0; r < h.ranges.size(); ++r) {
        for (qint64 at = h.ranges[r].from; at < h.ranges[r].oldTo;) {
            const qint64 n = std::min(kBlock, h.ranges[r].oldTo - at);
            if (!readBlock(journal, buffer.data(), n, h.dataOf(r, at)) ||
                !writeFullAt(file, buffer.constData(), size_t(n), off_t(at)))
                return false;
            at += n;
        }
    }
    const struct timespec times[2] = {{time_t(h.times[0]), long(h.times[1])}, {time_t(h.times[2]), long(h.times[3])}};
    return ::ftruncate(file, h.oldSize) == 0 && ::futimens(file, times) == 0 && ::fsync(file) == 0;
}

Verdict settle(int file, bool writable, int journal, const Head& h) {
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return Verdict::Unknown;
    const qint64 size = st.st_size;
    // While an edit or its undoing is cut short the file is the new size, or between the old and the larger.
    if (size != h.newSize && (size < h.oldSize || size > h.largest()))
        return Verdict::Unknown;

    // The journal's own old bytes, whole as they were copied.
    QByteArray fileBlock(kBlock, Qt::Uninitialized), journalBlock(kBlock, Qt::Uninitialized);
    Sha256 kept;
    bool journalWhole = true;
    for (qint64 at = 0, length = h.oldLength(); at < length && journalWhole;) {
        const qint64 n = std::min(kBlock, length - at);
        journalWhole = readBlock(journal, journalBlock.data(), n, h.dataAt + at);
        kept.add(journalBlock.constData(), n);
        at += n;
    }
    journalWhole = journalWhole && kept.result() == h.oldDigest;

    // Page by page, on pages aligned in the file: a killed write stops at a page's end, or where the new
    // bytes of a range end.
    Sha256 asOld, asNew;
    bool eachOldOrNew = true, reachesOld = true, reachesNew = true;
    qint64 page = 0;
    for (int r = 0; r < h.ranges.size(); ++r) {
        const Range& range = h.ranges[r];
        const qint64 end = std::min(size, std::max(range.oldTo, range.newTo));
        reachesOld = reachesOld && end >= range.oldTo;
        reachesNew = reachesNew && end >= range.newTo;
        qint64 rangePages = pagesOf(range);
        for (qint64 blockAt = range.from / kPage * kPage; blockAt < end; blockAt += kBlock) {
            const qint64 from = std::max(blockAt, range.from);
            const qint64 to = std::min(blockAt + kBlock, end);
            if (!readBlock(file, fileBlock.data(), to - from, from))
                return Verdict::Unknown;
            const qint64 oldEnd = std::min(to, range.oldTo);
            if (journalWhole && oldEnd > from && !readBlock(journal, journalBlock.data(), oldEnd - from, h.dataOf(r, from)))
                journalWhole = false;
            for (qint64 a = from; a < to;) {
                const qint64 pageEnd = (a / kPage + 1) * kPage;
                const qint64 b = std::min({pageEnd, to, a < range.newTo ? range.newTo : pageEnd});
                const char* bytes = fileBlock.constData() + (a - from);
                if (b <= range.oldTo)
                    asOld.add(bytes, b - a);
                if (b <= range.newTo)
                    asNew.add(bytes, b - a);
                const bool isOld = journalWhole && b <= range.oldTo &&
                                   std::memcmp(bytes, journalBlock.constData() + (a - from), size_t(b - a)) == 0;
                const qint64 index = page + (a / kPage - range.from / kPage);
                const bool isNew = a < range.newTo && b == std::min(pageEnd, range.newTo) &&
                                   pageDigest(bytes, b - a) ==
                                       QByteArrayView(h.pageDigests).sliced(index * kPageDigest, kPageDigest);
                eachOldOrNew = eachOldOrNew && (isOld || isNew);
                a = b;
            }
        }
        page += rangePages;
    }
    if (size == h.newSize && reachesNew && asNew.result() == h.newDigest)
        return Verdict::New;
    if (size == h.oldSize && reachesOld && asOld.result() == h.oldDigest)
        return Verdict::Old;
    if (!journalWhole || !eachOldOrNew)
        return Verdict::Unknown;
    if (!writable || !restore(file, journal, h))
        return Verdict::Failed;
    return Verdict::Restored;
}

void name(const QByteArray& journal, const Head& h, const char* why) {
    qCWarning(lcJournals).noquote()
        << QStringLiteral("The journal %1 of an edit cut short is kept: %2. It holds the old bytes from offset "
                          "%3 of the file of inode %4 on device %5:%6 (old size %7, new size %8).")
               .arg(filenames::decodeName(journal), QString::fromLatin1(why))
               .arg(h.ranges.isEmpty() ? 0 : h.ranges.first().from)
               .arg(h.inode)
               .arg(h.device >> 8)
               .arg(h.device & 0xff)
               .arg(h.oldSize)
               .arg(h.newSize);
}

void settleJournalsOf(int file) {
    struct stat st {};
    const QByteArray dir = folder(false);
    if (dir.isEmpty() || ::fstat(file, &st) != 0)
        return;
    const QByteArray prefix = prefixOf(st.st_ino);
    const bool writable = (::fcntl(file, F_GETFL) & O_ACCMODE) == O_RDWR;
    for (const QByteArray& entry : namesIn(dir)) {
        if (!entry.startsWith(prefix))
            continue;
        const QByteArray path = dir + '/' + entry;
        FileDescriptor j = takeOver(path);
        if (!j.valid())
            continue; // its editor lives
        Head h;
        if (!readHead(j.get(), &h)) {
            drop(path); // never completed: its file was never touched
            continue;
        }
        switch (settle(file, writable, j.get(), h)) {
        case Verdict::New:
        case Verdict::Old:
        case Verdict::Restored:
            drop(path);
            break;
        case Verdict::Unknown:
            // Another file of that inode number (another disk), or one changed since: not this journal's.
            if (st.st_size >= h.smallest() && st.st_size <= h.largest())
                name(path, h, "the file holds neither its old nor its new contents");
            break;
        case Verdict::Failed:
            name(path, h, "the old contents could not be written back");
            break;
        }
    }
}

} // namespace journal

void removeLeftWorkingNames() {
    const QByteArray dir = journal::notesFolder(false);
    for (const QByteArray& entry : journal::namesIn(dir)) {
        const QByteArray note = dir + '/' + entry;
        FileDescriptor fd = journal::takeOver(note);
        if (!fd.valid())
            continue; // its writer lives
        QByteArray path(8192, '\0');
        const ssize_t n = readFullAt(fd.get(), path.data(), size_t(path.size()), 0);
        path.truncate(std::max<ssize_t>(n, 0));
        const qsizetype slash = path.lastIndexOf('/');
        // Only a working name as a writer of ours makes it: hidden, ending in "~". Its folder is reached as
        // any edit reaches a file, so a link of another user's does not send the removal elsewhere.
        if (slash >= 0 && path.size() > slash + 2 && path.at(slash + 1) == '.' && path.endsWith('~')) {
            const FileDescriptor folder =
                openOwnLinks(filenames::decodeName(slash == 0 ? QByteArray("/") : path.left(slash)),
                             O_PATH | O_DIRECTORY);
            if (folder.valid())
                ::unlinkat(folder.get(), path.mid(slash + 1).constData(), 0);
        }
        journal::drop(note);
    }
}

PendingEdits::PendingEdits() {
    removeLeftWorkingNames();
    const QByteArray dir = journal::folder(false);
    for (const QByteArray& entry : journal::namesIn(dir)) {
        const QByteArray path = dir + '/' + entry;
        FileDescriptor j = journal::takeOver(path);
        if (!j.valid()) {
            // Its editor lives: a file of that inode is left alone, and the journal is not dropped.
            bool ok = false;
            const quint64 inode = entry.left(entry.indexOf('-')).toULongLong(&ok, 16);
            if (ok)
                journals_[inode].append(Known{filenames::decodeName(path), 0, -1, true});
            continue;
        }
        journal::Head h;
        if (!journal::readHead(j.get(), &h)) {
            journal::drop(path);
            continue;
        }
        journals_[h.inode].append(Known{filenames::decodeName(path), h.smallest(), h.largest(), false});
    }
}

void PendingEdits::settle(const QString& path) {
    if (journals_.isEmpty())
        return;
    struct stat st {};
    if (::stat(filenames::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto found = journals_.find(quint64(st.st_ino));
    if (found == journals_.end())
        return;
    for (qsizetype i = 0; i < found->size(); ++i) {
        Known& k = (*found)[i];
        if (st.st_size < k.smallest || st.st_size > k.largest)
            continue;
        k.met = true;
        // The file is opened as an edit opens it, and locked: a live editor of it is left alone.
        bool writable = true;
        FileDescriptor f = openOwnLinks(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
        if (!f.valid()) {
            writable = false;
            f = openOwnLinks(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        }
        struct stat opened {};
        if (!f.valid() || ::fstat(f.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
            ::flock(f.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const QByteArray journalPath = filenames::encodeName(k.path);
        FileDescriptor j = journal::takeOver(journalPath);
        journal::Head h;
        if (!j.valid() || !journal::readHead(j.get(), &h))
            continue;
        switch (journal::settle(f.get(), writable, j.get(), h)) {
        case journal::Verdict::New:
        case journal::Verdict::Old:
        case journal::Verdict::Restored:
            journal::drop(journalPath);
            found->removeAt(i--);
            break;
        case journal::Verdict::Unknown:
            journal::name(journalPath, h, "the file holds neither its old nor its new contents");
            if (!kept_.contains(k.path))
                kept_ << k.path;
            break;
        case journal::Verdict::Failed:
            journal::name(journalPath, h, "the old contents could not be written back");
            if (!kept_.contains(k.path))
                kept_ << k.path;
            break;
        }
    }
    if (found->isEmpty())
        journals_.erase(found);
}

void PendingEdits::dropUnmet() {
    for (auto it = journals_.begin(); it != journals_.end(); ++it) {
        for (const Known& k : std::as_const(*it)) {
            if (k.met)
                continue;
            const QByteArray path = filenames::encodeName(k.path);
            // Taken once more: an editor that began meanwhile holds it.
            const FileDescriptor j = journal::takeOver(path);
            if (j.valid())
                journal::drop(path);
        }
    }
    journals_.clear();
}

} // namespace tn::files

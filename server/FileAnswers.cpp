// File answers: a file of the web root, a module archive entry or a download, whole, as ranges, as its
// compressed copy or as a resized picture from the cache.
#include "server/HttpServer.h"

#include "server/AnswerHead.h"
#include "server/HttpText.h"
#include "server/Ranges.h"
#include "server/ServerInternals.h"
#include "shared/mime/MimeTypes.h"
#include "shared/zip/ZipString.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tn::server {

using namespace detail;

namespace detail {

int openBeneath(int rootFd, const QString& rootPath, QByteArrayView webPath) {
    QByteArray rel = webPath.toByteArray();
    while (rel.startsWith('/'))
        rel.remove(0, 1);
    if (rel.isEmpty())
        rel = ".";
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootFd, rel.constData(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
    // Kernels without openat2: compare canonical paths component-wise.
    const QByteArray root = QFile::encodeName(QDir(rootPath).canonicalPath());
    char resolved[PATH_MAX];
    const QByteArray full = root + '/' + rel;
    if (!realpath(full.constData(), resolved))
        return -1;
    const QByteArray canon(resolved);
    if (canon != root && !canon.startsWith(QByteArray(root + '/')))
        return -1;
    return ::open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

QByteArray canonicalOf(int fd) {
    char buf[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = readlink(link.constData(), buf, sizeof buf - 1);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

} // namespace detail

bool HttpServer::shouldCompress(QByteArrayView path) const {
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0)
        return false;
    const QByteArray ext = path.sliced(dot).toByteArray().toLower() + '.';
    if (settings_.encodeImages && QByteArrayView(".jpg.gif.png.jpeg.bmp.").contains(ext))
        return true;
    return settings_.encodeStatic && QByteArrayView(".htm.html.txt.js.css.").contains(ext);
}

QString HttpServer::compressedCopy(const QByteArray& canonicalPath, const struct stat& source) {
    if (canonicalPath.isEmpty() || source.st_size <= 0 || source.st_size > options_.maxCompressBytes)
        return QString();
    // Keyed by the file's full path, so files of the same name in two folders never share a copy.
    const QByteArray key =
        QCryptographicHash::hash(canonicalPath, QCryptographicHash::Sha256).toHex().left(32);
    const qsizetype slash = canonicalPath.lastIndexOf('/');
    const QString name = options_.folders.cachePath + QStringLiteral("/^") + QString::fromLatin1(key) + u'^' +
                         QString::fromUtf8(canonicalPath.sliced(slash + 1));
    const QByteArray nameBytes = QFile::encodeName(name);
    struct stat copy {};
    // A copy carries its source's modification time; any other time means the source changed since.
    if (::stat(nameBytes.constData(), &copy) == 0 && copy.st_size > 0 &&
        copy.st_mtim.tv_sec == source.st_mtim.tv_sec && copy.st_mtim.tv_nsec == source.st_mtim.tv_nsec)
        return name;
    QFile in(QFile::decodeName(canonicalPath));
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = in.read(source.st_size + 1);
    if (bytes.size() != source.st_size)
        return QString();
    bool ok = false;
    const QByteArray packed = tn::zip::deflateBytes(bytes, tn::zip::kGzipForm, &ok);
    if (!ok)
        return QString();
    QDir().mkpath(options_.folders.cachePath);
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly) || out.write(packed) != packed.size() || !out.commit())
        return QString();
    const timespec times[2] = {source.st_atim, source.st_mtim};
    utimensat(AT_FDCWD, nameBytes.constData(), times, 0);
    return name;
}

std::shared_ptr<FileRef> HttpServer::openCompressedCopy(int sourceFd, const struct stat& source,
                                                        struct stat* copy) {
    auto sameTime = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    auto openCopy = [&](const QString& name) -> std::shared_ptr<FileRef> {
        const int fd =
            ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return nullptr;
        auto ref = std::make_shared<FileRef>(fd);
        if (fstat(fd, copy) != 0 || !S_ISREG(copy->st_mode) || !sameTime(copy->st_mtim, source.st_mtim))
            return nullptr;
        return ref;
    };
    // Copies already made in this run stay open, found by the file's identity: a copy that matches its
    // source's time is served from the open file even when the cache was cleared meanwhile.
    const QPair<quint64, quint64> id(quint64(source.st_dev), quint64(source.st_ino));
    const auto known = copies_.constFind(id);
    if (known != copies_.constEnd() && sameTime(known->st.st_mtim, source.st_mtim)) {
        *copy = known->st;
        return known->file;
    }
    const QString name = compressedCopy(canonicalOf(sourceFd), source);
    if (name.isEmpty())
        return nullptr;
    auto ref = openCopy(name);
    if (ref) {
        if (copies_.size() >= kOpenCopies)
            copies_.clear();
        copies_.insert(id, OpenCopy{ref, *copy});
    }
    return ref;
}


void HttpServer::answerFile(Connection& c, Request& r, std::shared_ptr<FileRef> file, struct stat st,
                            const QByteArray& moduleText, const QByteArray& ext) {
    // A file, from a module archive or from disk.
    const bool inModule = !moduleText.isEmpty();
    QByteArray path = r.fsPath.isEmpty() ? r.rel : r.fsPath;
    const QByteArray type =
        tn::mime::typeOf(pathText(path), QStringLiteral("application/octet-stream")).toLatin1();

    if (!inModule &&
        QByteArrayView(".jpg.jpeg.gif.png.bmp.").contains(QByteArray("." + ext.toLower() + "."))) {
        bool okW = false, okH = false;
        const double w = r.parser.RequestVar(QStringLiteral("rx"), 0).toDouble(&okW);
        const double h = r.parser.RequestVar(QStringLiteral("ry"), 0).toDouble(&okH);
        const int width = okW && w >= 0 && w < 100000 ? int(std::nearbyint(w)) : 0;
        const int height = okH && h >= 0 && h < 100000 ? int(std::nearbyint(h)) : 0;
        if (width >= 1 || height >= 1) {
            if (!hooks_) {
                LogLine(r.peer + QStringLiteral(" > NOT FOUND: ") + webPathText(r));
                answerNotFound(c, r.isHead, FileNameOf(pathText(path)));
                return;
            }
            const bool keepAspect = r.parser.RequestVar(QStringLiteral("ar"), 0) != u"0";
            const bool canGrow = r.parser.RequestVar(QStringLiteral("gr"), 0) == u"1";
            const bool noCache = r.parser.RequestVar(QStringLiteral("nc"), 0) == u"1";
            const QByteArray canon = canonicalOf(file->fd);
            const QByteArray key =
                QCryptographicHash::hash(canon, QCryptographicHash::Sha256).toHex().left(32);
            const QString fileName = FileNameOf(pathText(canon));
            const QString cacheName =
                options_.folders.cachePath + QStringLiteral("/^R%1x%2^").arg(width).arg(height) +
                (noCache ? QStringLiteral("tmp-") + RandomHexId(16) : QString::fromLatin1(key)) + u'^' +
                fileName;
            const QByteArray cacheBytes = QFile::encodeName(cacheName);
            struct stat cached {};
            bool ready = !noCache && ::stat(cacheBytes.constData(), &cached) == 0 &&
                         cached.st_mtim.tv_sec >= st.st_mtim.tv_sec;
            if (!ready) {
                QDir().mkpath(options_.folders.cachePath);
                ready = hooks_->resizeImage(QFile::decodeName(canon), cacheName, width, height, keepAspect,
                                            canGrow);
            }
            if (ready) {
                const int fd = ::open(cacheBytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
                if (noCache)
                    ::unlink(cacheBytes.constData());
                struct stat rs {};
                if (fd >= 0 && fstat(fd, &rs) == 0 && S_ISREG(rs.st_mode)) {
                    file = std::make_shared<FileRef>(fd);
                    st = rs;
                } else if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }

    qint64 bodyLength = 0;
    std::vector<Segment> body;
    bool partial = false;
    const QByteArray& range = r.parser.RangeRequest();
    if (!range.isEmpty() && !inModule) {
        const QList<ByteRange> ranges = parseRanges(range, st.st_size);
        if (ranges.isEmpty()) {
            logAnswered(r);
            answerBadRequest(c, r.isHead);
            return;
        }
        partial = true;
        const QByteArray total = QByteArray::number(qint64(st.st_size));
        auto fileSegment = [&](const ByteRange& r) {
            Segment s;
            s.file = file;
            s.offset = r.first;
            s.length = r.length();
            bodyLength += r.length();
            body.push_back(std::move(s));
        };
        auto memSegment = [&](QByteArray bytes) {
            bodyLength += bytes.size();
            Segment s;
            s.bytes = std::move(bytes);
            body.push_back(std::move(s));
        };
        if (ranges.size() == 1) {
            const ByteRange& r = ranges.first();
            r.extra += QByteArray(r.extra.isEmpty() ? "" : "\r\n") + "Content-Type: " + type +
                     "\r\nContent-Range: bytes " + QByteArray::number(r.first) + '-' +
                     QByteArray::number(r.last) + '/' + total;
            fileSegment(r);
        } else {
            const QByteArray boundary = RandomHexId(38).toLower().toLatin1();
            for (qsizetype i = 0; i < ranges.size(); ++i) {
                const ByteRange& r = ranges[i];
                memSegment((i ? "\r\n--" : "--") + boundary + "\r\nContent-Type: " + type +
                           "\r\nContent-Range: bytes " + QByteArray::number(r.first) + '-' +
                           QByteArray::number(r.last) + '/' + total + "\r\n\r\n");
                fileSegment(r);
            }
            memSegment("\r\n--" + boundary + "--\r\n\r\n");
            r.extra += QByteArray(r.extra.isEmpty() ? "" : "\r\n") +
                     "Content-Type: multipart/byteranges; boundary=" + boundary;
        }
    } else if (inModule) {
        bodyLength = moduleText.size();
        Segment s;
        s.bytes = moduleText;
        body.push_back(std::move(s));
    } else {
        std::shared_ptr<FileRef> source = file;
        qint64 length = st.st_size;
        if (r.parser.AcceptGZipEncoding() && shouldCompress(path)) {
            struct stat cs {};
            if (auto copy = openCompressedCopy(file->fd, st, &cs)) {
                source = std::move(copy);
                length = cs.st_size;
                r.extra += r.extra.isEmpty() ? "Content-encoding: gzip" : "\r\nContent-encoding: gzip";
            }
        }
        bodyLength = length;
        Segment s;
        s.file = source;
        s.offset = 0;
        s.length = length;
        body.push_back(std::move(s));
    }

    logAnswered(r);

    AnswerFacts facts;
    facts.partial = partial;
    facts.contentLength = bodyLength;
    facts.extra = r.extra;
    facts.type = type;
    facts.lastModified = inModule ? -1 : qint64(st.st_mtim.tv_sec);
    facts.keepAlive = r.keepAlive;
    if (r.token)
        facts.cacheControl = "no-cache";
    QByteArray out = answerHead(facts);
    out.reserve(out.size() + (bodyLength <= kSmallFile ? bodyLength : 0));
    c.closeAfter = !r.keepAlive;
    if (r.isHead) {
        queue(c, std::move(out));
        return;
    }
    // A small body goes out with its header in one write.
    if (bodyLength <= kSmallFile) {
        bool whole = true;
        for (const Segment& s : body) {
            if (!s.file) {
                out += s.bytes;
                continue;
            }
            const qsizetype at = out.size();
            out.resize(at + s.length);
            const ssize_t n = pread(s.file->fd, out.data() + at, size_t(s.length), s.offset);
            if (n != s.length) {
                whole = false;
                break;
            }
        }
        if (whole) {
            queue(c, std::move(out));
            return;
        }
        // The file changed under us: the connection ends, as its length can no longer be kept.
        closeConnection(c);
        return;
    }
    queue(c, std::move(out));
    for (Segment& s : body)
        c.out.push_back(std::move(s));
}

} // namespace tn::server

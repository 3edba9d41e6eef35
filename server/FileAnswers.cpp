// File answers: a file of the web root, a module archive entry or a download, whole, as ranges, as its
// compressed copy or as a resized picture from the cache.
#include "server/HttpServer.h"

#include "server/AnswerHead.h"
#include "server/HttpText.h"
#include "server/Ranges.h"
#include "server/ServerInternals.h"
#include "platform/random/Random.h"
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

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

QString HttpServer::compressedCopyName(const QByteArray& canonicalPath) const {
    // Keyed by the file's full path, so files of the same name in two folders never share a copy.
    const QByteArray key =
        QCryptographicHash::hash(canonicalPath, QCryptographicHash::Sha256).toHex().left(32);
    const qsizetype slash = canonicalPath.lastIndexOf('/');
    return options_.folders.cachePath + QStringLiteral("/^") + QString::fromLatin1(key) + u'^' +
           QString::fromUtf8(canonicalPath.sliced(slash + 1));
}

bool HttpServer::makeCompressedCopy(const QString& name, const QByteArray& canonicalPath,
                                    const struct stat& source, bool* unshrinkable) {
    std::lock_guard lock(fileWork_);
    *unshrinkable = false;
    QFile in;
    const int fd = ::open(canonicalPath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QByteArray bytes = in.read(source.st_size + 1);
    if (bytes.size() != source.st_size)
        return false;
    bool ok = false;
    const QByteArray packed = tn::zip::deflateBytes(bytes, tn::zip::kGzipForm, &ok);
    if (!ok)
        return false;
    if (packed.size() >= bytes.size()) {
        // Sent as it is; remembered, so it is not read and compressed again on every request.
        *unshrinkable = true;
        return false;
    }
    // Made again if it went meanwhile: the user's alone, and never the folders above it.
    (void)::mkdir(QFile::encodeName(options_.folders.cachePath).constData(), 0700);
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly) || out.write(packed) != packed.size() || !out.commit())
        return false;
    // A copy carries its source's modification time; any other time means the source changed since.
    const timespec times[2] = {source.st_atim, source.st_mtim};
    utimensat(AT_FDCWD, QFile::encodeName(name).constData(), times, 0);
    cache_.added(name, packed.size());
    return true;
}

std::shared_ptr<FileRef> HttpServer::makeResizedCopy(PageHooks* hooks, const ResizeKey& key, bool noCache,
                                                     QSize* produced, struct stat* copy) {
    std::lock_guard lock(fileWork_);
    // Made again if it went meanwhile: the user's alone, and never the folders above it.
    (void)::mkdir(QFile::encodeName(options_.folders.cachePath).constData(), 0700);
    const QString made = resized_.temporaryFor(key);
    const QByteArray madeBytes = QFile::encodeName(made);
    *produced = QSize();
    if (!hooks->resizeImage(pathText(key.source), made, key.width, key.height, key.keepAspect,
                            key.canGrow, produced)) {
        ::unlink(madeBytes.constData());
        *produced = QSize();
        return nullptr;
    }
    QString name = made;
    const bool keep = !noCache && produced->isValid();
    if (keep) {
        // Named by the size it came out at: every box that gives this size shares the one file.
        name = resized_.fileFor(key, *produced);
        if (::rename(madeBytes.constData(), QFile::encodeName(name).constData()) != 0) {
            ::unlink(madeBytes.constData());
            *produced = QSize();
            return nullptr;
        }
    }
    const QByteArray nameBytes = QFile::encodeName(name);
    const int fd = ::open(nameBytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (!keep) {
        ::unlink(nameBytes.constData()); // a copy for this answer only
        *produced = QSize();
    }
    if (fd < 0)
        return nullptr;
    auto ref = std::make_shared<FileRef>(fd);
    if (fstat(fd, copy) != 0 || !S_ISREG(copy->st_mode))
        return nullptr;
    if (keep)
        cache_.added(name, copy->st_size);
    return ref;
}

std::shared_ptr<FileRef> HttpServer::openCompressedCopy(int sourceFd, const struct stat& source,
                                                        struct stat* copy, QString* missing) {
    missing->clear();
    // Copies already made in this run stay open, found by the file's identity: a copy that matches its
    // source's time is served from the open file even when the cache was cleared meanwhile.
    const QPair<quint64, quint64> id(quint64(source.st_dev), quint64(source.st_ino));
    const auto known = copies_.constFind(id);
    if (known != copies_.constEnd() && sameTime(known->st.st_mtim, source.st_mtim)) {
        *copy = known->st;
        return known->file;
    }
    if (unshrinkable_.contains(source))
        return nullptr;
    const QByteArray canon = canonicalOf(sourceFd);
    if (canon.isEmpty() || source.st_size <= 0 || source.st_size > options_.maxCompressBytes)
        return nullptr;
    const QString name = compressedCopyName(canon);
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *missing = name;
        return nullptr;
    }
    auto ref = std::make_shared<FileRef>(fd);
    if (fstat(fd, copy) != 0 || !S_ISREG(copy->st_mode) || copy->st_size <= 0 ||
        !sameTime(copy->st_mtim, source.st_mtim)) {
        *missing = name;
        return nullptr;
    }
    if (copies_.size() >= maxOpenCopies_)
        copies_.clear();
    copies_.insert(id, OpenCopy{ref, *copy});
    return ref;
}

void HttpServer::answerFile(Connection& c, const std::shared_ptr<Request>& rp, std::shared_ptr<FileRef> file,
                            struct stat st, const QByteArray& moduleText, const QByteArray& ext) {
    Request& r = *rp;
    const QByteArray& path = r.fsPath.isEmpty() ? r.rel : r.fsPath;
    if (moduleText.isEmpty() &&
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
            ResizeKey key;
            key.source = canonicalOf(file->fd);
            key.modified = st.st_mtim;
            key.width = width;
            key.height = height;
            key.keepAspect = keepAspect;
            key.canGrow = canGrow;
            if (key.source.isEmpty()) {
                sendFile(c, rp, std::move(file), st, QByteArray());
                return;
            }
            // A box answered before is served from its copy while that is there and not older than the picture.
            if (!noCache) {
                const QString known = resized_.cached(key);
                const int fd = known.isEmpty() ? -1
                                               : ::open(QFile::encodeName(known).constData(),
                                                        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
                struct stat rs {};
                if (fd >= 0) {
                    auto copy = std::make_shared<FileRef>(fd);
                    if (fstat(fd, &rs) == 0 && S_ISREG(rs.st_mode)) {
                        sendFile(c, rp, std::move(copy), rs, QByteArray());
                        return;
                    }
                }
            }
            // Decoding and scaling a picture is the worker's job; the size it came out at comes back to the
            // loop's memo even when the client has gone meanwhile.
            PageHooks* hooks = hooks_;
            toWorker(c, [this, hooks, key, noCache, rp, file, st](PageDispatcher::Run&) -> std::function<void(Connection&)> {
                QSize produced;
                struct stat rs {};
                std::shared_ptr<FileRef> copy = makeResizedCopy(hooks, key, noCache, &produced, &rs);
                if (produced.isValid())
                    worker_->reply([this, key, produced] { resized_.remember(key, produced); });
                return [this, rp, file, st, copy, rs](Connection& c) {
                    if (copy)
                        sendFile(c, rp, copy, rs, QByteArray());
                    else
                        sendFile(c, rp, file, st, QByteArray());
                };
            });
            return;
        }
    }
    sendFile(c, rp, std::move(file), st, moduleText);
}

void HttpServer::sendFile(Connection& c, const std::shared_ptr<Request>& rp, std::shared_ptr<FileRef> file,
                          struct stat st, const QByteArray& moduleText) {
    Request& r = *rp;
    const bool inModule = !moduleText.isEmpty();
    const QByteArray& path = r.fsPath.isEmpty() ? r.rel : r.fsPath;
    const QByteArray type =
        tn::mime::typeOf(pathText(path), QStringLiteral("application/octet-stream")).toLatin1();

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
        auto fileSegment = [&](const ByteRange& part) {
            Segment s;
            s.file = file;
            s.offset = part.first;
            s.length = part.length();
            bodyLength += part.length();
            body.push_back(std::move(s));
        };
        auto memSegment = [&](QByteArray bytes) {
            bodyLength += bytes.size();
            Segment s;
            s.bytes = std::move(bytes);
            body.push_back(std::move(s));
        };
        if (ranges.size() == 1) {
            const ByteRange& one = ranges.first();
            r.extra += QByteArray(r.extra.isEmpty() ? "" : "\r\n") + "Content-Type: " + type +
                       "\r\nContent-Range: bytes " + QByteArray::number(one.first) + '-' +
                       QByteArray::number(one.last) + '/' + total;
            fileSegment(one);
        } else {
            const QByteArray boundary = tn::random::hexToken(38).toLatin1();
            for (qsizetype i = 0; i < ranges.size(); ++i) {
                const ByteRange& part = ranges[i];
                memSegment((i ? "\r\n--" : "--") + boundary + "\r\nContent-Type: " + type +
                           "\r\nContent-Range: bytes " + QByteArray::number(part.first) + '-' +
                           QByteArray::number(part.last) + '/' + total + "\r\n\r\n");
                fileSegment(part);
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
        if (r.parser.AcceptGZipEncoding() && !r.plain && shouldCompress(path)) {
            struct stat cs {};
            QString missing;
            auto copy = openCompressedCopy(file->fd, st, &cs, &missing);
            if (!copy && !missing.isEmpty()) {
                // Made once, on the worker; the answer follows when it is there (or plain when it failed).
                const QByteArray canon = canonicalOf(file->fd);
                toWorker(c, [this, rp, file, st, missing, canon](PageDispatcher::Run&) -> std::function<void(Connection&)> {
                    bool unshrinkable = false;
                    const bool made = makeCompressedCopy(missing, canon, st, &unshrinkable);
                    if (unshrinkable)
                        worker_->reply([this, st] { unshrinkable_.add(st); });
                    return [this, rp, file, st, made](Connection& c) {
                        rp->plain = !made;
                        sendFile(c, rp, file, st, QByteArray());
                    };
                });
                return;
            }
            if (copy) {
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
    // A file a page or a download link chose goes only to whom the page let have it (a login, most often): no
    // browser keeps it, so it goes with the login. A file asked for by its web path is anyone's.
    if (r.token || r.transfers > 0)
        facts.cacheControl = "private, no-store";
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

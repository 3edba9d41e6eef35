#pragma once
// What the parts of HttpServer share and nothing else sees: the connection record, its queued answer pieces,
// the loop's tags and the small helpers of more than one part.
#include "server/HttpServer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tn::server {

// An open file shared by the segments of one answer.
struct FileRef {
    int fd = -1;
    explicit FileRef(int f) : fd(f) {}
    ~FileRef();
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
};

struct HttpServer::Segment {
    QByteArray bytes;
    std::shared_ptr<FileRef> file;
    qint64 offset = 0; // into bytes, or into the file
    qint64 length = 0; // file bytes still to send
};

struct HttpServer::Connection {
    int fd = -1;
    int slot = 0;
    quint32 generation = 0;
    quint32 events = 0;
    QString peer;
    QByteArray in;
    qsizetype held = 0; // bytes of `in` counted in the server's request budget
    qint64 wanted = 0;  // the size of the request whose body is coming; 0: not known yet
    std::vector<Segment> out;
    size_t outHead = 0;
    bool closeAfter = false;
    bool peerClosed = false;
    bool closed = false;
    Connection* nextDoomed = nullptr; // closed this loop pass: the one closed before it
    qint64 lastActivity = 0;
    qint64 headSince = -1; // when the first byte of a request head not yet complete came; -1: none pending
    bool busy = false;     // a page thread holds its request
    bool sentAhead = false; // the first byte of the coming answer has gone out already
    bool answerBegun = false; // bytes of the answer to the request a page thread holds have been queued
    std::shared_ptr<FlushChannel> channel; // while a page of this connection runs
    quint64 job = 0; // the work of the page threads it waits for; told when the connection closes
    // When it last moved a byte either way (ms): a client that stopped reading stops here, however much its
    // socket's buffers took at first.
    qint64 movedAtMs = 0;
    qint64 accepted = 0; // when
    bool heard = false;  // it has sent a byte
    bool outPending() const { return outHead < out.size(); }
    quint64 tag() const { return (quint64(generation) << 32) | quint32(slot); }
};

// Output a running page flushes, from the worker to the loop: the worker waits while its client has not
// taken maxFlushedBytes of it, so a client that does not read holds the page back instead of filling memory.
struct HttpServer::FlushChannel {
    quint64 connection = 0;
    std::chrono::steady_clock::time_point until; // the page's time
    std::mutex mutex;
    std::condition_variable changed;
    qint64 unsent = 0;
    bool closed = false;
    void sent(qint64 n) {
        {
            std::lock_guard lock(mutex);
            unsent = std::max<qint64>(0, unsent - n);
        }
        changed.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

// One request on its way through routing, from its parse to its answer. Its bytes count in the server's
// request budget for as long as it lives.
struct HttpServer::Request {
    Request(std::atomic<qint64>& b, qint64 bytes) : budget(b), held(bytes) { budget += held; }
    ~Request() { budget -= held; }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    std::atomic<qint64>& budget;
    const qint64 held;
    quint64 connection = 0;
    QString peer;
    clsHTTPParser parser;
    bool isHead = false;
    bool keepAlive = true;
    bool token = false;     // a one-use download
    QByteArray rel;         // decoded web path below the web root
    QByteArray fsPath;      // a file-system path outside the web root (download token, page transfer)
    QByteArray extra;       // the answer's extra header block
    int transfers = 0;
    bool plain = false;     // its compressed copy could not be made: sent as it is
};

namespace detail {

constexpr quint64 kListenerTag = ~quint64(0);
constexpr quint64 kControlTag = ~quint64(0) - 1;
constexpr quint64 kTimerTag = ~quint64(0) - 2;
constexpr quint64 kSignalTag = ~quint64(0) - 3;
constexpr quint64 kWakeTag = ~quint64(0) - 4;

constexpr qint64 kSmallFile = 64 * 1024;       // read into the answer instead of sendfile
constexpr qint64 kSendChunk = 4 * 1024 * 1024; // bytes one connection may send per loop pass
constexpr qsizetype kReadTurn = 64 * 1024;       // bytes one connection may bring in per loop pass
constexpr int kMaxTransfers = 8;               // page-to-page transfers within one request
constexpr int kHousekeepingTicks = 30;
constexpr qsizetype kOpenCopies = 256; // compressed copies kept open, when the descriptors allow
constexpr qsizetype kSmallRequest = 16 * 1024; // comes in even while the request budget is spent

// Registers a descriptor with the loop; false when it could not be.
bool watch(int epoll, int op, int fd, quint32 events, quint64 tag);
// A file path's bytes as the system's file names keep them in text (a name that is not valid UTF-8 included).
QString pathText(QByteArrayView bytes);
QByteArray upperExtension(QByteArrayView path);
// Opens a file below the web root; symlinks are followed only while they stay inside it.
int openBeneath(int rootFd, const QString& rootPath, QByteArrayView webPath);
QByteArray canonicalOf(int fd);

} // namespace detail
} // namespace tn::server

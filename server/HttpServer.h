#pragma once
// The HTTP side of tnserver and its control link on one event-driven thread (epoll). Its parts live in their
// own files: the loop, its lifecycle and the control link (HttpServer.cpp), connection I/O and framing
// (Connections.cpp), request routing and page answers (Routing.cpp), file answers with ranges, compressed
// copies and the resize cache (FileAnswers.cpp, the cache folder's bookkeeping in FileCache); every header block
// is written by AnswerHead.
#include "server/FileCache.h"
#include "server/HttpParser.h"
#include "server/HttpText.h"
#include "server/ModReader.h"
#include "server/PageHooks.h"
#include "server/PageDispatcher.h"
#include "server/ServerLog.h"
#include "server/Settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPair>
#include <QString>

#include <netinet/in.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tn::server {

struct ServerOptions {
    ServerFolders folders;
    bool noModules = false;     // "/notnm"
    bool logHeaders = false;    // "/logheaders"
    bool debugMode = false;     // "/debug": log lines also go to standard error
    bool asService = false;     // started by the service manager
    bool handleSignals = false; // SIGTERM and SIGINT end the loop (the program; not a test's thread)
    QString controlPath;        // the control link's socket file; "": no control link
    int portOverride = -1;      // 0..65535 in place of the Port setting (0: any free port)
    int idleTimeoutSeconds = 60;
    int headTimeoutSeconds = 10; // a request head must be complete this long after its first byte
    int maxConnections = 4096;
    int maxConnectionsPerAddress = 256;
    qint64 maxBufferedBytes = 32 * 1024 * 1024; // unanswered request bytes across all connections
    int pageThreads = 0;     // threads that run pages; 0: as many as the cores it may use (within bounds)
    int maxQueuedPages = 64; // pages and other worker jobs waiting for a thread; more are answered 503
    // How long a page may wait in the queue before it is answered 503: the page's own time budget.
    qint64 pageWaitMs = 20'000;
    qint64 maxFlushedBytes = 1024 * 1024;       // a flushing page's output its client has not taken yet
    qint64 maxHeadBytes = 64 * 1024;
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    qint64 maxCompressBytes = 16 * 1024 * 1024; // larger files go out uncompressed
    qint64 maxCacheBytes = 256 * 1024 * 1024;    // the cache folder: resized pictures and compressed copies
    int maxCacheFiles = 20000;
};

class HttpServer : private PageSink {
public:
    explicit HttpServer(ServerOptions options);
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Not owned; nullptr answers pages, download tokens and resized images "not found". Set before run().
    void setPageHooks(PageHooks* hooks) { hooks_ = hooks; }

    // The program's one way to log.
    void LogLine(const QString& text);

    // Binds the control link; false when it could not be bound. Then the loop tries again every second until
    // it is (another server of these settings may hold it for a while), and says so meanwhile.
    bool openControlLink();
    bool StartServer(bool force = false);
    void StopServer();
    bool isRunning() const { return running_; }
    // The port the listener is bound to, 0 while stopped.
    quint16 boundPort() const { return boundPort_; }
    // The control link's socket file while it is bound, else "".
    QString controlPath() const { return control_ >= 0 ? options_.controlPath : QString(); }
    QString UptimeText() const;

    // Runs the loop until quit() or "[>quit]" or SIGTERM/SIGINT; then stops the server and logs the close.
    int run();
    // May be called from another thread.
    void quit();
    // After run(): false when a page thread was still busy when the stop's wait ended (the process is to end
    // at once, without tearing down what that thread uses).
    bool threadsEnded() const { return threadsEnded_; }

    const ServerSettings& settings() const { return settings_; }
    const clsTNMod& modules() const { return modReader_; }

    // What `openFiles` descriptors allow, `openNow` of them open already, after room for the loop's own and
    // for each page thread's database and files: connections (each may send a file besides its socket) and
    // compressed copies kept open.
    struct DescriptorBudget {
        int connections = 0;
        int openCopies = 0;
    };
    static DescriptorBudget descriptorBudget(qint64 openFiles, qint64 openNow, int pageThreads);
    // Raises the process's soft limit of open files toward its hard limit, as far as a server with the default
    // caps can use; returns the limit the process has now.
    static qint64 raiseOpenFileLimit();

private:
    struct Connection;
    struct Segment;
    struct Request;
    struct FlushChannel;

    bool dispatch(int socketIndex, const QByteArray& data, bool closeAfter) override;

    // A line for whoever started the server: on standard error and in the log.
    void sayOnBothSides(const QString& text);
    void onListener();
    void onControl();
    void onTick();
    void onSignal();
    void onConnection(quint64 tag, quint32 events);
    void onEvent(quint64 tag, quint32 events);

    // A connection just accepted joins the loop, or is closed (the access rules, the caps); nothing holds its
    // descriptor when this throws.
    void takeConnection(int fd, const sockaddr_in& addr, bool outOfDescriptors);
    void readFrom(Connection& c);
    void processInput(Connection& c);
    void handleRequest(Connection& c, const QByteArray& request);
    // Work for the page threads on behalf of a connection: the connection takes no further request until
    // the reply has run; work whose client goes leaves the queue, or is told to stop, and its reply is dropped.
    // When the dispatcher turns it away (PageDispatcher::post), the connection is answered 503 instead, and so
    // is any queued work turned away to make room for it. `facts` says the browser and the page's kind.
    using WorkerJob = std::function<std::function<void(Connection&)>(PageDispatcher::Run&)>;
    void toWorker(Connection& c, WorkerJob job, PageDispatcher::Facts facts = {});
    // The one "busy, come back later" answer; `why` goes to the log.
    void answerBusy(Connection& c, const QString& why);
    // An allocation for the connection failed (`what`, said on standard error): it is answered that the
    // server is short of memory, or closed when even that cannot be had.
    void shortOfMemory(Connection& c, const char* what);
    // Queued work of connection `owner` that will not run: answered busy.
    void turnAway(quint64 owner, const QString& why);
    void resume(Connection& c);
    void answerToken(Connection& c, const std::shared_ptr<Request>& r, const QByteArray& path);
    void startPage(Connection& c, const std::shared_ptr<Request>& r, PageRun run);
    void route(Connection& c, const std::shared_ptr<Request>& r);
    // True when a transfer sends the request through routing again.
    bool pageDone(Connection& c, const std::shared_ptr<Request>& r, PageOutput page, bool packed);
    void answerFile(Connection& c, const std::shared_ptr<Request>& r, std::shared_ptr<struct FileRef> file,
                    struct stat st, const QByteArray& moduleText, const QByteArray& ext);
    void sendFile(Connection& c, const std::shared_ptr<Request>& r, std::shared_ptr<struct FileRef> file,
                  struct stat st, const QByteArray& moduleText);
    QString webPathText(const Request& r);
    void logAnswered(const Request& r);
    void flush(Connection& c);
    void updateInterest(Connection& c);
    void closeConnection(Connection& c);
    void closeAllConnections();
    // At the connection cap: closes a connection that has moved nothing lately if there is one, of the address
    // holding the most, then the quietest; never one of an address holding fewer than `held` (the newcomer's
    // address's), nor a busy one of an address holding as many. False when there is none to close.
    bool makeRoomFor(int held);
    // The descriptor held back to accept a connection with when the process has no other.
    void openSpare();
    Connection* connectionOf(quint64 tag);

    // Dispatch pieces.
    void answerNotFound(Connection& c, bool head, const QString& name);
    void answerBadRequest(Connection& c, bool head);
    void queue(Connection& c, QByteArray bytes);

    QString compressedCopyName(const QByteArray& canonicalPath) const;
    // Writes the compressed copy (on a page thread); false when the file is not to be compressed.
    // `unshrinkable` tells whether that is because it does not get smaller.
    bool makeCompressedCopy(const QString& name, const QByteArray& canonicalPath, const struct stat& source,
                            bool* unshrinkable);
    // The copy when one matching the source is at hand; `missing` tells whether one could be made.
    std::shared_ptr<struct FileRef> openCompressedCopy(int sourceFd, const struct stat& source, struct stat* copy,
                                                       QString* missing);
    void accountInput(Connection& c);
    bool shouldCompress(QByteArrayView path) const;
    // Makes the resized copy of a picture for a box (on a page thread) and opens it; nullptr when it could
    // not be made (the picture itself is then served).
    std::shared_ptr<struct FileRef> makeResizedCopy(PageHooks* hooks, const ResizeKey& key, bool noCache,
                                                    QSize* produced, struct stat* copy);
    QByteArray logTextOf(const QByteArray& head) const;

    ServerOptions options_;
    // Made at the start: a shortage may not leave enough to make it.
    const QByteArray shortOfMemoryAnswer_ = ServiceUnavailableResponse(Unavailable::ShortOfMemory);
    ServerSettings settings_;
    PageHooks* hooks_ = nullptr;
    LogWriter log_; // the loop and the page threads log to memory; its thread writes the files
    clsTNMod modReader_;
    std::unique_ptr<PageDispatcher> worker_;
    std::mutex channelsMutex_;
    QHash<int, std::shared_ptr<FlushChannel>> channels_; // by page run, while it runs
    int nextRun_ = 0;
    QHash<QString, int> perAddress_; // open connections by peer address
    // Request bytes held: unanswered input of the connections and the requests handed to the page threads,
    // until their answers are out (a request may end on a page thread).
    std::atomic<qint64> bufferedBytes_{0};
    std::mutex fileWork_; // the cache folder: compressed and resized copies, the trim

    int epoll_ = -1;
    int listener_ = -1;
    int spare_ = -1;
    int maxConnections_ = 0; // sized at each start
    qsizetype maxOpenCopies_ = 0;
    bool listenerPaused_ = false;
    int control_ = -1;
    int controlLock_ = -1;        // held while the link's socket file is ours
    bool controlRefused_ = false; // the control link was refused and that has been said
    int timer_ = -1;
    int signals_ = -1;
    int webRoot_ = -1;
    quint16 boundPort_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> logEnabled_{true};
    std::atomic<bool> quitting_{false};
    bool threadsEnded_ = true;
    int wake_ = -1;
    qint64 startTime_ = 0; // monotonic seconds
    qint64 ticks_ = 0;
    qint64 now_ = 0; // monotonic seconds, renewed every loop pass
    quint32 generation_ = 0;
    int liveConnections_ = 0;
    std::vector<std::unique_ptr<Connection>> slots_;
    // Connections closed this loop pass, freed at its end; linked through themselves, so closing allocates
    // nothing.
    Connection* doomed_ = nullptr;
    struct OpenCopy {
        std::shared_ptr<struct FileRef> file;
        struct stat st;
    };
    QHash<QPair<quint64, quint64>, OpenCopy> copies_; // compressed copies by the source's device and inode
    // Like the copies above, resized_ and unshrinkable_ belong to the loop: what the worker learns reaches
    // them through its replies (the worker only names files by resized_, which reads nothing that changes).
    // cache_ is the page threads', under fileWork_: they write the copies and trim the folder.
    CacheFolder cache_;
    ResizedImages resized_;
    UnshrinkableFiles unshrinkable_;
};

} // namespace tn::server

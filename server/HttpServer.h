#pragma once
// The HTTP side of tnserver and its control link on one event-driven thread (epoll): the listener and its
// access rules, the connections, request framing (pipelined requests answered in order), dispatch to files,
// module archives and the page hooks, ranges and compressed copies, the housekeeping tick and the traffic
// log.
#include "server/FileCache.h"
#include "server/HttpParser.h"
#include "server/ModReader.h"
#include "server/PageHooks.h"
#include "server/ServerLog.h"
#include "server/Settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QPair>
#include <QString>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tn::server {

struct ServerOptions {
    ServerFolders folders;
    bool noModules = false;     // "/notnm"
    bool logHeaders = false;    // "/logheaders"
    bool debugMode = false;     // "/debug": log lines also go to standard error
    bool asService = false;     // started by the service manager
    bool handleSignals = false; // SIGTERM and SIGINT end the loop (the program; not a test's thread)
    int controlPort = 7008;     // 0: no control link
    int portOverride = -1;      // 0..65535 in place of the Port setting (0: any free port)
    int idleTimeoutSeconds = 60;
    int maxConnections = 4096;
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

    // Not owned; nullptr answers pages, download tokens and resized images "not found".
    void setPageHooks(PageHooks* hooks) { hooks_ = hooks; }

    // The program's one way to log.
    void LogLine(const QString& text);
    clsLog& log() { return log_; }

    // Binds the control link; false when it could not be bound (the server runs without it).
    bool openControlLink();
    bool StartServer(bool force = false);
    void StopServer();
    bool isRunning() const { return running_; }
    // The port the listener is bound to, 0 while stopped.
    quint16 boundPort() const { return boundPort_; }
    quint16 controlPort() const { return controlPort_; }
    QString UptimeText() const;

    // Runs the loop until quit() or "[>quit]" or SIGTERM/SIGINT; then stops the server and logs the close.
    int run();
    // May be called from another thread.
    void quit();

    const ServerSettings& settings() const { return settings_; }
    const clsTNMod& modules() const { return modReader_; }

private:
    struct Connection;
    struct Segment;

    bool dispatch(int socketIndex, const QByteArray& data, bool closeAfter) override;

    void onListener();
    void onControl();
    void onTick();
    void onSignal();
    void onConnection(quint64 tag, quint32 events);

    void readFrom(Connection& c);
    void processInput(Connection& c);
    void handleRequest(Connection& c, const QByteArray& request);
    void flush(Connection& c);
    void updateInterest(Connection& c);
    void closeConnection(Connection& c);
    void closeAllConnections();
    Connection* connectionOf(quint64 tag);

    // Dispatch pieces.
    void answerNotFound(Connection& c, bool head, const QString& name);
    void answerBadRequest(Connection& c, bool head);
    void queue(Connection& c, QByteArray bytes);

    QString compressedCopy(const QByteArray& canonicalPath, const struct stat& source);
    std::shared_ptr<struct FileRef> openCompressedCopy(int sourceFd, const struct stat& source,
                                                       struct stat* copy);
    bool shouldCompress(QByteArrayView path) const;
    // The resized copy of a picture for a box, made when missing; opened, or nullptr (the picture itself
    // is then served).
    std::shared_ptr<struct FileRef> resizedCopy(int sourceFd, const struct stat& source, int width, int height,
                                                bool keepAspect, bool canGrow, bool noCache, struct stat* copy);
    QByteArray logTextOf(const QByteArray& head) const;

    ServerOptions options_;
    ServerSettings settings_;
    PageHooks* hooks_ = nullptr;
    clsLog log_;
    clsHTTPParser parser_;
    clsTNMod modReader_;

    int epoll_ = -1;
    int listener_ = -1;
    bool listenerPaused_ = false;
    int control_ = -1;
    int timer_ = -1;
    int signals_ = -1;
    int webRoot_ = -1;
    quint16 boundPort_ = 0;
    quint16 controlPort_ = 0;
    bool running_ = false;
    std::atomic<bool> quitting_{false};
    int wake_ = -1;
    qint64 startTime_ = 0; // monotonic seconds
    qint64 ticks_ = 0;
    qint64 now_ = 0; // monotonic seconds, renewed every loop pass
    quint32 generation_ = 0;
    int liveConnections_ = 0;
    std::vector<std::unique_ptr<Connection>> slots_;
    std::vector<Connection*> doomed_;
    struct OpenCopy {
        std::shared_ptr<struct FileRef> file;
        struct stat st;
    };
    QHash<QPair<quint64, quint64>, OpenCopy> copies_; // compressed copies by the source's device and inode
    CacheFolder cache_;
    ResizedImages resized_;
    UnshrinkableFiles unshrinkable_;
};

} // namespace tn::server

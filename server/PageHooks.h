#pragma once
// What the request dispatcher asks of the page engine, the download tokens and the image resizer. Until
// those are plugged in, the dispatcher answers such requests "not found".
#include "server/PageDispatcher.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>

namespace tn::server {

class clsHTTPParser;

// Output a running page sends ahead of its end (a flushed page).
class PageSink {
public:
    virtual ~PageSink() = default;
    // Queues the bytes on the page's connection; closeAfter ends the connection once they have gone out.
    // False when the connection is gone (the bytes are dropped).
    virtual bool dispatch(int socketIndex, const QByteArray& data, bool closeAfter) = 0;
};

struct PageRun {
    clsHTTPParser* parser = nullptr; // the request, parsed; the page may set its SessionID
    int socketIndex = -1;            // for PageSink::dispatch
    QString filePath;                // file-system path of the page (also for a page from a module archive)
    QByteArray moduleText;           // the page's text when a module archive holds it, else empty
    // Set once the page is to end: its client has gone, or the server stops.
    const std::atomic<bool>* stop = nullptr;
    // Before each saved filter statement: pages of this kind are heavy from now on; false when the page holds
    // no heavy place and none is free (it ends, its visitor told to come back).
    std::function<bool()> ranSaved;
    // Before a password check: true when the page may run one now (PageDispatcher::Run::takeCheck).
    std::function<bool()> takeCheck;
    // Before a flush sends a new session's cookie: the browser it names has this page running.
    std::function<void(const QString& sessionToken)> sessionSent;
};

struct PageOutput {
    QByteArray body;           // bytes of the answer, or a transfer token ("\0[$REDIR$]\0/other.tns")
    QByteArray responseHeader; // the page's own header lines, CR LF separated
    bool flushed = false;      // the page sent its header block and output itself through the sink
    QByteArray status = "200 OK"; // status of the answer: a page that failed is answered as a server error
};

// Every call runs on one of the server's page threads, several at once, never on the thread that serves
// files; serverStopped() runs alone.
class PageHooks {
public:
    virtual ~PageHooks() = default;
    // A ".tns" page. Throws std::bad_alloc when short of memory outside the script: the server answers so.
    virtual PageOutput runPage(PageRun& run, PageSink& sink) = 0;
    // The file of a one-use download token asked for by `request`; empty when the id is unknown or used.
    virtual QString downloadPath(const QString& id, const clsHTTPParser& request) = 0;
    // Writes a resized copy of an image and tells the size it came out at; false on any failure.
    virtual bool resizeImage(const QString& source, const QString& target, int width, int height,
                             bool keepAspect, bool canGrow, QSize* produced) = 0;
    // On the loop, before a page of `request` is queued: where it stands in line for a password check and
    // whether its browser's login cookie checks (PageDispatcher::Facts).
    virtual void placeInLine(const clsHTTPParser& request, PageDispatcher::Facts& facts) {
        (void)request;
        (void)facts;
    }
    // Every 30 seconds: sessions and authorization keys that have run out go.
    virtual void housekeeping() {}
    // The server stopped; whatever lives for one server run is released.
    virtual void serverStopped() {}
};

} // namespace tn::server

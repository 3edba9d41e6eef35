// Request routing: the parse, the default document, download tokens, module archives, the web root, the media
// page, pages and their transfers; then a file answer or a page answer, or the 404 and 400 answers.
#include "server/HttpServer.h"

#include "server/AnswerHead.h"
#include "server/HttpText.h"
#include "server/ServerInternals.h"
#include "server/WebPath.h"
#include "platform/filenames/FileNames.h"
#include "shared/mime/MimeTypes.h"
#include "shared/zip/ZipString.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::server {

using namespace detail;

QByteArray HttpServer::logTextOf(const QByteArray& head) const {
    // The head without Cookie values; line breaks written as the log writes them.
    QByteArray out;
    for (const QByteArray& line : head.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r'))
            l.chop(1);
        if (l.toLower().startsWith("cookie:"))
            l = l.first(7);
        if (!out.isEmpty())
            out += "\r\n";
        out += l;
    }
    while (out.endsWith("\r\n"))
        out.chop(2);
    return out;
}


void HttpServer::answerNotFound(Connection& c, bool head, const QString& name) {
    QByteArray answer = NotFoundResponse(name);
    if (head)
        answer.truncate(answer.indexOf("\r\n\r\n") + 4);
    queue(c, std::move(answer));
    c.closeAfter = true;
}

void HttpServer::answerBadRequest(Connection& c, bool head) {
    QByteArray answer = BadRequestResponse();
    if (head)
        answer.truncate(answer.indexOf("\r\n\r\n") + 4);
    queue(c, std::move(answer));
    c.closeAfter = true;
}


void HttpServer::answerBusy(Connection& c, const QString& why) {
    LogLine(c.peer + QStringLiteral(" > BUSY: ") + why);
    queue(c, ServiceUnavailableResponse());
    c.closeAfter = true;
}

void HttpServer::shortOfMemory(Connection& c, const char* what) {
    sayShortOfMemory(what);
    // An answer under way, or one a page thread is making, cannot be followed by another: the connection goes.
    if (c.busy || c.outPending()) {
        closeConnection(c);
        return;
    }
    try {
        c.in = QByteArray();
        accountInput(c);
        queue(c, shortOfMemoryAnswer_);
        c.closeAfter = true;
        flush(c);
    } catch (const std::bad_alloc&) {
        closeConnection(c);
    }
}

void HttpServer::turnAway(quint64 owner, const QString& why) {
    Connection* c = connectionOf(owner);
    if (!c)
        return;
    c->busy = false;
    c->job = 0;
    c->channel.reset();
    try {
        answerBusy(*c, why);
        flush(*c);
    } catch (const std::bad_alloc&) {
        shortOfMemory(*c, "a refusal could not be made");
    }
}

void HttpServer::toWorker(Connection& c, WorkerJob job, PageDispatcher::Facts facts) {
    facts.address = c.peer;
    facts.owner = c.tag();
    const quint64 tag = c.tag();
    // The answer is made here, before the page runs: the job only fills it in, so a job that runs short (or
    // cannot say what to answer) still has its visitor told so.
    auto then = std::make_shared<std::function<void(Connection&)>>();
    const PageDispatcher::Posted posted = worker_->post(
        [then, job = std::move(job)](PageDispatcher::Run& run) { *then = job(run); },
        facts,
        [this, tag, then] {
            Connection* c = connectionOf(tag);
            if (!c)
                return; // the client left while the worker had its request
            c->busy = false;
            c->job = 0;
            if (*then) {
                try {
                    (*then)(*c);
                    resume(*c);
                    return;
                } catch (const std::bad_alloc&) {
                }
            }
            if (!c->closed)
                shortOfMemory(*c, "a page ran out");
        });
    if (posted.id != 0) {
        c.busy = true;
        c.answerBegun = false;
        c.job = posted.id;
    }
    // Every one turned away is answered before anything else is noted.
    const auto why = [](bool forCheck) {
        return forCheck ? QStringLiteral("every password check taken") : QStringLiteral("too many requests waiting");
    };
    for (const PageDispatcher::Refused& other : posted.others)
        turnAway(other.owner, why(other.forCheck));
    if (posted.id == 0)
        answerBusy(c, worker_->threads() == 0 ? QStringLiteral("no page thread") : why(posted.forCheck));
}

// After the worker's reply: the answer goes out, and the next request waiting on the connection is taken.
void HttpServer::resume(Connection& c) {
    if (c.closed || c.busy)
        return;
    flush(c);
    if (c.closed)
        return;
    if (!c.outPending())
        processInput(c);
    if (c.closed || c.busy)
        return;
    if (c.peerClosed && !c.outPending()) {
        closeConnection(c);
        return;
    }
    updateInterest(c);
}

QString HttpServer::webPathText(const Request& r) {
    return escapeControls(QString::fromLatin1(r.parser.documentPathBytes() + r.parser.documentTitleBytes()));
}

void HttpServer::logAnswered(const Request& r) {
    LogLine(r.peer + (r.parser.formMethod() ? QStringLiteral(" > POST ") : QStringLiteral(" > GET ")) +
            webPathText(r));
}

void HttpServer::handleRequest(Connection& c, const QByteArray& request) {
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    const QByteArray head = request.first(headEnd + 2);
    auto r = std::make_shared<Request>(bufferedBytes_, request.size());
    r->connection = c.tag();
    r->peer = c.peer;
    r->isHead = RequestMethodOf(request) == kHead;
    if (options_.logHeaders)
        LogLine(QStringLiteral("Header (") + QString::number(request.size()) + QStringLiteral(" bytes): ") +
                escapeControls(QString::fromLatin1(logTextOf(head)))
                    .replace(QStringLiteral("\\x0d\\x0a"), QStringLiteral("||")));
    clsHTTPParser& parser = r->parser;
    parser.setHTTPData(request);
    if (!parser.ValidRequest()) {
        LogLine(c.peer + QStringLiteral(" > INVALID HEADER: ") + webPathText(*r) + QStringLiteral("||") +
                escapeControls(QString::fromLatin1(logTextOf(head))));
        answerBadRequest(c, r->isHead);
        return;
    }
    parser.SetRemoteIP(c.peer);
    r->keepAlive = parser.KeepAlive();

    if (parser.documentTitleBytes().isEmpty()) {
        const QByteArray doc = settings_.defaultDocument.toLatin1();
        parser.setDocumentTitle(doc);
        parser.setDocumentPath("/");
        parser.setDocumentUrl("/" + doc);
    }

    r->token = parser.documentTitleBytes()
                   .first(std::min<qsizetype>(8, parser.documentTitleBytes().size()))
                   .toLower() == "filebin$";
    if (r->token) {
        const QByteArray& url = parser.documentUrlBytes();
        const QString id = QString::fromLatin1(url.sliced(url.indexOf('$') + 1));
        if (!hooks_) {
            answerToken(c, r, QByteArray());
            return;
        }
        // The tokens live with the pages, on the worker.
        PageHooks* hooks = hooks_;
        toWorker(c, [this, hooks, r, id](PageDispatcher::Run&) -> std::function<void(Connection&)> {
            const QByteArray path = tn::filenames::encodeName(hooks->downloadPath(id, r->parser));
            return [this, r, path](Connection& c) { answerToken(c, r, path); };
        });
        return;
    } else {
        r->rel = percentDecoded(QByteArray(parser.documentPathBytes() + parser.documentTitleBytes()));
        if (!isSafeWebPath(r->rel)) {
            LogLine(c.peer + QStringLiteral(" > NOT FOUND: ") + webPathText(*r));
            answerNotFound(c, r->isHead, FileNameOf(pathText(r->rel)));
            return;
        }
    }
    route(c, r);
}

void HttpServer::answerToken(Connection& c, const std::shared_ptr<Request>& r, const QByteArray& path) {
    r->fsPath = path;
    if (r->fsPath.isEmpty()) {
        LogLine(c.peer + QStringLiteral(" > NOT FOUND: ") + webPathText(*r));
        answerNotFound(c, r->isHead, QString());
        return;
    }
    route(c, r);
}

void HttpServer::startPage(Connection& c, const std::shared_ptr<Request>& r, PageRun run) {
    // The page's way to flush output, named by the run, not the connection's slot: a slot taken again
    // meanwhile never gets another page's output. It goes when the page ends or its work is dropped.
    struct Channel {
        HttpServer* server;
        int run;
        std::shared_ptr<FlushChannel> channel = std::make_shared<FlushChannel>();
        ~Channel() {
            std::lock_guard lock(server->channelsMutex_);
            if (server->channels_.value(run) == channel)
                server->channels_.remove(run);
        }
    };
    nextRun_ = nextRun_ == INT_MAX ? 0 : nextRun_ + 1;
    auto channel = std::make_shared<Channel>(Channel{this, nextRun_});
    channel->channel->connection = c.tag();
    run.socketIndex = nextRun_;
    {
        std::lock_guard lock(channelsMutex_);
        channels_.insert(run.socketIndex, channel->channel);
    }
    c.channel = channel->channel;
    const bool pack = r->parser.AcceptGZipEncoding() && settings_.encodeDynamic;
    // Pages of one file, method and names of query parameters are a family; the words those parameters name
    // tell its kinds apart. A body is never read for it here.
    PageDispatcher::Facts facts;
    const QString page = run.filePath + u'?' + (r->parser.formMethod() ? u'P' : u'G');
    facts.family = std::max<size_t>(1, qHash(page + r->parser.queryShape(false)));
    facts.kind = std::max<size_t>(1, qHash(page + r->parser.queryShape(true)));
    facts.browser = r->parser.sessionToken();
    facts.waitMs = options_.pageWaitMs;
    PageHooks* hooks = hooks_;
    hooks->placeInLine(r->parser, facts);
    const qint64 pageMs = options_.pageWaitMs;
    toWorker(c, [this, hooks, r, run, channel, pack, pageMs](PageDispatcher::Run& dispatched) -> std::function<void(Connection&)> {
        PageRun page = run;
        page.parser = &r->parser;
        page.stop = &dispatched.stop();
        page.ranSaved = [&dispatched] { return dispatched.ranSaved(); };
        page.takeCheck = [&dispatched] { return dispatched.takeCheck(); };
        page.sessionSent = [&dispatched](const QString& token) { dispatched.belongsTo(token); };
        {
            // Output waiting for its client waits no longer than the page may run.
            std::lock_guard lock(channel->channel->mutex);
            channel->channel->until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pageMs);
        }
        PageOutput out = hooks->runPage(page, *this);
        // Page output is compressed here too, off the loop; a transfer token is not an answer.
        bool packed = false;
        if (pack && !out.flushed && !out.body.isEmpty() && !out.body.startsWith('\0')) {
            QByteArray bytes = tn::zip::deflateBytes(out.body, tn::zip::kGzipForm, &packed);
            // Sent as it is when compressing does not make it smaller.
            packed = packed && bytes.size() < out.body.size();
            if (packed)
                out.body = std::move(bytes);
        }
        return [this, r, out = std::move(out), packed](Connection& c) mutable {
            c.channel.reset();
            if (pageDone(c, r, std::move(out), packed))
                route(c, r);
        };
    }, facts);
    if (!c.busy)
        c.channel.reset(); // answered 503: the page does not run
}

void HttpServer::route(Connection& c, const std::shared_ptr<Request>& rp) {
    Request& r = *rp;
    clsHTTPParser& parser = r.parser;
    for (;;) {
        const QByteArray& where = r.fsPath.isEmpty() ? r.rel : r.fsPath;
        QByteArray ext = upperExtension(where);
        if ((ext == "MP3" || ext == "WMA" || ext == "WAV") && r.fsPath.isEmpty() &&
            !parser.RequestVar(QStringLiteral("id"), 3).isEmpty()) {
            r.rel = r.rel.first(r.rel.lastIndexOf('/') + 1) + "playmedia.tns";
            parser.setDocumentTitle("playmedia.tns");
            ext = "TNS";
        }
        const QByteArray& path = r.fsPath.isEmpty() ? r.rel : r.fsPath;
        const bool servable = tn::mime::isServableExtension(pathText(path));
        const QByteArray moduleText =
            options_.noModules || !r.fsPath.isEmpty() ? QByteArray() : modReader_.ModReadFile(r.rel);
        bool exists = !moduleText.isEmpty();
        std::shared_ptr<FileRef> file;
        struct stat st {};
        if (!exists && servable) {
            const int fd =
                r.fsPath.isEmpty()
                    ? (webRoot_ >= 0 ? openBeneath(webRoot_, options_.folders.scriptsPath, r.rel) : -1)
                    : ::open(r.fsPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd >= 0) {
                file = std::make_shared<FileRef>(fd);
                exists = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            }
        }
        if (ext == "TNS" && !hooks_)
            exists = false; // no page engine: pages are not there to run
        if (!exists || !servable) {
            LogLine(r.peer +
                    (servable ? QStringLiteral(" > NOT FOUND: ") : QStringLiteral(" > NOT ALLOWED: ")) +
                    webPathText(r));
            answerNotFound(c, r.isHead, FileNameOf(pathText(path)));
            return;
        }
        if (ext != "TNS") {
            answerFile(c, rp, std::move(file), st, moduleText, ext);
            return;
        }
        PageRun run;
        run.filePath =
            r.fsPath.isEmpty() ? options_.folders.scriptsPath + pathText(r.rel) : pathText(r.fsPath);
        run.moduleText = moduleText;
        startPage(c, rp, std::move(run));
        return;
    }
}

bool HttpServer::pageDone(Connection& c, const std::shared_ptr<Request>& rp, PageOutput page, bool packed) {
    Request& r = *rp;
    clsHTTPParser& parser = r.parser;
    if (page.flushed) {
        logAnswered(r);
        queue(c, std::move(page.body));
        c.closeAfter = true;
        if (!c.outPending())
            closeConnection(c);
        return false;
    }
    r.extra = cleanHeaderBlock(page.responseHeader);
    const bool redir = page.body.startsWith(QByteArray("\0[$REDIR$]\0", 11));
    const bool redirTo = page.body.startsWith(QByteArray("\0[$REDIRTO$]\0", 13));
    if ((redir || redirTo) && r.transfers < kMaxTransfers) {
        ++r.transfers;
        parser.ClearVars();
        // A transfer names a file exactly, blanks and control characters included.
        QByteArray target = redir ? page.body.sliced(11).trimmed() : page.body.sliced(13);
        if (redir) {
            target.replace('\\', '/');
            if (!target.startsWith('/'))
                target.prepend('/');
            r.rel = target;
            r.fsPath.clear();
            if (!isSafeWebPath(r.rel)) {
                LogLine(r.peer + QStringLiteral(" > NOT FOUND: ") + webPathText(r));
                answerNotFound(c, r.isHead, FileNameOf(pathText(r.rel)));
                return false;
            }
        } else {
            r.fsPath = target;
        }
        const qsizetype cut = target.lastIndexOf('/');
        parser.setDocumentTitle(target.sliced(cut + 1));
        parser.setDocumentPath(target.first(cut + 1));
        return true;
    }
    if (redir || redirTo) {
        LogLine(r.peer + QStringLiteral(" > NOT FOUND: ") + webPathText(r));
        answerNotFound(c, r.isHead, QString());
        return false;
    }
    QByteArray body = std::move(page.body);
    if (packed)
        r.extra += r.extra.isEmpty() ? "Content-encoding: gzip" : "\r\nContent-encoding: gzip";
    logAnswered(r);
    AnswerFacts facts;
    facts.status = page.status;
    facts.contentLength = body.size();
    facts.extra = r.extra;
    facts.type = "text/html";
    facts.keepAlive = r.keepAlive;
    // A page may show what only its visitor may see (a library behind a login, the login form): no browser
    // or proxy keeps it, so Back after a log-out asks the server again.
    facts.cacheControl = "no-store";
    QByteArray out = answerHead(facts);
    if (!r.isHead)
        out += body;
    queue(c, std::move(out));
    c.closeAfter = !r.keepAlive;
    return false;
}

} // namespace tn::server

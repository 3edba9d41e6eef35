#include "server/pages/PageEngine.h"

#include "medialib/folders/FolderPaths.h"
#include "medialib/folders/WatchedFolders.h"
#include "medialib/library/LibraryConnection.h"
#include "platform/filenames/FileNames.h"
#include "platform/clock/Clock.h"
#include "platform/files/Files.h"
#include "scripting/Core.h"
#include "scripting/Data.h"
#include "scripting/Image.h"
#include "scripting/PageBudget.h"
#include "scripting/SearchIndex.h"
#include "server/AnswerHead.h"
#include "server/HttpText.h"
#include "server/PageDispatcher.h"
#include "server/Settings.h"
#include "server/pages/PageTranslate.h"
#include "shared/lang/MUI.h"
#include "shared/textpath/TextPath.h"
#include "vbscript/Engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <optional>

namespace tn::server::pages {

namespace {

constexpr int kPageEnd = 6006;
constexpr qint64 kMaxPageFileBytes = 4 * 1024 * 1024;
// How long a page that lists the filters waits for their counts before it shows those known: a round of
// counting may take the page's whole time, and a page thread is not held for it.
constexpr qint64 kFilterCountWaitMs = 1000;
// Beside what a page may copy, room for its objects, its script and its answer (a thread's first page also
// opens its library connection, whose cache takes 2 MiB): a page starts only when the process has both.
constexpr qint64 kRoomForPageObjects = 8 << 20;

QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxPageFileBytes)
        return {};
    return f.readAll();
}

QByteArray sessionCookieLine(const QString& token) {
    return "Set-Cookie: TNS_SESSIONID=" + token.toLatin1() + "; path=/; HttpOnly";
}

// The value of the request's login cookie; empty when it sent none.
QString loginCookieOf(const clsHTTPParser& request) {
    for (const RequestCookie& c : request.cookies())
        if (c.name == QLatin1String(tn::scripting::LoginCookie::kName))
            return c.value;
    return QString();
}

// A page not run now, and why: its answer, with the session's cookie line when there is one. `waitS` says how
// long the visitor had better wait, where the page knows better than the answer's usual wait.
PageOutput unavailable(Unavailable why, const QByteArray& cookieLine, std::optional<qint64> waitS = std::nullopt) {
    const BusyParts& parts = busyParts(why);
    PageOutput out;
    out.status = parts.status;
    out.body = parts.body;
    out.responseHeader =
        retryAfterLine(waitS.value_or(parts.retryAfterS)) + (cookieLine.isEmpty() ? QByteArray() : "\r\n" + cookieLine);
    return out;
}

// What befell a page as it ran.
struct Befell {
    bool flushed = false;       // it sent its header block itself
    bool sent = false;          // and that through a connection
    bool unread = false;        // a read it needed did not complete
    bool heavyRefused = false;  // its saved statement found no heavy place
    bool checkRefused = false;  // a password check did not run now (no place, or a delay)
    bool heldBack = false;      // that for the delay of its address or account
    bool shortOfMemory = false; // the process could not allocate
    bool failed = false;        // its script ended in an error
};

enum class PageAnswer { LibraryBusy, Busy, ShortOfMemory, ScriptError, Flushed, HeldBack, Page };

// The one decision a page's answer follows. A page whose header block has gone out can only end that answer.
// Else a read that did not complete, or a place it was not given, tells the visitor to come back whatever the
// page wrote (what it wrote may say a password is missing, or wrong); a login held back by its delay is answered
// by the page itself, whose form says how long to wait.
PageAnswer pageAnswerOf(const Befell& b) {
    if (!b.flushed && b.unread)
        return PageAnswer::LibraryBusy;
    if (!b.flushed && (b.heavyRefused || (b.checkRefused && !b.heldBack)))
        return PageAnswer::Busy;
    if (b.shortOfMemory && !b.sent)
        return PageAnswer::ShortOfMemory;
    if (b.failed)
        return PageAnswer::ScriptError;
    if (b.flushed)
        return PageAnswer::Flushed;
    return b.heldBack ? PageAnswer::HeldBack : PageAnswer::Page;
}

} // namespace

PageEngine::PageEngine(PageEngineOptions options)
    : options_(std::move(options)), sessions_(options_.clock, options_.log), authKeys_(options_.clock),
      // How many password checks run at once is the dispatcher's to say: a page holds a check place before it
      // checks (PageRun::takeCheck).
      shared_{std::make_shared<tn::scripting::LoginThrottle>(), tn::scripting::FileBin::newStore(),
              std::make_shared<tn::scripting::FilterCounts>(options_.timeLimitMs, kFilterCountWaitMs),
              std::make_shared<tn::scripting::SearchIndex>()} {
    webRootCanonical_ = QFileInfo(options_.webRoot).canonicalFilePath();
    if (webRootCanonical_.isEmpty())
        webRootCanonical_ = QDir::cleanPath(options_.webRoot);
    context_.webRoot = webRootCanonical_;
    context_.authKeys = &authKeys_;
    context_.encoder = &encoder_;
    context_.debugOut = [this](const QString& s) {
        if (options_.log)
            options_.log(QStringLiteral("[SERVER.DEBUGOUT] ") + headerSafe(s));
    };
}

PageEngine::~PageEngine() = default;

PageEngine::Runner& PageEngine::runner() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(runnersMutex_);
    auto it = runners_.find(self);
    if (it == runners_.end()) {
        // Threads of a pool stopped and started again leave their runners behind: those not in use go.
        if (runners_.size() >= 2 * size_t(PageDispatcher::kMaxThreads))
            for (auto at = runners_.begin(); at != runners_.end();)
                at = at->second->busy ? std::next(at) : runners_.erase(at);
        it = runners_.emplace(self, std::make_unique<Runner>()).first;
    }
    it->second->busy = true;
    return *it->second;
}

void PageEngine::release(Runner& r) {
    std::lock_guard lock(runnersMutex_);
    r.busy = false;
}

tn::scripting::Core* PageEngine::core(Runner& r, bool reopen) {
    if (r.coreTried && reopen && r.core)
        r.core->openLibrary();
    if (!r.coreTried) {
        // Made whole or not at all: a failure (no memory) fails this page, and the next one tries again.
        vbs::Ref<tn::scripting::Core> made(new tn::scripting::Core(options_.library, shared_));
        // The labels of the lists (ratings, the unknown artist, the Top-20) follow the server's language.
        tn::lang::clsMUI lang;
        lang.setLangFolder(options_.langFolder);
        lang.setLCID(serverLanguageId(LoadServerSettings()));
        made->data().applyLanguage(lang.LCID(), [&lang](int n) { return lang.Text(n); });
        made->users().setWaitText(lang.Text(7502), lang.Text(7501));
        r.core = made;
        r.coreTried = true;
    }
    return r.core.get();
}

bool PageEngine::readInclude(Runner& r, const QString& pageFolder, const QString& name, QString* text) const {
    QString rel = name;
    rel.replace(u'\\', u'/');
    QString path = QDir::cleanPath(pageFolder + u'/' + rel);
    if (!QFileInfo(path).isFile()) {
        // Not by its exact name: each part of the name is looked up without regard to case.
        QString at = rel.startsWith(u'/') ? QString() : pageFolder;
        bool found = true;
        for (const QString& part : rel.split(u'/', Qt::SkipEmptyParts)) {
            if (part == u"." || part == u"..") {
                at = QDir::cleanPath(at + u'/' + part);
                continue;
            }
            const QStringList names = QDir(at).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            QString match;
            for (const QString& n : names)
                if (n.compare(part, Qt::CaseInsensitive) == 0) {
                    match = n;
                    break;
                }
            if (match.isEmpty()) {
                found = false;
                break;
            }
            at += u'/' + match;
        }
        if (!found)
            return false;
        path = at;
    }
    const QString canon = QFileInfo(path).canonicalFilePath();
    if (canon.isEmpty() || !QFileInfo(canon).isFile() || !isInsideFolder(canon, webRootCanonical_))
        return false;
    *text = keptTextOf(r, canon);
    return true;
}

QString PageEngine::keptTextOf(Runner& r, const QString& path) const {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return pageTextOf(readBytes(path));
    const auto kept = r.texts.constFind(path);
    if (kept != r.texts.cend() && kept->size == st.st_size && kept->inode == st.st_ino &&
        kept->mtimeSec == st.st_mtim.tv_sec && kept->mtimeNsec == st.st_mtim.tv_nsec)
        return kept->text;
    QString text = pageTextOf(readBytes(path));
    // A file changed within the file system's clock tick may keep its time stamp: only a file left alone for a
    // few seconds is trusted by its stamp, a fresher one is read again next time.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - st.st_mtim.tv_sec >= 3) {
        if (r.texts.size() >= 256)
            r.texts.clear();
        r.texts.insert(path, KeptText{st.st_size, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, text});
    } else {
        r.texts.remove(path);
    }
    return text;
}

bool PageEngine::mayServeFile(Runner& r, const QString& path) {
    // Library paths by their own bytes: a name that is not valid UTF-8 resolves too.
    const QString canon = tn::textpath::ShortPath(path);
    if (canon.isEmpty())
        return false;
    if (isInsideFolder(canon, webRootCanonical_))
        return true;
    tn::scripting::Core* tns = core(r);
    if (!tns || !tns->libraryReady())
        return false;
    tn::medialib::WatchedFolders folders;
    folders.refresh();
    bool listed = false; // the path as given lies in a watched folder
    for (int i = 0; i < folders.count(); ++i) {
        const QString folder = tn::textpath::ShortPath(folders.itemPath(i));
        if (isInsideFolder(canon, folder))
            return true;
        listed = listed || tn::medialib::liesInFolder(path, folders.itemPath(i));
    }
    // A file reached through a link in a watched folder: the library lists it by the path through the link,
    // so that path, taken as it stands (no "." or ".." on the way), and a row of the library let it through,
    // wherever the link leads.
    if (!listed || path.contains(u'\0') || QDir::cleanPath(path) != path)
        return false;
    auto row = tn::medialib::LibraryConnection::current().database().query(
        QStringLiteral("SELECT 1 FROM FILES WHERE FULLPATH = ?"), path);
    return row.ok() && row->next();
}

PageOutput PageEngine::runPage(PageRun& run, PageSink& sink) {
    // Said without making anything: short of memory, a log line may not be had either.
    auto note = [this, &run](const char* what) {
        try {
            if (options_.log)
                options_.log(QStringLiteral("Page ") + headerSafe(run.filePath) + QLatin1String(what));
        } catch (const std::bad_alloc&) {
        }
    };
    // A page makes its objects (on a thread's first page, the script objects Qt's signals join too) only where
    // the process has room for them and for what the page may copy: an allocation that fails inside Qt's own
    // workings is not one a program comes back from, so a shortage refuses pages before any of theirs is made.
    if (!tn::scripting::PageBudget::roomFor(options_.memoryLimitBytes + kRoomForPageObjects)) {
        note(" refused: the server is short of memory");
        sayShortOfMemory("a page was refused");
        return unavailable(Unavailable::ShortOfMemory, QByteArray());
    }
    Runner* r = nullptr;
    try {
        r = &runner();
        // Whatever the page's outcome, a file it sends passes the transfer check.
        PageOutput out = checkedTransfer(*r, runOn(*r, run, sink));
        release(*r);
        return out;
    } catch (const std::bad_alloc&) {
        // Short of memory outside the script (its setup, its objects): this page fails, the server goes on
        // and answers it with the answer it made for a shortage.
        if (r)
            release(*r);
        note(" ran out of memory");
        throw;
    }
}

void PageEngine::placeInLine(const clsHTTPParser& request, PageDispatcher::Facts& facts) {
    // From what the throttle remembers: the loop reads no library. A cookie counts once a login has confirmed
    // it, and stops counting once one sees it does not vouch. A request without a form is not a login.
    if (!request.hasForm()) {
        // A browser that loaded the login page (or any) before it logs in is placed ahead of addresses never
        // seen.
        shared_.throttle->sawPage(request.RemoteIP());
        facts.checkRank = -1;
        return;
    }
    facts.checkRank = shared_.throttle->placeInLine(request.RemoteIP());
    facts.loadedPage = shared_.throttle->loadedPage(request.RemoteIP());
    if (facts.checkRank >= 0) {
        const tn::scripting::LoginThrottle::Vouch vouch = shared_.throttle->vouchedBy(loginCookieOf(request));
        facts.vouchedBy = vouch.account;
        facts.accountChecked = vouch.lastChecked;
    }
}

PageOutput PageEngine::runOn(Runner& r, PageRun& run, PageSink& sink) {
    PageOutput out;
    clsHTTPParser* parser = run.parser;

    // The answer carries our own session cookie line; the dispatcher's numbered one is not used.
    if (parser)
        parser->setSessionID(0);
    // The session is this page's alone until it is handed back, after the last reference the page made (the
    // dispatcher runs one page of a browser at a time).
    vbs::Ref<aspSessionObj> session = sessions_.checkOut(parser ? parser->sessionToken() : QString());
    struct GiveBack {
        SessionList& list;
        vbs::Ref<aspSessionObj>& session;
        ~GiveBack() { list.checkIn(session); }
    } giveBack{sessions_, session};
    auto cookieLineOf = [&session] {
        return session->token().isEmpty() ? QByteArray() : sessionCookieLine(session->token());
    };
    QByteArray cookieLine = cookieLineOf();

    auto jar = std::make_shared<CookieJar>();
    if (parser)
        jar->load(parser->cookies());

    const QString pagePath = run.filePath;
    QString folder = QFileInfo(pagePath).absolutePath();
    if (!pagePath.contains(u'/') && !pagePath.contains(u'\\'))
        folder = QDir::currentPath();

    const QString pageText = run.moduleText.isEmpty() ? keptTextOf(r, pagePath) : pageTextOf(run.moduleText);
    const QString expanded = expandIncludes(
        pageText, [&](const QString& name, QString* text) { return readInclude(r, folder, name, text); });
    auto known = r.translated.constFind(expanded);
    if (known == r.translated.cend()) {
        if (r.translated.size() >= 128)
            r.translated.clear();
        known = r.translated.insert(expanded, translatePage(expanded));
    }
    const QString script = *known;

    // The page's memory and time from here on: one deadline for its script and its statements.
    auto budget = std::make_shared<tn::scripting::PageBudget>(options_.memoryLimitBytes, options_.timeLimitMs);
    vbs::Ref<aspResponseObj> response(new aspResponseObj(jar, budget));
    vbs::Ref<aspRequestObj> requestObj(new aspRequestObj(parser, jar));
    vbs::Ref<aspServerObj> server(new aspServerObj(parser, context_, folder));
    const int socket = run.socketIndex;
    response->setFlushHandler([&](const QString& data, const QString& header, bool first) {
        if (socket < 0)
            return;
        QByteArray block;
        if (first) {
            // The cookie leaves with this block: the browser will name the session from now on, and its next
            // pages wait for this one.
            sessions_.keep(session);
            if (run.sessionSent && !session->token().isEmpty())
                run.sessionSent(session->token());
            block = flushedHead(header.toUtf8(), cookieLine);
        }
        sink.dispatch(socket, block + data.toUtf8(), false);
    });

    tn::scripting::Core* tns = core(r, true);
    bool heavyRefused = false;
    if (tns) {
        // Another program holds the library: the page reads nothing, and its visitor is told so (a login would
        // read as wrong, a password as missing).
        if (tns->libraryHeld())
            return unavailable(Unavailable::LibraryBusy, cookieLine);
        // A client that leaves (or a server that stops) ends the page's statements too, not only its script.
        tns->stopWhen(run.stop);
        tns->setBudget(budget);
        tns->beginPage(parser ? parser->RemoteIP() : QString(), session->token());
        // What a login let in ends with the password it logged in with: the page runs with a new session. A
        // read that did not complete ends nothing, and the page does not run without it.
        const auto stored = tns->users().stillStored(session->account());
        if (stored == tn::scripting::Users::Stored::Unread) {
            tns->endPage();
            return unavailable(Unavailable::LibraryBusy, cookieLine);
        }
        if (stored == tn::scripting::Users::Stored::Changed) {
            session->abandon();
            sessions_.checkIn(session);
            session = sessions_.checkOut(QString());
            cookieLine = cookieLineOf();
            tns->fileBin().setSession(session->token());
        }
        if (parser)
            tns->users().setBrowserCookie(loginCookieOf(*parser));
        tns->users().setCheckPlace(run.takeCheck);
        // Pages of this kind are heavy once one runs a saved statement. One that started without a heavy place
        // (its kind was not known) and finds none free ends here, once.
        tns->data().setSavedStatementGate([&run, &heavyRefused] {
            heavyRefused = run.ranSaved && !run.ranSaved();
            return !heavyRefused;
        });
    }
    const quint64 linksBefore = tns ? tns->fileBin().issued() : 0;

    vbs::Engine engine;
    engine.setCache(&r.scripts);
    engine.setStepLimit(options_.stepLimit);
    engine.setDeadline(budget->deadline());
    engine.setStopFlag(run.stop);
    engine.addObject(QStringLiteral("Response"), vbs::Value(response), true);
    engine.addObject(QStringLiteral("Request"), vbs::Value(requestObj), true);
    engine.addObject(QStringLiteral("Server"), vbs::Value(server), true);
    engine.addObject(QStringLiteral("Session"), vbs::Value(session), true);
    if (tns)
        engine.addObject(QStringLiteral("TnS"), vbs::Value(r.core), true);
    const bool ok = engine.run(script);
    if (tns && tns->users().loginSucceeded()) {
        session->setAccount(tns->users().account());
        // A login renews the session's token, unless the page has already sent the old one in a flush.
        if (!response->flushed() && sessions_.renew(session))
            cookieLine = cookieLineOf();
    }
    // And the browser is known from now on: its logins of that user go ahead of others'.
    const QByteArray loginCookieLine = tns && !response->flushed() ? tns->users().cookieLine() : QByteArray();
    // What befell the page, read before its objects go.
    Befell befell;
    befell.flushed = response->flushed();
    befell.sent = befell.flushed && socket >= 0;
    befell.unread = tns && tns->users().libraryUnread();
    befell.heavyRefused = heavyRefused;
    befell.heldBack = tns && tns->users().checkThrottled();
    befell.checkRefused = tns && tns->users().checkTurnedAway();
    befell.shortOfMemory = !ok && engine.error().shortOfMemory;
    befell.failed = !ok && engine.error().number != kPageEnd;
    // How long a visitor turned away waits: as long as its login must, else as long as any busy answer says.
    const qint64 waitS = tns && tns->users().retryAfterS() > 0 ? tns->users().retryAfterS()
                                                               : busyParts(Unavailable::Busy).retryAfterS;
    // A session is kept once it holds something: values, or download links bound to its token.
    if (session->holdsValues() || (tns && tns->fileBin().issued() != linksBefore))
        sessions_.keep(session);
    engine.clearObjects();
    if (tns) {
        tns->data().setSavedStatementGate({});
        tns->users().setCheckPlace({});
        tns->endPage();
    }

    const PageAnswer answer = pageAnswerOf(befell);
    switch (answer) {
    case PageAnswer::LibraryBusy:
        return unavailable(Unavailable::LibraryBusy, cookieLine);
    case PageAnswer::Busy:
        return unavailable(Unavailable::Busy, cookieLine, waitS);
    case PageAnswer::ShortOfMemory:
        // The process could not allocate, whatever the page did: the visitor is told to come back.
        sayShortOfMemory("a page ran out");
        if (options_.log)
            options_.log(QStringLiteral("Page ") + headerSafe(run.filePath) + QLatin1String(" ran out of memory"));
        return unavailable(Unavailable::ShortOfMemory, cookieLine);
    case PageAnswer::ScriptError: {
        const vbs::ErrorInfo& e = engine.error();
        const QString page = parser ? parser->DocumentPath() + parser->DocumentTitle() : pagePath;
        const QString line = QString::number(e.line - 1);
        if (options_.log)
            options_.log(QStringLiteral("Script error ") + QString::number(e.number) + QStringLiteral(" in ") +
                         headerSafe(page) + QStringLiteral(", line ") + line + QStringLiteral(": ") +
                         headerSafe(e.description));
        // What failed and where is for whoever runs the server, in its log: a visitor, even one on this machine
        // (behind a proxy, every visitor is), learns only that the page failed.
        out.body = ScriptErrorNotice().toUtf8();
        // After a flush the header block has gone out: the error page follows as the rest of that answer
        // rather than as a second answer inside it.
        out.flushed = befell.sent;
        if (!out.flushed && !cookieLine.isEmpty())
            out.responseHeader = cookieLine;
        // Not a page that worked: bad input in a parameter (a number too large) must not read as success.
        out.status = "500 Internal Server Error";
        return out;
    }
    case PageAnswer::Flushed:
        out.body = response->bufferUtf8();
        out.flushed = true;
        return out;
    case PageAnswer::Page:
    case PageAnswer::HeldBack:
        break;
    }

    out.body = response->bufferUtf8();
    QByteArray header = response->header().toUtf8();
    // A page's own output is UTF-8; a transfer keeps the type of the file it leads to.
    const bool transfer = out.body.startsWith('\0');
    if (!transfer && !header.toLower().contains("content-type: "))
        header += QByteArray(header.isEmpty() ? "" : "\r\n") + "Content-Type: text/html; charset=utf-8";
    if (!cookieLine.isEmpty())
        header += "\r\n" + cookieLine;
    if (!loginCookieLine.isEmpty())
        header += "\r\n" + loginCookieLine;
    const QByteArray cookies = jar->changedLines();
    if (!cookies.isEmpty())
        header += "\r\n" + cookies;
    out.responseHeader = header;
    if (answer == PageAnswer::HeldBack) {
        // A login held back by its delay is answered by the page itself, which shows its form and how long to
        // wait, and still told to come back when the delay has passed.
        out.status = busyParts(Unavailable::Busy).status;
        out.responseHeader += "\r\n" + retryAfterLine(waitS);
    }
    return out;
}

PageOutput PageEngine::checkedTransfer(Runner& r, PageOutput out) {
    static const QByteArray redirTo("\0[$REDIRTO$]\0", 13);
    if (out.flushed || !out.body.startsWith(redirTo))
        return out;
    const QString target = decodeTransferPath(QString::fromUtf8(out.body.sliced(redirTo.size())));
    if (!mayServeFile(r, target)) {
        if (options_.log)
            options_.log(QStringLiteral("Transfer refused: ") + headerSafe(target));
        // A web path the dispatcher refuses: the answer is "not found".
        out.body = QByteArray("\0[$REDIR$]\0/../", 15);
    } else {
        out.body = redirTo + tn::filenames::encodeName(target);
    }
    return out;
}

QString PageEngine::downloadPath(const QString& id, const clsHTTPParser& request) {
    // As a page: the thread's script objects may be made here.
    if (!tn::scripting::PageBudget::roomFor(kRoomForPageObjects))
        return QString();
    Runner& r = runner();
    tn::scripting::Core* tns = core(r);
    const QString path = tns ? tns->fileBin().take(id, request.sessionToken()) : QString();
    release(r);
    return path;
}

bool PageEngine::resizeImage(const QString& source, const QString& target, int width, int height, bool keepAspect,
                             bool canGrow, QSize* produced) {
    // A picture of its own: the one pages load through TnS.Image is not disturbed.
    vbs::Ref<tn::scripting::Image> image(new tn::scripting::Image);
    if (!image->load(source) || !image->resize(width, height, keepAspect, canGrow))
        return false;
    const QByteArray bytes = image->bytes();
    if (bytes.isEmpty() || !tn::files::replaceFile(target, bytes))
        return false;
    if (produced)
        *produced = QSize(image->width(), image->height());
    return true;
}

void PageEngine::housekeeping() {
    sessions_.purge();
    authKeys_.purge();
    shared_.links->recycle(tn::clock::monotonicMs());
}

void PageEngine::serverStopped() {
    // Alone: no page runs meanwhile.
    {
        std::lock_guard lock(runnersMutex_);
        runners_.clear();
    }
    sessions_.clear();
    authKeys_.clear();
    shared_.throttle = std::make_shared<tn::scripting::LoginThrottle>();
    shared_.links = tn::scripting::FileBin::newStore();
    shared_.filterCounts->forget();
    // Its rows are read again on the first search after a start, by the reader it has.
    shared_.searchIndex->forget();
}

} // namespace tn::server::pages

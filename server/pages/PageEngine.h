#pragma once
// The page engine of tnserver: runs ".tns" pages with Response, Request, Server, Session and TnS, answers
// one-use download tokens and makes resized copies of pictures. Plugs into the dispatcher's page hooks. Pages
// run on several threads at once: each thread has its own TnS root (with its own library connection) and its
// own kept texts and compiled scripts; sessions, authorization keys, the login throttle and the download
// links are shared under their locks.
#include "server/PageHooks.h"
#include "scripting/Core.h"
#include "server/pages/PageObjects.h"
#include "shared/wencode/WEncode.h"
#include "vbscript/Engine.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tn::server::pages {

struct PageEngineOptions {
    QString webRoot;   // the server's web root
    QString library;   // library database for TnS; "" = the library of the data folder
    QString langFolder; // language files for the labels of TnS.Data; "" = the installed ones
    std::function<void(const QString&)> log;
    qint64 stepLimit = 50'000'000; // statements one page may run
    qint64 timeLimitMs = 20'000;   // and for how long
    // The memory of one page's copies of library rows and of the answer it builds.
    qint64 memoryLimitBytes = tn::scripting::PageBudget::kDefaultMemoryBytes;
    std::function<QDateTime()> clock; // sessions and keys (tests drive it)
};

class PageEngine : public PageHooks {
public:
    explicit PageEngine(PageEngineOptions options);
    ~PageEngine() override;

    PageOutput runPage(PageRun& run, PageSink& sink) override;
    QString downloadPath(const QString& id, const clsHTTPParser& request) override;
    bool resizeImage(const QString& source, const QString& target, int width, int height, bool keepAspect,
                     bool canGrow, QSize* produced) override;
    void placeInLine(const clsHTTPParser& request, PageDispatcher::Facts& facts) override;
    void housekeeping() override;
    void serverStopped() override;

    SessionList& sessions() { return sessions_; }
    AuthKeyList& authKeys() { return authKeys_; }

private:
    struct KeptText {
        qint64 size;
        quint64 inode;
        qint64 mtimeSec;
        qint64 mtimeNsec;
        QString text;
    };
    // What one page thread keeps between its pages.
    struct Runner {
        vbs::Ref<tn::scripting::Core> core;
        bool coreTried = false;
        bool busy = false;
        // Mostly the same few pages: each text is translated and compiled once.
        QHash<QString, QString> translated; // page with its includes -> script
        vbs::ScriptCache scripts;
        QHash<QString, KeptText> texts; // file path -> decoded text
    };
    // The calling thread's runner, made on its first page, busy until release().
    Runner& runner();
    void release(Runner& r);
    // The thread's script objects, made on its first page (nullptr when they could not be). `reopen`: a library
    // they could not open before is tried again.
    tn::scripting::Core* core(Runner& r, bool reopen = false);
    bool readInclude(Runner& r, const QString& pageFolder, const QString& name, QString* text) const;
    bool mayServeFile(Runner& r, const QString& path);
    // The decoded text of a page or include file, kept while its size, inode and change time stay the same.
    QString keptTextOf(Runner& r, const QString& path) const;
    PageOutput runOn(Runner& r, PageRun& run, PageSink& sink);
    // The page's answer, its transfer to a file let through only when mayServeFile() lets it.
    PageOutput checkedTransfer(Runner& r, PageOutput out);

    PageEngineOptions options_;
    QString webRootCanonical_;
    tn::wencode::clsWEncode encoder_;
    SessionList sessions_;
    AuthKeyList authKeys_;
    ServerContext context_;
    tn::scripting::Core::Shared shared_;
    std::mutex runnersMutex_;
    std::unordered_map<std::thread::id, std::unique_ptr<Runner>> runners_;
};

// The session cookie's value in a request: the parser's one reading.
using tn::server::sessionTokenOf;

} // namespace tn::server::pages

#pragma once
// The page engine of tnserver: runs ".tns" pages with Response, Request, Server, Session and TnS, answers
// one-use download tokens and makes resized copies of pictures. Plugs into the dispatcher's page hooks.
#include "server/PageHooks.h"
#include "server/pages/PageObjects.h"
#include "shared/wencode/WEncode.h"
#include "vbscript/Engine.h"

#include <QHash>

#include <QString>
#include <functional>
#include <memory>

namespace tn::scripting {
class Core;
}

namespace tn::server::pages {

struct PageEngineOptions {
    QString webRoot;   // the server's web root
    QString library;   // library database for TnS; "" = the library of the data folder
    QString langFolder; // language files for the labels of TnS.Data; "" = the installed ones
    std::function<void(const QString&)> log;
    qint64 stepLimit = 50'000'000; // statements one page may run
    qint64 timeLimitMs = 20'000;   // and for how long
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
    void housekeeping() override;
    void serverStopped() override;

    SessionList& sessions() { return sessions_; }
    AuthKeyList& authKeys() { return authKeys_; }

private:
    tn::scripting::Core* core();
    bool readInclude(const QString& pageFolder, const QString& name, QString* text) const;
    bool mayServeFile(const QString& path);
    // The decoded text of a page or include file, kept while its size, inode and change time stay the same.
    QString keptTextOf(const QString& path) const;

    PageEngineOptions options_;
    QString webRootCanonical_;
    tn::wencode::clsWEncode encoder_;
    SessionList sessions_;
    AuthKeyList authKeys_;
    ServerContext context_;
    vbs::Ref<tn::scripting::Core> core_;
    bool coreTried_ = false;
    // Pages run one at a time and mostly the same few: each text is translated and compiled once.
    QHash<QString, QString> translated_; // page with its includes -> script
    vbs::ScriptCache scripts_;
    struct KeptText {
        qint64 size;
        quint64 inode;
        qint64 mtimeSec;
        qint64 mtimeNsec;
        QString text;
    };
    mutable QHash<QString, KeptText> texts_; // file path -> decoded text
};

// The session cookie's value in a request: the parser's one reading.
using tn::server::sessionTokenOf;

} // namespace tn::server::pages

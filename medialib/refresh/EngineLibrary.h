#pragma once
// What the indexing engine needs of the library, and no more: the library on the engine's thread, the check
// for changed folders, and the engine's own steps inside each run (the folder dates and scan times).
#include "medialib/refresh/RefreshRun.h"

#include <QString>

#include <memory>

namespace tn::medialib {

class EngineLibrary {
public:
    EngineLibrary();
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // Opens the data folder's library as the calling thread's library, when it is not open, and brings an
    // older one up to date. A missing library is never created. True when it is open.
    bool open();
    void close();
    bool isOpen() const;
    // Why the last open failed.
    QString openError() const;

    // True when some folder changed since the last completed run: see foldersChanged() in FolderDates.h.
    // The data and settings folders' own changes (the suite's databases and their side files) never count.
    bool foldersChanged();

    // The engine's steps in each run: the watched folder's own date beside its scan time, and the folder
    // dates, taken before the search and stored once the run has stored every file, so a cancelled, failed
    // or killed run, or a file added after its search, leaves a change for the next check to find.
    RefreshHooks& runHooks();

private:
    class Hooks;
    std::unique_ptr<Hooks> hooks_;
};

} // namespace tn::medialib

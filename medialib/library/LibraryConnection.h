#pragma once
// The library's state in the calling thread: its one connection to the library database and its flags.
// Every library object of a thread shares it; each thread has its own (one SQLite connection per thread).
#include "platform/db/Database.h"

#include <QString>

namespace tn::medialib {

// The library database in the data folder, and the blank template a missing one is copied from.
QString libraryDatabasePath();
QString libraryTemplatePath();
// Makes a missing library at `path` from the blank template, readable by its owner only (0600; SQLite gives
// its -wal and -shm files the same mode), unnamed until whole. A library there already, or one another program
// makes meanwhile, is kept. True when a library file is there afterwards; `made` tells whether this call made it.
bool makeLibraryDatabase(const QString& path, bool* made = nullptr);

// Why the library refused a change, for a report: another program's hold on it as libraryHeldReason() (which a
// window puts in the user's language), anything else as SQLite says it.
const QString& libraryHeldReason();
QString refusalReason(const db::Error& e);

class LibraryConnection {
public:
    // The calling thread's state.
    static LibraryConnection& current();

    LibraryConnection(const LibraryConnection&) = delete;
    LibraryConnection& operator=(const LibraryConnection&) = delete;

    // Closes the current connection, then opens the database file at `path`. True when the new connection is
    // open; a missing or damaged file fails, and nothing is created.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return db_.isOpen(); }
    // The open connection (a closed Database when none is open).
    db::Database& database() { return db_; }
    // The path of the open database file; "" when none is open.
    QString path() const { return db_.path(); }
    // Why the last open failed; empty after a successful one.
    const db::Error& openError() const { return openError_; }

    // True while a compaction of this thread's library runs.
    bool compacting() const { return compacting_; }
    void setCompacting(bool on) { compacting_ = on; }
    // True while a refresh of this thread's library runs.
    bool refreshing() const { return refreshing_; }
    void setRefreshing(bool on) { refreshing_ = on; }
    bool busy() const { return compacting_ || refreshing_; }

private:
    LibraryConnection() = default;

    db::Database db_;
    db::Error openError_;
    bool compacting_ = false;
    bool refreshing_ = false;
};

} // namespace tn::medialib

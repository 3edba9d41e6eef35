#include "medialib/library/Compaction.h"

#include "medialib/library/LibraryConnection.h"

#include <QScopeGuard>

namespace tn::medialib {

Compaction::Compaction(QObject* parent) : QObject(parent) {}

bool Compaction::defragDatabase() {
    LibraryConnection& lib = LibraryConnection::current();
    if (lib.busy() || !lib.isOpen())
        return false;
    lib.setCompacting(true);
    const auto done = qScopeGuard([&lib] { lib.setCompacting(false); });

    db::Database& db = lib.database();
    // VACUUM rebuilds the file inside one write transaction: on any failure SQLite rolls it back and the file
    // stays as it was.
    lastError_ = db.run(QStringLiteral("VACUUM"));
    if (lastError_.ok()) {
        // Folds the rewritten pages back now, where no reader holds them, so the file shrinks at once.
        (void)db.run(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        return true;
    }
    const bool readable = db.run(QStringLiteral("SELECT count(*) FROM sqlite_master")).ok();
    if (lastError_.isCorrupt() || !readable)
        Q_EMIT databaseDamaged(QStringLiteral("The database has been damaged."),
                               QStringLiteral("Fatal error"));
    return false;
}

} // namespace tn::medialib

#pragma once
// Compaction of the library database of the calling thread.
#include "platform/db/Error.h"

#include <QObject>
#include <QString>

namespace tn::medialib {

class Compaction : public QObject {
    Q_OBJECT
public:
    explicit Compaction(QObject* parent = nullptr);

    // Rewrites the open library database compactly, in place: other programs keep working on it and the
    // connection stays open. False, changing nothing, when the library is busy (a refresh or another
    // compaction), not open, or another connection holds a write lock past the busy time-out.
    bool defragDatabase();
    // Why the last compaction failed; empty after a successful one.
    const db::Error& lastError() const { return lastError_; }

Q_SIGNALS:
    // The database can no longer be read: the host tells the user ("The database has been damaged.",
    // title "Fatal error").
    void databaseDamaged(const QString& message, const QString& title);

private:
    db::Error lastError_;
};

} // namespace tn::medialib

#pragma once
// Files whose library rows are behind them: an edit wrote the file but could not store its row (another
// program held the library, or the editor was killed in between). Each is noted in a small file of its own in
// a folder beside the library, made whole before it is named, so the next refresh of any kind reads the file
// again, whoever runs it; the refresh drops the note once the row is stored.
#include "platform/db/Database.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tn::medialib {

struct RowBehind {
    QByteArray note; // the note's own path
    QString path;    // the file's
};

// Notes the file at `path` for the library at `library`; nothing (errno says why) when the note could not be
// made.
std::optional<RowBehind> noteRowBehind(const QString& library, const QString& path);
// The notes of the library, in no particular order.
QList<RowBehind> rowsBehind(const QString& library);
// Whether the library has a note of a file that is there now (one on a disk that is away waits for it).
bool anyRowBehind(const QString& library);
void dropRowBehind(const RowBehind& row);

// Files a rename is to move, with their rows. Noted before the first is renamed and dropped once each row
// is where its file is, so that a kill in between leaves the next refresh to move the rows after their files,
// with their ratings, plays and folders, rather than drop them and add the files as new ones.
struct RowMove {
    qint64 id = 0;
    QString from, to;
};
struct MovedRows {
    QByteArray note;
    QList<RowMove> moves;
};

// Notes the moves; nothing (errno says why) when the note could not be made.
std::optional<MovedRows> noteRowsMoved(const QString& library, const QList<RowMove>& moves);
QList<MovedRows> rowsMoved(const QString& library);
void dropRowsMoved(const MovedRows& rows);
// Gives row `id`, while it names `from`, the file at `to`: its path, name, title, size and date. Whether it
// did is db.changes().
db::Error moveRow(db::Database& db, qint64 id, const QString& from, const QString& to);

} // namespace tn::medialib

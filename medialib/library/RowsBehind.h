#pragma once
// Files whose library rows are behind them: an edit wrote the file but could not store its row (another
// program held the library, or the editor was killed in between). Each is noted in a small file of its own in
// a folder beside the library, made whole before it is named, so the next refresh of any kind reads the file
// again, whoever runs it; the refresh drops the note once the row is stored.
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

} // namespace tn::medialib

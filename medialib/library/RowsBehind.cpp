#include "medialib/library/RowsBehind.h"

#include "platform/datetime/DateTime.h"
#include "platform/filenames/FileNames.h"
#include "platform/files/Files.h"
#include "platform/files/NewFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace tn::medialib {

namespace {

// The notes' folder of a library: beside it, so each library (a test's, another data folder's) has its own.
QString folderOf(const QString& library) {
    // One folder whatever name the library is opened by (the desktop's and the engine's may differ).
    const QString canonical = QFileInfo(library).canonicalFilePath();
    return (canonical.isEmpty() ? library : canonical) + QStringLiteral(".reread");
}

// A new note named `kind` and a random tail holding `bytes`, made whole before it is named; its path, or
// nothing (errno says why).
std::optional<QByteArray> makeNote(const QString& library, const QString& kind, const QByteArray& bytes) {
    if (library.isEmpty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const QString folder = folderOf(library);
    const QByteArray encoded = filenames::encodeName(folder);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    for (int attempt = 0; attempt < 8; ++attempt) {
        files::NewFile note(folder + u'/' + kind +
                                files::randomText(QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz"), 16),
                            0600);
        if (!note.isOpen() || !note.write(bytes)) {
            errno = note.error();
            return std::nullopt;
        }
        if (note.commit())
            return filenames::encodeName(note.target());
        if (note.error() != EEXIST) {
            errno = note.error();
            return std::nullopt;
        }
    }
    errno = EEXIST;
    return std::nullopt;
}

// The notes of that kind, by path, with what they hold (at most `most` bytes of each; 0: all).
QList<std::pair<QByteArray, QByteArray>> notesOf(const QString& library, const QString& kind, qint64 most) {
    QList<std::pair<QByteArray, QByteArray>> out;
    if (library.isEmpty())
        return out;
    const QDir folder(folderOf(library));
    for (const QString& name : folder.entryList({kind + u'*'}, QDir::Files | QDir::Hidden)) {
        const QString note = folder.filePath(name);
        QFile f(note);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = most > 0 ? f.read(most) : f.readAll();
        if (!bytes.isEmpty())
            out.append({filenames::encodeName(note), bytes});
    }
    return out;
}

} // namespace

std::optional<RowBehind> noteRowBehind(const QString& library, const QString& path) {
    const std::optional<QByteArray> note = makeNote(library, QStringLiteral("row-"), filenames::encodeName(path));
    return note ? std::optional(RowBehind{*note, path}) : std::nullopt;
}

QList<RowBehind> rowsBehind(const QString& library) {
    QList<RowBehind> out;
    for (const auto& [note, bytes] : notesOf(library, QStringLiteral("row-"), 64 * 1024))
        out.append({note, filenames::decodeName(bytes)});
    return out;
}

bool anyRowBehind(const QString& library) {
    for (const RowBehind& row : rowsBehind(library)) {
        if (files::isRegularFile(row.path))
            return true;
    }
    return false;
}

void dropRowBehind(const RowBehind& row) {
    ::unlink(row.note.constData());
}

// A move note holds each move's row id, old path and new path, each ended by a zero byte (no path holds one).
std::optional<MovedRows> noteRowsMoved(const QString& library, const QList<RowMove>& moves) {
    QByteArray bytes;
    for (const RowMove& m : moves)
        bytes += QByteArray::number(m.id) + '\0' + filenames::encodeName(m.from) + '\0' +
                 filenames::encodeName(m.to) + '\0';
    const std::optional<QByteArray> note = makeNote(library, QStringLiteral("move-"), bytes);
    return note ? std::optional(MovedRows{*note, moves}) : std::nullopt;
}

QList<MovedRows> rowsMoved(const QString& library) {
    QList<MovedRows> out;
    for (const auto& [note, bytes] : notesOf(library, QStringLiteral("move-"), 0)) {
        const QList<QByteArray> parts = bytes.split('\0');
        if (parts.size() % 3 != 1 || !parts.last().isEmpty())
            continue;
        MovedRows rows{note, {}};
        for (qsizetype i = 0; i + 3 < parts.size(); i += 3) {
            bool number = false;
            const qint64 id = parts[i].toLongLong(&number);
            if (number && !parts[i + 1].isEmpty() && !parts[i + 2].isEmpty())
                rows.moves.append({id, filenames::decodeName(parts[i + 1]), filenames::decodeName(parts[i + 2])});
        }
        out.append(rows);
    }
    return out;
}

void dropRowsMoved(const MovedRows& rows) {
    ::unlink(rows.note.constData());
}

db::Error moveRow(db::Database& db, qint64 id, const QString& from, const QString& to) {
    const QString name = to.mid(to.lastIndexOf(u'/') + 1).trimmed();
    const qsizetype dot = name.lastIndexOf(u'.');
    return db.run(QStringLiteral("UPDATE FILES SET FULLPATH = ?1, FILENAME = ?2, FILETITLE = ?3, SIZE = ?4, "
                                 "DATETIME = ?5 WHERE ID = ?6 AND FULLPATH = ?7"),
                  to, name, (dot >= 0 ? name.left(dot) : name).trimmed(), files::fileSize(to),
                  datetime::dateTimeText(files::modifiedTime(to)), id, from);
}

} // namespace tn::medialib

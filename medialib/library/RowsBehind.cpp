#include "medialib/library/RowsBehind.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/Files.h"
#include "platform/files/NewFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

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

} // namespace

std::optional<RowBehind> noteRowBehind(const QString& library, const QString& path) {
    if (library.isEmpty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const QString folder = folderOf(library);
    const QByteArray encoded = filenames::encodeName(folder);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    for (int attempt = 0; attempt < 8; ++attempt) {
        files::NewFile note(folder + QStringLiteral("/row-") +
                                files::randomText(QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz"), 16),
                            0600);
        if (!note.isOpen() || !note.write(filenames::encodeName(path))) {
            errno = note.error();
            return std::nullopt;
        }
        if (note.commit())
            return RowBehind{filenames::encodeName(note.target()), path};
        if (note.error() != EEXIST) {
            errno = note.error();
            return std::nullopt;
        }
    }
    errno = EEXIST;
    return std::nullopt;
}

QList<RowBehind> rowsBehind(const QString& library) {
    QList<RowBehind> out;
    if (library.isEmpty())
        return out;
    const QDir folder(folderOf(library));
    for (const QString& name : folder.entryList({QStringLiteral("row-*")}, QDir::Files | QDir::Hidden)) {
        const QString note = folder.filePath(name);
        QFile f(note);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.read(64 * 1024);
        if (!bytes.isEmpty())
            out.append({filenames::encodeName(note), filenames::decodeName(bytes)});
    }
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

} // namespace tn::medialib

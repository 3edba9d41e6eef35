// The sweep of working names whose writers are gone.
#include "platform/filenames/FileNames.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"
#include "platform/files/Journals.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tn::files {

void removeLeftWorkingNames() {
    const QByteArray dir = journal::notesFolder(false);
    for (const QByteArray& entry : journal::namesIn(dir).value_or(QList<QByteArray>())) {
        const QByteArray note = dir + '/' + entry;
        FileDescriptor fd = journal::takeOver(note);
        if (!fd.valid())
            continue; // its writer lives
        QByteArray path(8192, '\0');
        const ssize_t n = readFullAt(fd.get(), path.data(), size_t(path.size()), 0);
        path.truncate(std::max<ssize_t>(n, 0));
        const qsizetype slash = path.lastIndexOf('/');
        // Only a working name as a writer of ours makes it: hidden, ending in "~". Its folder is reached as
        // any edit reaches a file, so a link of another user's does not send the removal elsewhere. A folder
        // that cannot be reached now (a disk away) keeps its note for a later sweep.
        if (slash >= 0 && path.size() > slash + 2 && path.at(slash + 1) == '.' && path.endsWith('~')) {
            const FileDescriptor folder =
                openOwnLinks(filenames::decodeName(slash == 0 ? QByteArray("/") : path.left(slash)),
                             O_PATH | O_DIRECTORY);
            if (!folder.valid() ||
                (::unlinkat(folder.get(), path.mid(slash + 1).constData(), 0) != 0 && errno != ENOENT))
                continue;
        }
        ::unlink(note.constData());
    }
}

} // namespace tn::files

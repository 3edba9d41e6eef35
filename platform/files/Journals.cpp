// The journals as a refresh and a clean-up meet them.
#include "platform/files/Journals.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::files {

namespace {

// The file at `path` opened and locked as an edit opens it: a live editor of it is left alone.
FileDescriptor openLocked(const QString& path, bool* writable) {
    *writable = true;
    FileDescriptor f = openOwnLinks(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (!f.valid() && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        *writable = false;
        f = openOwnLinks(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    }
    if (f.valid() && ::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
        f.close();
        errno = EWOULDBLOCK;
    }
    return f;
}

} // namespace

PendingEdits::PendingEdits() {
    removeLeftWorkingNames();
    const QByteArray dir = journal::folder(false);
    for (const QByteArray& entry : journal::namesIn(dir)) {
        const QByteArray path = dir + '/' + entry;
        const FileDescriptor j = journal::takeOver(path);
        if (!j.valid())
            continue; // its editor lives
        journal::Head h;
        switch (journal::readHead(j.get(), &h)) {
        case journal::HeadState::Unfinished:
            ::unlink(path.constData()); // its file was never touched
            break;
        case journal::HeadState::Unknown:
            unreadable_ << QStringLiteral("the journal %1 is not one this version can read")
                               .arg(filenames::decodeName(path));
            break;
        case journal::HeadState::Whole:
            journals_[h.inode].append(Known{path, h.owner, {}});
            break;
        }
    }
}

void PendingEdits::settle(const QString& path) {
    if (journals_.isEmpty())
        return;
    struct stat st {};
    if (::stat(filenames::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto found = journals_.find(quint64(st.st_ino));
    if (found == journals_.end())
        return;
    for (qsizetype i = 0; i < found->size(); ++i) {
        Known& k = (*found)[i];
        if (st.st_uid != k.owner)
            continue;
        bool writable = true;
        const FileDescriptor f = openLocked(path, &writable);
        struct stat opened {};
        if (!f.valid() || ::fstat(f.get(), &opened) != 0 || opened.st_ino != st.st_ino)
            continue;
        const journal::Met met = journal::settleWith(f.get(), writable, k.path);
        switch (met.outcome) {
        case journal::Outcome::Settled:
            found->removeAt(i--);
            break;
        case journal::Outcome::Busy:
        case journal::Outcome::NotItsFile:
            break;
        case journal::Outcome::Changed:
        case journal::Outcome::Unreadable:
        case journal::Outcome::NotRestored:
            k.kept = met.why;
            break;
        }
    }
    if (found->isEmpty())
        journals_.erase(found);
}

QStringList PendingEdits::waiting() const {
    QStringList out = unreadable_;
    for (const QList<Known>& known : journals_) {
        for (const Known& k : known)
            out << (k.kept.isEmpty() ? QStringLiteral("the journal %1 waits for its file, not met")
                                           .arg(filenames::decodeName(k.path))
                                     : k.kept);
    }
    return out;
}

QList<KeptJournal> settleJournals() {
    QList<KeptJournal> kept;
    const QByteArray dir = journal::folder(false);
    for (const QByteArray& entry : journal::namesIn(dir)) {
        const QByteArray path = dir + '/' + entry;
        journal::Head h;
        struct stat made {};
        {
            const FileDescriptor j = journal::takeOver(path);
            if (!j.valid() || ::fstat(j.get(), &made) != 0)
                continue; // its editor lives
            const journal::HeadState state = journal::readHead(j.get(), &h);
            if (state != journal::HeadState::Whole) {
                // Never finished (its file never touched), or nothing this version can settle by.
                ::unlink(path.constData());
                continue;
            }
        }
        KeptJournal k{path,
                      filenames::decodeName(h.path),
                      h.oldSize,
                      h.newSize,
                      QDateTime::fromSecsSinceEpoch(made.st_mtim.tv_sec),
                      {}};
        // Its file is looked for at its name only to settle it: one not found there stays.
        bool writable = true;
        const FileDescriptor f = openLocked(k.file, &writable);
        if (f.valid() && journal::isFileOf(f.get(), h)) {
            const journal::Met met = journal::settleWith(f.get(), writable, path);
            if (met.outcome == journal::Outcome::Settled || met.outcome == journal::Outcome::Busy)
                continue;
            k.why = met.why;
        } else {
            k.why = QStringLiteral("its file is not at the name it was edited by");
        }
        kept << k;
    }
    return kept;
}

bool removeJournal(const QByteArray& path) {
    const QByteArray dir = journal::folder(false);
    // Only a journal of ours.
    if (dir.isEmpty() || path.lastIndexOf('/') != dir.size() || !path.startsWith(dir))
        return false;
    const FileDescriptor j = journal::takeOver(path);
    if (!j.valid())
        return false;
    journal::Head h;
    if (journal::readHead(j.get(), &h) == journal::HeadState::Whole) {
        bool writable = true;
        const FileDescriptor f = openLocked(filenames::decodeName(h.path), &writable);
        if (::unlink(path.constData()) != 0)
            return false;
        if (f.valid() && journal::isFileOf(f.get(), h))
            unmarkEditedFile(f.get());
        return true;
    }
    return ::unlink(path.constData()) == 0;
}

} // namespace tn::files

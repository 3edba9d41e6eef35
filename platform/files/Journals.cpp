// The journals as a refresh and a clean-up meet them.
#include "platform/files/Journals.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFile.h"

#include <cerrno>
#include <cstring>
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

// Why the file at the name a journal's file was edited by (opened as `f`, or not for `error`) is not the
// journal's.
QString notAtItsName(const FileDescriptor& f, int error, const journal::Head& h) {
    if (!f.valid() && error == EWOULDBLOCK)
        return QStringLiteral("another program holds its file");
    if (!f.valid() && error != ENOENT && error != ENOTDIR)
        return QStringLiteral("its file cannot be opened at the name it was edited by (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    struct stat st {};
    if (f.valid() && ::fstat(f.get(), &st) == 0 && st.st_ino == h.inode &&
        journal::fileSystemOf(f.get()) == h.fileSystem)
        return QStringLiteral(
                   "its file at the name it was edited by belongs to user %1 now, not to its editor "
                   "(user %2)")
            .arg(st.st_uid)
            .arg(h.owner);
    return f.valid() ? QStringLiteral("another file is at the name it was edited by")
                     : QStringLiteral("its file is not at the name it was edited by");
}

} // namespace

PendingEdits::PendingEdits() {
    removeLeftWorkingNames();
    QString why;
    const QByteArray dir = journal::folder(false, &why);
    if (!why.isEmpty())
        unreadable_ << why;
    for (const QByteArray& entry : journal::namesIn(dir)) {
        const QByteArray path = dir + '/' + entry;
        const journal::Taken t = journal::take(path);
        if (!t.live && t.state == journal::HeadState::Whole)
            journals_[t.head.inode].append(Known{path, t.head.owner, {}});
        else if (!t.why.isEmpty())
            unreadable_ << t.why;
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
        case journal::Outcome::Copy:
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
        KeptJournal k{path, {}, 0, 0, {}, {}};
        journal::Head h;
        QByteArray blocks;
        {
            const journal::Taken t = journal::take(path);
            struct stat made {};
            if (t.live || t.state == journal::HeadState::Unfinished || ::fstat(t.fd.get(), &made) != 0)
                continue;
            k.made = QDateTime::fromSecsSinceEpoch(made.st_mtim.tv_sec);
            h = t.head;
            k.why = t.why;
            if (t.state != journal::HeadState::Whole) {
                // Nothing it says is checked: it stays until the user, told what it may guard, removes it.
                k.file = journal::guardedBy(path, h);
                k.oldSize = k.newSize = -1;
                kept << k;
                continue;
            }
            blocks = journal::noted(t.fd.get(), h);
        }
        k.file = filenames::decodeName(h.path);
        k.oldSize = h.oldSize;
        k.newSize = h.newSize;
        // Its file is looked for at its name only to settle it: one not found there stays.
        bool writable = true;
        const FileDescriptor f = openLocked(k.file, &writable);
        const int error = errno;
        if (f.valid() && journal::isFileOf(f.get(), h)) {
            const journal::Met met = journal::settleWith(f.get(), writable, path);
            if (met.outcome == journal::Outcome::Settled || met.outcome == journal::Outcome::Busy)
                continue;
            k.why = met.why;
        } else {
            k.why = notAtItsName(f, error, h);
            if (!blocks.isEmpty())
                k.why += QStringLiteral("; it keeps %1, now on its file's inode, from being edited")
                             .arg(filenames::decodeName(blocks));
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
    const journal::Taken t = journal::take(path);
    if (t.live || t.state == journal::HeadState::Unfinished)
        return !t.live;
    if (t.state != journal::HeadState::Whole)
        return ::unlink(path.constData()) == 0;
    bool writable = true;
    const FileDescriptor f = openLocked(filenames::decodeName(t.head.path), &writable);
    if (::unlink(path.constData()) != 0)
        return false;
    if (f.valid() && journal::isFileOf(f.get(), t.head))
        unmarkEditedFile(f.get());
    return true;
}

} // namespace tn::files

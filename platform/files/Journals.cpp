// The journals as a refresh and a clean-up meet them.
#include "platform/files/Journals.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::files {

namespace {

// The file at `path` opened and locked as an edit opens it.
FileDescriptor openLocked(const QString& path, bool* writable) {
    int refused = 0;
    FileDescriptor f = files::openLocked(path, &refused);
    *writable = refused == 0;
    return f;
}

// Why the file at the name a journal's file was edited by could not be opened (for `error`).
QString notOpened(int error) {
    if (error == EWOULDBLOCK)
        return QStringLiteral("another program holds its file");
    if (error != ENOENT && error != ENOTDIR)
        return QStringLiteral("its file cannot be opened at the name it was edited by (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    return QStringLiteral("its file is not at the name it was edited by");
}

// The name of the file a note of a refused marked file holds.
QByteArray markedFile(const QByteArray& note) {
    const FileDescriptor f(::open(note.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    QByteArray name(4096, Qt::Uninitialized);
    const ssize_t n = f.valid() ? readFullAt(f.get(), name.data(), size_t(name.size()), 0) : -1;
    return n > 0 && n < name.size() ? name.left(n) : QByteArray();
}

} // namespace

PendingEdits::PendingEdits() {
    removeLeftWorkingNames();
    QString why;
    const QByteArray dir = journal::folder(false, &why);
    if (!why.isEmpty())
        unreadable_ << why;
    const std::optional<QList<QByteArray>> names = journal::namesIn(dir);
    if (!names)
        unreadable_ << journal::unreadJournals(dir);
    for (const QByteArray& entry : names.value_or(QList<QByteArray>())) {
        const QByteArray path = dir + '/' + entry;
        const journal::Taken t = journal::take(path);
        if (!t.live && t.state == journal::HeadState::Whole) {
            const int i = int(journals_.size());
            journals_.append(Known{path, t.head.owner, {}, false});
            byInode_[t.head.inode] << i;
            byName_[t.head.path] << i;
            byName_[entry] << i;
        } else if (!t.why.isEmpty()) {
            unreadable_ << t.why;
        }
    }
    left_ = int(journals_.size());
}

void PendingEdits::settle(const QString& path) {
    if (left_ == 0)
        return;
    const QByteArray name = filenames::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Whom to judge: the journal its mark names, those of the name it was edited by, those of its inode.
    QList<int> candidates;
    const journal::Mark mark = journal::markAt(name);
    for (const QList<int>& some : {byName_.value(mark.journal), byName_.value(name), byInode_.value(quint64(st.st_ino))})
        for (const int i : some)
            if (!candidates.contains(i))
                candidates << i;
    bool writable = true;
    FileDescriptor f;
    for (const int i : std::as_const(candidates)) {
        Known& k = journals_[i];
        if (k.settled || st.st_uid != k.owner)
            continue;
        if (!f.valid()) {
            f = openLocked(path, &writable);
            struct stat opened {};
            if (!f.valid() || ::fstat(f.get(), &opened) != 0 || opened.st_ino != st.st_ino)
                return;
        }
        const journal::Met met = journal::settleWith(f.get(), writable, k.path);
        switch (met.outcome) {
        case journal::Outcome::Settled:
            k.settled = true;
            --left_;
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
}

QStringList PendingEdits::waiting() const {
    QStringList out = unreadable_;
    for (const Known& k : journals_) {
        if (!k.settled)
            out << (k.kept.isEmpty() ? QStringLiteral("the journal %1 waits for its file, not met")
                                           .arg(filenames::decodeName(k.path))
                                     : k.kept);
    }
    return out;
}

QList<KeptJournal> settleJournals() {
    QList<KeptJournal> kept;
    const QByteArray dir = journal::folder(false);
    for (const QByteArray& entry : journal::namesIn(dir).value_or(QList<QByteArray>())) {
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
        journal::Met met{journal::Outcome::NotItsFile, notOpened(error)};
        if (f.valid())
            met = journal::settleWith(f.get(), writable, path);
        if (met.outcome == journal::Outcome::Settled || met.outcome == journal::Outcome::Busy)
            continue;
        k.why = met.why;
        if (!blocks.isEmpty() && (met.outcome == journal::Outcome::NotItsFile || met.outcome == journal::Outcome::Copy))
            k.why += QStringLiteral("; it keeps %1 from being edited").arg(filenames::decodeName(blocks));
        kept << k;
    }
    // The files refused for a mark whose journal is gone, while they still carry it.
    const QByteArray marks = journal::markedFolder(false);
    for (const QByteArray& entry : journal::namesIn(marks).value_or(QList<QByteArray>())) {
        const QByteArray note = marks + '/' + entry;
        const QByteArray file = markedFile(note);
        struct stat made {};
        if (file.isEmpty() || ::stat(note.constData(), &made) != 0)
            continue;
        KeptJournal k{note, filenames::decodeName(file), -1, -1, QDateTime::fromSecsSinceEpoch(made.st_mtim.tv_sec),
                      {}, true};
        bool writable = true;
        const FileDescriptor f = openLocked(k.file, &writable);
        if (f.valid()) {
            const journal::Settled settled = journal::settleJournalsOf(f.get());
            if (settled.ok || !journal::markOf(f.get()).present) {
                ::unlink(note.constData());
                continue;
            }
            k.why = settled.reason;
        } else {
            k.why = notOpened(errno);
        }
        kept << k;
    }
    return kept;
}

bool removeJournal(const QByteArray& path) {
    const QByteArray marks = journal::markedFolder(false);
    if (!marks.isEmpty() && path.lastIndexOf('/') == marks.size() && path.startsWith(marks)) {
        // The user's word: the file is edited as it is, unless its journal is back meanwhile.
        const QByteArray file = markedFile(path);
        bool writable = true;
        const FileDescriptor f = openLocked(filenames::decodeName(file), &writable);
        const journal::Mark m = f.valid() ? journal::markOf(f.get()) : journal::Mark{};
        const QByteArray dir = journal::folder(false);
        if (m.present && m.user == qint64(::geteuid()) &&
            (m.journal.isEmpty() || ::access(QByteArray(dir + '/' + m.journal).constData(), F_OK) != 0))
            journal::unmark(f.get());
        return ::unlink(path.constData()) == 0;
    }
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
    if (f.valid())
        journal::unmark(f.get(), path);
    return true;
}

} // namespace tn::files

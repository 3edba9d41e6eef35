// The journals as a refresh and a clean-up meet them.
#include "platform/files/Journals.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::files {

namespace {

// The file at `path` opened and locked as an edit opens it, to be settled.
FileDescriptor openToSettle(const QString& path, bool* writable) {
    int refused = 0;
    FileDescriptor f = openLocked(path, &refused);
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

// What the user is told of a kept journal besides why it stays: where copies of its file were put back.
QString metText(const QByteArray& journal) {
    QStringList copies;
    for (const QByteArray& f : journal::metBy(journal))
        copies << filenames::decodeName(f);
    return copies.isEmpty() ? QString()
                            : QStringLiteral("; copies of its file were put back: %1").arg(copies.join(QStringLiteral(", ")));
}

} // namespace

PendingEdits::PendingEdits() {
    removeLeftWorkingNames();
    QString why;
    const std::optional<QList<journal::Waiting>> journals = journal::waitingJournals(&why);
    if (!journals)
        unreadable_ << why;
    for (const journal::Waiting& w : journals.value_or(QList<journal::Waiting>())) {
        if (w.live)
            continue; // its editor settles it
        if (w.state != journal::HeadState::Whole) {
            unreadable_ << w.why;
            continue;
        }
        journals_ << w;
    }
}

void PendingEdits::settle(const QString& path) {
    if (journals_.isEmpty())
        return;
    const QByteArray name = filenames::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // A lookup in memory: a file no waiting journal may be is not opened to be settled.
    const QList<int> mayBe =
        journal::mayBeOf({st.st_size, st.st_uid, quint64(st.st_ino), 0, name, journal::markOf(name)}, journals_);
    if (mayBe.isEmpty())
        return;
    bool writable = true;
    const FileDescriptor f = openToSettle(path, &writable);
    if (!f.valid()) {
        // Held by another program: the journals it may be wait for it, and say so.
        if (errno == EWOULDBLOCK)
            for (const int i : mayBe)
                if (journals_[i].why.isEmpty())
                    journals_[i].why =
                        QStringLiteral("the journal %1 waits for its file %2, which another program holds")
                            .arg(filenames::decodeName(journals_[i].path), path);
        return;
    }
    for (const auto& [journal, met] : journal::settleAgainst(f.get(), journals_).met) {
        qsizetype i = 0;
        while (i < journals_.size() && journals_[i].path != journal)
            ++i;
        if (i == journals_.size())
            continue;
        if (met.outcome == journal::Outcome::Settled)
            journals_.removeAt(i);
        else if (met.keeps())
            journals_[i].why = met.why;
    }
}

QStringList PendingEdits::waiting() const {
    QStringList out = unreadable_;
    // Files refused for a mark no journal here takes off (a copy that could not be put back among them), until
    // the user dismisses them in Clean up.
    const QByteArray marks = journal::markedFolder(false);
    for (const QByteArray& entry : journal::namesIn(marks).value_or(QList<QByteArray>()))
        if (const QByteArray file = markedFile(marks + '/' + entry); !file.isEmpty())
            out << QStringLiteral(
                       "%1 may be torn by an edit cut short that no journal here puts back, and is named "
                       "until Clean up lets it be")
                       .arg(filenames::decodeName(file));
    for (qsizetype i = 0; i < journals_.size(); ++i) {
        // Settled meanwhile by another.
        if (::access(journals_[i].path.constData(), F_OK) != 0)
            continue;
        out << (journals_[i].why.isEmpty() ? QStringLiteral("the journal %1 waits for its file at %2")
                                                 .arg(filenames::decodeName(journals_[i].path),
                                                      filenames::decodeName(journals_[i].head.path))
                                           : journals_[i].why) +
                   metText(journals_[i].path);
    }
    return out;
}

QList<KeptJournal> settleJournals() {
    QList<KeptJournal> kept;
    QString unseen;
    const std::optional<QList<journal::Waiting>> journals = journal::waitingJournals(&unseen);
    for (const journal::Waiting& w : journals.value_or(QList<journal::Waiting>())) {
        struct stat made {};
        // Gone meanwhile: settled by the file at another journal's name, or by its editor.
        if (w.live || ::stat(w.path.constData(), &made) != 0)
            continue;
        KeptJournal k{w.path, {}, 0, 0, QDateTime::fromSecsSinceEpoch(made.st_mtim.tv_sec), w.why};
        if (w.state != journal::HeadState::Whole) {
            // Nothing it says is checked: it stays until the user, told what it may guard, removes it.
            k.file = journal::guardedBy(w.path, w.head);
            k.oldSize = k.newSize = -1;
            kept << k;
            continue;
        }
        k.file = filenames::decodeName(w.head.path);
        k.oldSize = w.head.oldSize;
        k.newSize = w.head.newSize;
        // The file at its name is met as a refresh meets a file: judged against every journal it may be.
        bool writable = true;
        const FileDescriptor f = openToSettle(k.file, &writable);
        journal::Met met{journal::Outcome::NotItsFile, notOpened(errno)};
        if (f.valid()) {
            const journal::Settled settled = journal::settleAgainst(f.get(), *journals);
            const auto it = std::find_if(settled.met.cbegin(), settled.met.cend(),
                                         [&](const auto& m) { return m.first == w.path; });
            met = it != settled.met.cend() ? it->second : journal::settleWith(f.get(), writable, w.path);
        }
        if (met.outcome == journal::Outcome::Settled || met.outcome == journal::Outcome::Busy)
            continue;
        k.why = met.why + metText(w.path);
        k.canPutBack = met.outcome == journal::Outcome::Torn;
        kept << k;
    }
    journal::forgetMetOfGone();
    // The files refused for a mark no journal here takes off, and the copies left torn, until a journal
    // judges them whole (their notes go then) or the user lets them be: a copy on a disk that keeps no marks
    // looks like any other file.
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
        const FileDescriptor f = openToSettle(k.file, &writable);
        if (f.valid()) {
            const journal::Settled settled = journal::settleJournalsOf(f.get());
            if (::access(note.constData(), F_OK) != 0)
                continue; // put back meanwhile
            k.why = settled.ok
                        ? QStringLiteral("an edit of it was cut short and its old contents could not be "
                                         "written back; no journal here holds them now")
                        : settled.reason;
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
        // The user's word: the file is edited as it is, unless a journal of ours here names it meanwhile.
        bool writable = true;
        const FileDescriptor f = openToSettle(filenames::decodeName(markedFile(path)), &writable);
        const journal::Mark m = f.valid() ? journal::markOf(f.get()) : journal::Mark{};
        if (m.present && !journal::ourJournalHere(m))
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
    // The mark of its file at its name goes before the journal, as a settle takes them.
    if (t.state == journal::HeadState::Whole) {
        bool writable = true;
        const FileDescriptor f = openToSettle(filenames::decodeName(t.head.path), &writable);
        if (f.valid() && !journal::unmark(f.get(), path))
            return false;
    }
    if (::unlink(path.constData()) != 0)
        return false;
    journal::forgetMet(path);
    return true;
}

bool putBack(const QByteArray& path) {
    const QByteArray dir = journal::folder(false);
    if (dir.isEmpty() || path.lastIndexOf('/') != dir.size() || !path.startsWith(dir))
        return false;
    QByteArray file;
    {
        const journal::Taken t = journal::take(path);
        if (t.live || t.state != journal::HeadState::Whole)
            return false;
        file = t.head.path;
    }
    // Settled as any meeting settles it, but that its file at its name gets its old bytes back.
    bool writable = true;
    const FileDescriptor f = openToSettle(filenames::decodeName(file), &writable);
    return f.valid() &&
           journal::settleWith(f.get(), writable, path, true).outcome == journal::Outcome::Settled;
}

} // namespace tn::files

// The journals as a refresh and a clean-up meet them.
#include "platform/files/Journals.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::files {

namespace {

// The file at `path` opened and locked as an edit opens it, to be settled; `why` says why it could not be.
FileDescriptor openToSettle(const QString& path, bool* writable, QString* why = nullptr) {
    int refused = 0;
    bool link = false;
    FileDescriptor f = openLocked(path, &refused, &link);
    *writable = refused == 0;
    if (!f.valid() && why) {
        const int error = errno;
        *why = link ? QStringLiteral("its name is reached through a symbolic link in a folder others may "
                                     "write, which is not followed")
               : error == EWOULDBLOCK ? QStringLiteral("another program holds its file")
               : error != ENOENT && error != ENOTDIR
                   ? QStringLiteral("its file cannot be opened at the name it was edited by (%1)")
                         .arg(QString::fromLocal8Bit(std::strerror(error)))
                   : QStringLiteral("its file is not at the name it was edited by");
        errno = error;
    }
    return f;
}

// The name of the file a note of a refused marked file holds.
QByteArray markedFile(const QByteArray& note) {
    const FileDescriptor f(::open(note.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    QByteArray name(4096, Qt::Uninitialized);
    const ssize_t n = f.valid() ? readFullAt(f.get(), name.data(), size_t(name.size()), 0) : -1;
    return n > 0 && n < name.size() ? name.left(n) : QByteArray();
}

QString names(const QList<QByteArray>& files) {
    QStringList out;
    for (const QByteArray& f : files)
        out << filenames::decodeName(f);
    return out.join(QStringLiteral(", "));
}

// What the user is told of a kept journal besides why it stays: where copies of its file were put back, and
// which may be torn.
QString metText(const QByteArray& journal) {
    const QList<QByteArray> putBack = journal::metBy(journal, journal::CopyIs::PutBack),
                            torn = journal::metBy(journal, journal::CopyIs::MayBeTorn);
    return (putBack.isEmpty() ? QString() : QStringLiteral("; copies of its file were put back: %1").arg(names(putBack))) +
           (torn.isEmpty() ? QString()
                           : QStringLiteral("; files that may be torn copies of it are left as they are: %1")
                                 .arg(names(torn)));
}

bool inFolder(const QByteArray& path, const QByteArray& dir) {
    return !dir.isEmpty() && path.lastIndexOf('/') == dir.size() && path.startsWith(dir);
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
    const QByteArray name = filenames::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    journal::FileFacts facts{st.st_size, st.st_uid, quint64(st.st_ino), 0, name, journal::markOf(name)};
    // A lookup in memory: a file no waiting journal may be is not opened to be settled. One that carries a
    // mark of ours no journal here takes off is torn with none to put it back: Clean up names it.
    const QList<int> mayBe = journal::mayBeOf(facts, journals_);
    if (mayBe.isEmpty()) {
        if (facts.mark.present && facts.mark.user == qint64(::geteuid()) && !journal::ourJournalHere(facts.mark))
            journal::noteMarked(name);
        return;
    }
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
    struct stat opened {};
    if (::fstat(f.get(), &opened) != 0)
        return;
    // Another file put at the name since it was looked at is looked at anew.
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev || opened.st_size != st.st_size) {
        if (!journal::factsOf(f.get(), &facts))
            return;
        facts.name = name;
    }
    facts.fileSystem = journal::fileSystemOf(f.get());
    for (const auto& [journal, met] : journal::settleAgainst(f.get(), facts, journals_).met) {
        qsizetype i = 0;
        while (i < journals_.size() && journals_[i].path != journal)
            ++i;
        if (i == journals_.size())
            continue;
        if (met.outcome == journal::Outcome::Settled)
            journals_.removeAt(i);
        else if (met.keeps() || met.outcome == journal::Outcome::AnotherAtName)
            journals_[i].why = met.why;
        if (met.keeps() || met.outcome == journal::Outcome::AnotherAtName)
            named_ << met.why;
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

void keepNamedByRefresh(const QStringList& named) {
    const QByteArray dir = journal::saidFolder(!named.isEmpty());
    if (dir.isEmpty())
        return;
    const QByteArray file = dir + "/refresh";
    if (named.isEmpty())
        ::unlink(file.constData());
    else
        replaceFile(filenames::decodeName(file), named.join(u'\n').toUtf8());
}

QStringList namedByLastRefresh() {
    const QByteArray dir = journal::saidFolder(false);
    QFile f(filenames::decodeName(QByteArray(dir + "/refresh")));
    if (dir.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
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
        // The copies that may be torn first, while the journal that holds their old bytes is here; one no
        // longer torn (put back, changed, gone) is forgotten.
        for (const QByteArray& copy : journal::metBy(w.path, journal::CopyIs::MayBeTorn)) {
            bool writable = true;
            const FileDescriptor f = openToSettle(filenames::decodeName(copy), &writable);
            const journal::Met met = f.valid() ? journal::settleWith(f.get(), writable, w.path) : journal::Met{};
            if (met.outcome == journal::Outcome::TornCopy) {
                kept << KeptJournal{w.path, filenames::decodeName(copy), k.oldSize, k.newSize, k.made, met.why,
                                    false, true, k.file, met.neither};
                continue;
            }
            if (f.valid() || errno == ENOENT || errno == ENOTDIR)
                journal::forgetMet(w.path, copy);
        }
        // The file at its name is met as a refresh meets a file: judged against every journal it may be.
        bool writable = true;
        QString notThere;
        const FileDescriptor f = openToSettle(k.file, &writable, &notThere);
        journal::Met met{journal::Outcome::NotItsFile, notThere};
        journal::FileFacts facts;
        if (f.valid() && journal::factsOf(f.get(), &facts)) {
            const journal::Settled settled = journal::settleAgainst(f.get(), facts, *journals);
            const auto it = std::find_if(settled.met.cbegin(), settled.met.cend(),
                                         [&](const auto& m) { return m.first == w.path; });
            met = it != settled.met.cend() ? it->second : journal::settleWith(f.get(), writable, w.path);
        }
        if (met.outcome == journal::Outcome::Settled || met.outcome == journal::Outcome::Busy)
            continue;
        k.why = met.why + metText(w.path);
        k.canPutBack = met.offered();
        k.neither = met.neither;
        kept << k;
    }
    journal::forgetMetOfGone();
    // The files refused for a mark of ours no journal here takes off, and the copies left torn, until a
    // journal judges them whole (their notes go then) or the user lets them be: a copy on a disk that keeps
    // no marks looks like any other file.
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
        const FileDescriptor f = openToSettle(k.file, &writable, &k.why);
        if (f.valid()) {
            const journal::Settled settled = journal::settleJournalsOf(f.get());
            if (::access(note.constData(), F_OK) != 0)
                continue; // put back meanwhile
            k.why = settled.ok
                        ? QStringLiteral("an edit of it was cut short and its old contents could not be "
                                         "written back; no journal here holds them now")
                        : settled.reason;
        }
        kept << k;
    }
    return kept;
}

bool removeJournal(const QByteArray& path) {
    // What it guards: the file a note names, or the file at the name a journal's file was edited by.
    const bool note = inFolder(path, journal::markedFolder(false));
    QByteArray file;
    if (note) {
        file = markedFile(path);
    } else {
        if (!inFolder(path, journal::folder(false)))
            return false; // only a journal of ours
        const journal::Taken t = journal::take(path);
        if (t.live || t.state == journal::HeadState::Unfinished)
            return !t.live;
        file = t.head.path;
    }
    // Our mark on it goes first, as a settle takes them: a journal's where it names it, a note's where no
    // journal here does; then what the user gave up.
    if (!file.isEmpty()) {
        bool writable = true;
        const FileDescriptor f = openToSettle(filenames::decodeName(file), &writable);
        const journal::Mark m = f.valid() ? journal::markOf(f.get()) : journal::Mark{};
        if (m.present && !(note && journal::ourJournalHere(m)) &&
            !journal::unmark(f.get(), note ? QByteArray() : path))
            return false;
    }
    if (::unlink(path.constData()) != 0)
        return false;
    if (!note)
        journal::forgetMet(path);
    return true;
}

EditResult putBack(const KeptJournal& k) {
    if (!k.canPutBack || !inFolder(k.journal, journal::folder(false)))
        return EditResult::refused(QString::fromLocal8Bit(std::strerror(EINVAL)));
    // Settled as any meeting settles it, but that it gets its old bytes back.
    bool writable = true;
    QString notThere;
    const FileDescriptor f = openToSettle(k.file, &writable, &notThere);
    if (!f.valid())
        return EditResult::refused(notThere);
    const journal::Met met = journal::settleWith(f.get(), writable, k.journal, true);
    if (met.outcome == journal::Outcome::Settled || met.outcome == journal::Outcome::Copy)
        return {true, {}};
    return EditResult::refused(met.why);
}

} // namespace tn::files

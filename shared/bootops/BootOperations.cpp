/*
 * Records file removals and replacements in a registry key so they run at a later boot, and
 * carries them out. ScheduleBootOperation stores each request as a multi-string value tagged with
 * the current kernel boot id. RunPendingBootOperations takes the current boot id and reads the
 * values in name order, skipping those from the same boot. It deletes each record before acting,
 * then removes the target or moves the replacement over it, and returns how many operations
 * succeeded.
 */
#include "shared/bootops/BootOperations.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/NewFile.h"
#include "platform/registry/Registry.h"
#include "shared/textpath/TextPath.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::shared {

namespace {

const QString kPendingKey = QStringLiteral("Software\\Ovadel\\Tunaro\\PendingFileOperations");

// Each part becomes a NUL-terminated UTF-8 string, with one more NUL at the end; {"a","b"} gives
// "a\0b\0\0".
QByteArray multiString(const QStringList& parts) {
    QByteArray out;
    for (const auto& p : parts)
        out += p.toUtf8() + '\0';
    return out + '\0';
}

// Splitting on NUL leaves empty entries for the terminators, so "a\0b\0\0" gives {"a","b","",""};
// callers read fields with value(i), which is empty past the end.
QStringList fromMultiString(const QByteArray& data) {
    QStringList out;
    for (const QByteArray& p : data.split('\0'))
        out << QString::fromUtf8(p);
    return out;
}

// An empty replacement means the target is to be removed; fails when a given path shortens to
// empty or the LocalMachine key cannot be written.
bool schedule(const QString& target, const QString& replacement) {
    const bool replace = !replacement.isEmpty();
    const QString t = textpath::ShortPath(target);
    const QString r = replace ? textpath::ShortPath(replacement) : QString();
    if (t.isEmpty() || (replace && r.isEmpty()))
        return false;
    const auto hive = reg::Hive::LocalMachine;
    if (!reg::writable(hive) || reg::createKey(hive, kPendingKey, QString()) != reg::Status::Ok)
        return false;
    // Masked to 16 bits to fit four hex digits; it separates names asked within the same
    // millisecond by the same process.
    static QAtomicInt counter;
    // Names sort in the order the operations were asked.
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 16, 16, QLatin1Char('0'))
                             .arg(::getpid(), 8, 16, QLatin1Char('0'))
                             .arg(counter.fetchAndAddRelaxed(1) & 0xffff, 4, 16, QLatin1Char('0'));
    reg::Value v;
    v.type = reg::ValueType::MultiString;
    // Field order is boot id, target, replacement; RunPendingBootOperations reads them back by
    // these positions.
    v.data = multiString({currentBootId(), t, r});
    return reg::writeValue(hive, kPendingKey, name, v) == reg::Status::Ok;
}

bool removePath(const QString& path) {
    const QByteArray p = filenames::encodeName(path);
    QFileInfo info(path);
    // Real directories go through rmdir, so only empty ones are removed; files and symlinks, even
    // links to directories, are unlinked.
    return info.isDir() && !info.isSymLink() ? ::rmdir(p.constData()) == 0 : ::unlink(p.constData()) == 0;
}

bool movePath(const QString& from, const QString& to) {
    if (::rename(filenames::encodeName(from).constData(), filenames::encodeName(to).constData()) == 0)
        return true;
    // Any failure other than crossing file systems is final.
    if (errno != EXDEV)
        return false;
    // Another file system: a complete copy takes the target's place, then the replacement goes.
    const files::FileDescriptor in = files::openFile(from, O_RDONLY);
    struct stat st {};
    // Only regular files can be copied across file systems; anything else fails here.
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    files::NewFile out(to, st.st_mode & 07777);
    if (!out.append(in.get(), 0, st.st_size) || !out.commit(files::NewFile::Existing::Replace))
        return false;
    // The source goes only after the copy is committed, so a failed copy leaves the replacement
    // where it was.
    QFile::remove(from);
    return true;
}

} // namespace

bool ScheduleBootOperation(const QString& target, const QString& replacement) {
    return schedule(target, replacement);
}

// Returns empty when the file cannot be read, and that empty id is then stored as the record's
// first field.
QString currentBootId() {
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll()).trimmed();
}

int RunPendingBootOperations(const QString& bootId) {
    const auto hive = reg::Hive::LocalMachine;
    QStringList names;
    if (reg::valueNames(hive, kPendingKey, &names) != reg::Status::Ok)
        return 0;
    names.sort();
    int done = 0;
    for (const auto& name : names) {
        reg::Value v;
        if (reg::readValue(hive, kPendingKey, name, &v) != reg::Status::Ok)
            continue;
        const QStringList entry = fromMultiString(v.data);
        if (entry.value(0) == bootId)
            continue; // asked in this boot
        // Whoever removes the record carries it out, so two programs starting together do it once.
        if (reg::deleteValue(hive, kPendingKey, name) != reg::Status::Ok)
            continue;
        const QString target = entry.value(1), replacement = entry.value(2);
        // The record is already deleted, so one without a target is simply dropped.
        if (target.isEmpty())
            continue;
        if (replacement.isEmpty() ? removePath(target) : movePath(replacement, target))
            ++done;
    }
    // Failed operations are not counted, and because their records were deleted they are not tried
    // again.
    return done;
}

} // namespace tn::shared

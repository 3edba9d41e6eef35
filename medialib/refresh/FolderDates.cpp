#include "medialib/refresh/FolderDates.h"

#include "medialib/library/RowsBehind.h"
#include "medialib/refresh/FileFacts.h"
#include "medialib/search/FolderWalk.h"
#include "platform/filenames/FileNames.h"
#include "platform/vbrt/OleDate.h"
#include "shared/textpath/TextPath.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace tn::medialib {

Q_LOGGING_CATEGORY(lcDates, "tunaro.refresh.dates")

namespace {

const QString& zeroText() {
    static const QString text = vb::dateTimeText(vb::zeroDate());
    return text;
}

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The folder's date in seconds since the epoch; 0 when it cannot be read.
qint64 modifiedSeconds(const QString& path) {
    struct stat st {};
    if (::stat(filenames::encodeName(path).constData(), &st) != 0 || st.st_mtim.tv_sec <= 0)
        return 0;
    return qint64(st.st_mtim.tv_sec);
}

} // namespace

QString folderKey(const QString& folder) {
    return withoutTrailingSlash(textpath::ShortPath(withoutTrailingSlash(folder)));
}

void FolderDateCollector::add(QString key, qint64 modified) {
    if (keys_.contains(key))
        return;
    keys_.insert(key);
    dates_.append({std::move(key), modified > 0 ? localDateText(modified) : zeroText()});
}

bool FolderDateCollector::beginFolder(const QString& folder, const QString& walkedAs, qint64 modified) {
    walkedAs_ = walkedAs.endsWith(u'/') ? walkedAs : walkedAs + u'/';
    key_ = folderKey(folder);
    if (key_.isEmpty() || offline_.holds(key_ + u'/')) {
        key_.clear();
        return false;
    }
    // Every watched folder has its own row, also one reached before through a link from another: a check
    // misses no watched folder and finds none without a row. What lies below it is listed once, under the
    // folder that reached it first.
    add(key_, modified >= 0 ? modified : modifiedSeconds(key_));
    return true;
}

void FolderDateCollector::entered(const QString& path, qint64 modified) {
    if (key_.isEmpty() || !path.startsWith(walkedAs_))
        return;
    QString key = withoutTrailingSlash((key_.endsWith(u'/') ? key_ : key_ + u'/') +
                                       QStringView(path).sliced(walkedAs_.size()));
    if (!offline_.holds(key + u'/'))
        add(std::move(key), modified);
}

QList<FolderDate> collectFolderDates(const QStringList& folders, const OfflineFolders& offline) {
    FolderDateCollector dates(offline);
    FolderWalk walk;
    for (const QString& folder : folders) {
        if (!dates.beginFolder(folder, folderKey(folder)))
            continue;
        walk.walk(folderKey(folder), 100.0f, [&dates](const FolderWalk::Listing& l) {
            for (const FolderWalk::Entry& e : l.entries) {
                if (e.entered)
                    dates.entered(l.pathOf(e), e.stamp.modified);
            }
        });
    }
    return dates.take();
}

db::Error storeFolderDates(db::Database& db, const QList<FolderDate>& dates) {
    auto tx = db.begin();
    if (!tx)
        return tx.error();
    auto upsert = db.prepare(QStringLiteral("INSERT INTO MMFINDEX (FPATH, FDATE) VALUES (?, ?) "
                                            "ON CONFLICT (FPATH) DO UPDATE SET FDATE = excluded.FDATE "
                                            "WHERE FDATE IS NOT excluded.FDATE"));
    if (!upsert)
        return upsert.error();
    for (const FolderDate& d : dates) {
        upsert->reset();
        if (db::Error e = upsert->bind(1, d.key).bind(2, d.date).exec(); e.isError())
            return e;
    }
    return tx->commit();
}

bool changedSince(qint64 onDisk, const QString& stored) {
    const QByteArray text = stored.toLatin1();
    struct tm parsed {};
    char end = 0;
    if (std::sscanf(text.constData(), "%d-%d-%d %d:%d:%d%c", &parsed.tm_year, &parsed.tm_mon, &parsed.tm_mday,
                    &parsed.tm_hour, &parsed.tm_min, &parsed.tm_sec, &end) != 6)
        return true; // no date: any date on disk is later
    parsed.tm_year -= 1900;
    parsed.tm_mon -= 1;
    // The instants the local text names: one, or two in the hour repeated when clocks go back.
    qint64 first = 0, last = 0;
    bool any = false;
    for (int dst : {0, 1}) {
        struct tm t = parsed;
        t.tm_isdst = dst;
        const time_t at = std::mktime(&t);
        struct tm back {};
        if (!localtime_r(&at, &back) || back.tm_year != parsed.tm_year || back.tm_mon != parsed.tm_mon ||
            back.tm_mday != parsed.tm_mday || back.tm_hour != parsed.tm_hour ||
            back.tm_min != parsed.tm_min || back.tm_sec != parsed.tm_sec)
            continue;
        first = any ? std::min(first, qint64(at)) : qint64(at);
        last = any ? std::max(last, qint64(at)) : qint64(at);
        any = true;
    }
    if (!any) { // a text no clock shows here (the hour skipped when clocks go forward)
        struct tm t = parsed;
        t.tm_isdst = -1;
        first = last = qint64(std::mktime(&t));
    }
    if (onDisk > last)
        return true;
    // Within the repeated hour the text alone cannot tell which of its two instants was stored: a date on
    // disk that shows another text there is a change.
    return onDisk > first && localDateText(onDisk) != stored;
}

namespace {

// A row's folder counts as changed when its date on disk can be read and is later than the stored one.
bool laterOnDisk(const QString& path, const QString& stored) {
    const qint64 onDisk = modifiedSeconds(withoutTrailingSlash(path));
    return onDisk > 0 && changedSince(onDisk, stored);
}

} // namespace

bool foldersChanged(db::Database& db, const QStringList& ignored) {
    // A file an edit wrote without storing its row changed no folder's date.
    if (anyRowBehind(db.path()))
        return true;
    const OfflineFolders offline = OfflineFolders::load(db);
    const auto skipped = [&](const QString& path) {
        const QString folder = withoutTrailingSlash(path);
        return ignored.contains(folder) || offline.holds(folder + u'/');
    };
    auto rows = db.query(QStringLiteral("SELECT FPATH, FDATE FROM MMFINDEX"));
    if (!rows) {
        // No folder-date table: the watched folders' own dates.
        auto folders = db.query(QStringLiteral("SELECT PATH, DATETIME FROM MMFOLDERS"));
        if (!folders)
            return false;
        while (folders->next()) {
            if (!skipped(folders->text(0)) && laterOnDisk(folders->text(0), folders->text(1)))
                return true;
        }
        return false;
    }
    QSet<QString> keys;
    bool any = false;
    while (rows->next()) {
        any = true;
        const QString path = rows->text(0);
        if (!skipped(path) && laterOnDisk(path, rows->text(1)))
            return true;
        keys.insert(withoutTrailingSlash(path));
    }
    if (rows->error().isError()) {
        qCWarning(lcDates) << "folder dates not read:" << rows->error().text();
        return false;
    }
    if (!any)
        return true;
    // A watched folder the table does not know yet (added since, or its run never finished).
    auto watched = db.query(QStringLiteral("SELECT PATH FROM MMFOLDERS"));
    if (!watched)
        return false;
    while (watched->next()) {
        const QString path = watched->text(0);
        // Stored paths are canonical already; the canonical form is only worked out for one not found.
        if (keys.contains(withoutTrailingSlash(path)) || skipped(path))
            continue;
        const QString key = folderKey(path);
        if (!key.isEmpty() && !keys.contains(key) && folderReadable(key))
            return true;
    }
    return false;
}

} // namespace tn::medialib

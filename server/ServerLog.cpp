#include "server/ServerLog.h"

#include "platform/datetime/DateTime.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace tn::server {

namespace {

// "HH:mm:ss" of the local time, remade once a second.
QByteArray clockText() {
    static time_t last = 0;
    static char text[20] = "1899-12-30 00:00:00";
    const time_t now = time(nullptr);
    if (now != last) {
        tn::datetime::localDateTimeChars(qint64(now), text);
        last = now;
    }
    return QByteArray(text + 11, 8);
}

} // namespace

qint64 clsLog::now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void clsLog::Add(const QString& text) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("||"));
    const qint64 t = now();
    if (pending_.isEmpty())
        pendingSince_ = t;
    else
        pending_ += "\r\n";
    pending_ += '[' + clockText() + "] " + line.toUtf8();
    // Lines held too long (a page kept the server from its timer) or too many go out now.
    if (t - pendingSince_ >= kCommitAfterMs || pending_.size() >= kCommitBytes)
        Commit();
}

void clsLog::CommitIfDue() {
    if (!pending_.isEmpty() && now() - pendingSince_ >= kCommitAfterMs)
        Commit();
}

QString clsLog::newFileName() {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Several files in one second (a busy log) are numbered upwards, never reusing a number of one already
    // removed, so the names keep their order.
    int n = stamp == lastStamp_ ? lastNumber_ + 1 : 1;
    QString name;
    for (;; ++n) {
        name = n == 1 ? stamp + QStringLiteral(".LOG") : stamp + QStringLiteral("-%1.LOG").arg(n);
        if (!QFileInfo::exists(folder_ + name))
            break;
    }
    lastStamp_ = stamp;
    lastNumber_ = n;
    return name;
}

void clsLog::removeOldFiles() {
    static const QRegularExpression ours(QStringLiteral("^\\d{8}-\\d{6}(-\\d+)?\\.LOG$"));
    QStringList names;
    for (const QString& name : QDir(folder_).entryList({QStringLiteral("*.LOG")}, QDir::Files))
        if (ours.match(name).hasMatch())
            names << name;
    // Oldest first: by the time in the name, then by the number after it.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const QString ta = a.left(15), tb = b.left(15);
        if (ta != tb)
            return ta < tb;
        const int na = a.size() > 19 ? a.mid(16, a.size() - 20).toInt() : 1;
        const int nb = b.size() > 19 ? b.mid(16, b.size() - 20).toInt() : 1;
        return na < nb;
    });
    // Room for the file about to start.
    for (qsizetype i = 0; i + keepFiles_ - 1 < names.size(); ++i)
        QFile::remove(folder_ + names[i]);
}

void clsLog::Commit() {
    if (pending_.isEmpty())
        return;
    QByteArray text = std::move(pending_);
    pending_ = QByteArray();
    text += "\r\n";
    if (file_.isEmpty() || !QFileInfo::exists(folder_ + file_) || fileBytes_ >= maxFileBytes_) {
        file_ = newFileName();
        fileBytes_ = 0;
        removeOldFiles();
    }
    QFile f(folder_ + file_);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (fileBytes_ == 0)
            fileBytes_ = f.size();
        if (f.write(text) == text.size())
            fileBytes_ += text.size();
    }
}

void clsLog::Clear() {
    pending_ = QByteArray();
}

void clsLog::Reset(bool commitCurrentData) {
    if (commitCurrentData)
        Commit();
    Clear();
    file_.clear();
    fileBytes_ = 0;
}

void clsLog::setOutputFolder(const QString& folder) {
    folder_ = folder;
    if (!folder_.endsWith(u'/'))
        folder_ += u'/';
}

QString escapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace tn::server

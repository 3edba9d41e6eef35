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
#include <system_error>
#include <utility>

namespace tn::server {

namespace {

// "HH:mm:ss" of the local time, remade once a second (by each thread that logs).
QByteArray clockText() {
    thread_local time_t last = 0;
    thread_local char text[20] = "1899-12-30 00:00:00";
    const time_t now = time(nullptr);
    if (now != last) {
        tn::datetime::localDateTimeChars(qint64(now), text);
        last = now;
    }
    return QByteArray(text + 11, 8);
}

} // namespace

void clsLog::AddLine(QByteArray& lines, const QString& text) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("||"));
    lines += '[' + clockText() + "] " + line.toUtf8() + "\r\n";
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
    if (!pending_.isEmpty())
        Write(std::exchange(pending_, QByteArray()));
}

void clsLog::Write(QByteArray lines) {
    if (file_.isEmpty() || !QFileInfo::exists(folder_ + file_) || fileBytes_ >= maxFileBytes_) {
        file_ = newFileName();
        fileBytes_ = 0;
        removeOldFiles();
    }
    QFile f(folder_ + file_);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (fileBytes_ == 0)
            fileBytes_ = f.size();
        if (f.write(lines) == lines.size())
            fileBytes_ += lines.size();
    }
}

void clsLog::setOutputFolder(const QString& folder) {
    folder_ = folder;
    if (!folder_.endsWith(u'/'))
        folder_ += u'/';
}

LogWriter::LogWriter(const QString& folder, std::chrono::milliseconds writeAfter) : writeAfter_(writeAfter) {
    files_.setOutputFolder(folder);
}

void LogWriter::start() {
    try {
        thread_ = std::thread([this] { writeLoop(); });
    } catch (const std::system_error&) {
        // The system gives no more threads: writeSoon and drain write in their caller.
    }
}

LogWriter::~LogWriter() {
    if (!thread_.joinable()) {
        drain();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LogWriter::add(const QString& text) {
    QByteArray line;
    clsLog::AddLine(line, text);
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        ++added_;
        const bool first = held_.isEmpty() && dropped_ == 0;
        if (first)
            heldSince_ = std::chrono::steady_clock::now();
        if (held_.size() + line.size() > kMaxHeldBytes)
            ++dropped_;
        else
            held_ += line;
        // The thread waits for the first line's time, or is due to write now.
        wake = first || held_.size() >= kWriteBytes;
    }
    if (wake)
        wake_.notify_one();
}

void LogWriter::writeSoon() {
    askForWrite(false);
}

void LogWriter::drain() {
    askForWrite(true);
}

void LogWriter::askForWrite(bool wait) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable())
        return writeHeld(lock);
    soon_ = true;
    wake_.notify_one();
    if (wait)
        written_.wait(lock, [&] { return done_ == added_; });
}

qsizetype LogWriter::heldBytes() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

void LogWriter::writeHeld(std::unique_lock<std::mutex>& lock) {
    if (dropped_ > 0)
        clsLog::AddLine(held_, QStringLiteral("%1 lines dropped: the disk did not keep up").arg(dropped_));
    dropped_ = 0;
    soon_ = false;
    if (held_.isEmpty())
        return;
    QByteArray lines = std::exchange(held_, QByteArray());
    const quint64 taken = added_;
    lock.unlock();
    files_.Write(std::move(lines));
    lock.lock();
    done_ = taken;
    written_.notify_all();
}

void LogWriter::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (held_.isEmpty() && dropped_ == 0) {
            soon_ = false;
            if (ending_)
                return;
            wake_.wait(lock);
            continue;
        }
        if (!ending_ && !soon_ && held_.size() < kWriteBytes &&
            wake_.wait_until(lock, heldSince_ + writeAfter_) == std::cv_status::no_timeout)
            continue;
        writeHeld(lock);
    }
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

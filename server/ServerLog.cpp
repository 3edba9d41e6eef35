#include "server/ServerLog.h"

#include "platform/datetime/DateTime.h"
#include "server/PageDispatcher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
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
    // The log tells who asked for what: the user's own, wherever the folder is.
    if (f.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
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

struct LogWriter::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    QByteArray held;
    std::chrono::steady_clock::time_point heldSince;
    qint64 dropped = 0;
    quint64 added = 0; // lines added, dropped ones too
    quint64 taken = 0; // of them, given to a write
    quint64 done = 0;  // of those, written (or failed)
    bool soon = false;
    bool ending = false;
    bool ended = false; // the thread has left its loop
    clsLog files;       // the thread's alone, or the caller's without one

    // Takes what is held, with the count of lines dropped, and writes it with the lock let go.
    void writeHeld(std::unique_lock<std::mutex>& lock);
    void writeLoop(std::chrono::milliseconds writeAfter);
};

LogWriter::LogWriter(const QString& folder, std::chrono::milliseconds writeAfter)
    : state_(std::make_shared<State>()), writeAfter_(writeAfter) {
    state_->files.setOutputFolder(folder);
}

void LogWriter::start() {
    try {
        thread_ = std::thread([state = state_, writeAfter = writeAfter_] { state->writeLoop(writeAfter); });
    } catch (const std::system_error&) {
        // The system gives no more threads: writeSoon and finish write in their caller.
    }
}

LogWriter::~LogWriter() {
    finish(std::chrono::milliseconds(PageDispatcher::kStopWaitMs));
}

void LogWriter::add(const QString& text) {
    QByteArray line;
    clsLog::AddLine(line, text);
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        if (s.ending)
            return; // finished: nothing more is taken
        ++s.added;
        const bool first = s.held.isEmpty() && s.dropped == 0;
        if (first)
            s.heldSince = std::chrono::steady_clock::now();
        if (s.held.size() + line.size() > kMaxHeldBytes)
            ++s.dropped;
        else
            s.held += line;
        // The thread waits for the first line's time, or is due to write now.
        wake = first || s.held.size() >= kWriteBytes;
    }
    if (wake)
        state_->wake.notify_one();
}

void LogWriter::writeSoon() {
    std::unique_lock lock(state_->mutex);
    if (state_->ending) // finished
        return;
    if (!thread_.joinable())
        return state_->writeHeld(lock);
    state_->soon = true;
    state_->wake.notify_one();
}

bool LogWriter::finish(std::chrono::milliseconds wait) {
    if (std::exchange(finished_, true))
        return true;
    std::unique_lock lock(state_->mutex);
    State& s = *state_;
    s.ending = true;
    if (!thread_.joinable()) {
        s.writeHeld(lock);
        return true;
    }
    s.wake.notify_one();
    if (s.written.wait_for(lock, wait, [&] { return s.ended; })) {
        lock.unlock();
        thread_.join();
        return true;
    }
    // The disk holds a write past the wait. Its thread stays in it and ends with the process; what it had not
    // taken yet is not given to it (nor what comes later), so that is what never reaches the file.
    const quint64 lost = s.added - s.taken;
    const quint64 underway = s.taken - s.done;
    s.held = QByteArray();
    s.dropped = 0;
    lock.unlock();
    thread_.detach();
    std::fprintf(stderr,
                 "tnserver: %llu log lines not written: the log file took no writes for %.1f s (and %llu in a "
                 "write the disk still holds)\n",
                 static_cast<unsigned long long>(lost), double(wait.count()) / 1000,
                 static_cast<unsigned long long>(underway));
    std::fflush(stderr);
    return false;
}

qsizetype LogWriter::heldBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->held.size();
}

void LogWriter::State::writeHeld(std::unique_lock<std::mutex>& lock) {
    if (dropped > 0)
        clsLog::AddLine(held, QStringLiteral("%1 lines dropped: the disk did not keep up").arg(dropped));
    dropped = 0;
    soon = false;
    if (held.isEmpty())
        return;
    QByteArray lines = std::exchange(held, QByteArray());
    const quint64 taking = taken = added;
    lock.unlock();
    files.Write(std::move(lines));
    lock.lock();
    done = taking;
}

void LogWriter::State::writeLoop(std::chrono::milliseconds writeAfter) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (held.isEmpty() && dropped == 0) {
            soon = false;
            if (ending) {
                ended = true;
                written.notify_all();
                return;
            }
            wake.wait(lock);
            continue;
        }
        if (!ending && !soon && held.size() < kWriteBytes &&
            wake.wait_until(lock, heldSince + writeAfter) == std::cv_status::no_timeout)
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

#pragma once
// The traffic log: lines are stamped and held in memory, and appended to a file when the log is committed; a
// file that has grown to its limit is followed by a new one, and only the newest log files are kept. The
// server logs through a LogWriter, whose own thread does the file work, so no connection waits on the disk.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tn::server {

class clsLog {
public:
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    static constexpr int kKeepFiles = 20;

    clsLog() = default;
    ~clsLog() = default; // lines not committed are dropped
    clsLog(const clsLog&) = delete;
    clsLog& operator=(const clsLog&) = delete;

    // "[HH:mm:ss] " and the text, each CR LF written as "||"; held until Commit.
    void Add(const QString& text) { AddLine(pending_, text); }
    // Appends the lines held to the current file (a new one named after the local date and time when there is
    // none yet or it has gone). Errors drop the lines.
    void Commit();
    // Appends `lines` (added by AddLine) to the current file, as Commit does.
    void Write(QByteArray lines);
    static void AddLine(QByteArray& lines, const QString& text);

    // Ends with "/".
    QString OutputFolder() const { return folder_; }
    void setOutputFolder(const QString& folder);
    QString LogFile() const { return file_; }

    // Tests lower the file limits.
    void setFileLimits(qint64 maxFileBytes, int keepFiles) {
        maxFileBytes_ = maxFileBytes;
        keepFiles_ = keepFiles;
    }

private:
    QString newFileName();
    void removeOldFiles();

    QByteArray pending_;
    QString folder_;
    QString file_;
    qint64 fileBytes_ = 0;
    QString lastStamp_;
    int lastNumber_ = 0;
    qint64 maxFileBytes_ = kMaxFileBytes;
    int keepFiles_ = kKeepFiles;
};

// The server's log: lines are added to memory only, under a lock held for the append alone, and a thread of
// its own writes them (opening, appending, starting a new file, removing old ones) once kWriteBytes are held,
// a line has waited kWriteAfterMs, or it is asked to. What a stuck disk keeps from being written is held up
// to kMaxHeldBytes; lines beyond are dropped, and the next write says how many. Without its thread (not
// started, or the system gave none) it writes only when asked, in the caller.
class LogWriter {
public:
    static constexpr qint64 kWriteAfterMs = 30'000;
    static constexpr qsizetype kWriteBytes = 64 * 1024;
    static constexpr qsizetype kMaxHeldBytes = 4 * 1024 * 1024;

    explicit LogWriter(const QString& folder,
                       std::chrono::milliseconds writeAfter = std::chrono::milliseconds(kWriteAfterMs));
    // Writes what is held, then ends the thread.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Makes the thread; a server makes its page threads first, which it cannot do without.
    void start();
    void add(const QString& text);
    // Asks for what is held to be written now, without waiting for it.
    void writeSoon();
    // Waits until every line added before is written (or its write has failed).
    void drain();
    qsizetype heldBytes() const;

private:
    // The thread is asked to write what is held (without one, the caller writes it); with `wait`, until it has.
    void askForWrite(bool wait);
    void writeLoop();
    // Takes what is held, with the count of lines dropped, and writes it with the lock let go.
    void writeHeld(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    QByteArray held_;
    std::chrono::steady_clock::time_point heldSince_;
    qint64 dropped_ = 0;
    quint64 added_ = 0; // lines added, dropped ones too
    quint64 done_ = 0;  // of them, written (or failed)
    bool soon_ = false;
    bool ending_ = false;
    const std::chrono::milliseconds writeAfter_;
    clsLog files_; // the thread's alone, or the caller's without one
    std::thread thread_;
};

// Control characters of outside text made visible ("\x07"), so a request cannot forge log lines.
QString escapeControls(const QString& text);

} // namespace tn::server

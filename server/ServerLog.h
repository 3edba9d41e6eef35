#pragma once
// The traffic log: lines are stamped and held in memory, and appended to a file when the log is committed; a
// file that has grown to its limit is followed by a new one, and only the newest log files are kept. The
// server logs through a LogWriter, whose own thread does the file work, so no connection waits on the disk.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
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
    // finish() with the stop's wait (PageDispatcher::kStopWaitMs), unless finished before.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Makes the thread; a server makes its page threads first, which it cannot do without.
    void start();
    void add(const QString& text);
    // Asks for what is held to be written now, without waiting for it.
    void writeSoon();
    // Writes what is held and ends the thread, waiting for the disk `wait` at most: a write it holds longer is
    // left to the thread, which then ends with the process, and the lines not written are counted on standard
    // error. False when some were not written. Lines added later are dropped.
    bool finish(std::chrono::milliseconds wait);
    qsizetype heldBytes() const;

private:
    // What the thread works on; a thread left in a write keeps it.
    struct State;
    const std::shared_ptr<State> state_;
    const std::chrono::milliseconds writeAfter_;
    std::thread thread_;
    bool finished_ = false;
};

// Control characters of outside text made visible ("\x07"), so a request cannot forge log lines.
QString escapeControls(const QString& text);

} // namespace tn::server

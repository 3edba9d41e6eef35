#pragma once
// The traffic log: lines are stamped and held in memory, and appended to a file when the log is committed.
// Lines are never held longer than kCommitAfterMs or beyond kCommitBytes, however long a page keeps the
// server busy, so a killed server loses little; a file that has grown to its limit is followed by a new one,
// and only the newest log files are kept.
#include <QByteArray>
#include <QString>

#include <functional>

namespace tn::server {

class clsLog {
public:
    static constexpr qint64 kCommitAfterMs = 30'000;
    static constexpr qsizetype kCommitBytes = 256 * 1024;
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    static constexpr int kKeepFiles = 20;

    clsLog() = default;
    ~clsLog() = default; // lines not committed are dropped
    clsLog(const clsLog&) = delete;
    clsLog& operator=(const clsLog&) = delete;

    // "[HH:mm:ss] " and the text, each CR LF written as "||".
    void Add(const QString& text);
    // Appends the lines held to the current file (a new one named after the local date and time when there is
    // none yet or it has gone). Errors drop the lines.
    void Commit();
    // Commits when the oldest line held has waited kCommitAfterMs; the server asks every second, so time
    // spent in a page counts.
    void CommitIfDue();
    void Clear();
    void Reset(bool commitCurrentData = false);

    // Ends with "/".
    QString OutputFolder() const { return folder_; }
    void setOutputFolder(const QString& folder);
    QString LogFile() const { return file_; }

    // Bytes held since the last commit.
    qsizetype pendingBytes() const { return pending_.size(); }

    // Tests drive the clock (monotonic milliseconds) and lower the file limits.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    void setFileLimits(qint64 maxFileBytes, int keepFiles) {
        maxFileBytes_ = maxFileBytes;
        keepFiles_ = keepFiles;
    }

private:
    qint64 now() const;
    QString newFileName();
    void removeOldFiles();

    QByteArray pending_;
    QString folder_;
    QString file_;
    qint64 fileBytes_ = 0;
    QString lastStamp_;
    int lastNumber_ = 0;
    qint64 pendingSince_ = 0;
    std::function<qint64()> clock_;
    qint64 maxFileBytes_ = kMaxFileBytes;
    int keepFiles_ = kKeepFiles;
};

// Control characters of outside text made visible ("\x07"), so a request cannot forge log lines.
QString escapeControls(const QString& text);

} // namespace tn::server

#pragma once
// The traffic log: lines are stamped and held in memory, and appended to one file per program run when the
// log is committed.
#include <QByteArray>
#include <QString>

#include <functional>

namespace tn::server {

class clsLog {
public:
    clsLog() = default;
    ~clsLog() = default; // lines not committed are dropped
    clsLog(const clsLog&) = delete;
    clsLog& operator=(const clsLog&) = delete;

    // "[HH:mm:ss] " and the text, each CR LF written as "||".
    void Add(const QString& text);
    // Appends the lines held to the current file (a new one named after the local date and time when there is
    // none yet or it has gone). Errors drop the lines.
    void Commit();
    void Clear();
    void Reset(bool commitCurrentData = false);

    // Ends with "/".
    QString OutputFolder() const { return folder_; }
    void setOutputFolder(const QString& folder);
    QString LogFile() const { return file_; }

    // Bytes held since the last commit.
    qsizetype pendingBytes() const { return pending_.size(); }

private:
    QByteArray pending_;
    QString folder_;
    QString file_;
};

// Control characters of outside text made visible ("\x07"), so a request cannot forge log lines.
QString escapeControls(const QString& text);

} // namespace tn::server

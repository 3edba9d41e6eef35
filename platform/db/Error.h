#pragma once
// The one error type of the database layer: SQLite's result code and message, handed back as a value.
#include <QString>

namespace tn::db {

class Error {
public:
    Error() = default;
    Error(int code, QString message) : code_(code), message_(std::move(message)) {}

    bool ok() const { return code_ == 0; }
    bool isError() const { return code_ != 0; }
    // SQLite's extended result code; 0 when there is no error.
    int code() const { return code_; }
    const QString& message() const { return message_; }
    // "message (code N)", for reports and logs.
    QString text() const;

    // Another connection kept the lock past the busy time-out.
    bool isBusy() const;
    // Another program kept the database from being read: busy, or the write-ahead log's readers' locks held
    // past SQLite's own retries (its locking protocol error).
    bool isHeld() const;
    // A UNIQUE, NOT NULL or CHECK rule refused the change.
    bool isConstraint() const;
    // The file is damaged or is no database.
    bool isCorrupt() const;
    // The file or its folder is missing or not accessible.
    bool isCantOpen() const;

private:
    int code_ = 0;
    QString message_;
};

} // namespace tn::db

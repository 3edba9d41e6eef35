#pragma once
// The one error type of the LAME layer: the library's result code and what it means.
#include <QString>

namespace tn::lame {

class Error {
public:
    Error() = default;
    Error(int code, QString message) : code_(code), message_(std::move(message)) {}
    // From a negative LAME return value; ok for 0 and above.
    static Error fromResult(int result, const char* call);

    bool ok() const { return code_ == 0; }
    // LAME's negative code; 0 when there is no error.
    int code() const { return code_; }
    const QString& message() const { return message_; }

private:
    int code_ = 0;
    QString message_;
};

} // namespace tn::lame

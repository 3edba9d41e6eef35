#pragma once
// The one error type of the FFmpeg layer: FFmpeg's error code and its text, with the call that failed.
#include <QString>

namespace tn::av {

class Error {
public:
    Error() = default;
    Error(int code, QString message) : code_(code), message_(std::move(message)) {}
    // From an FFmpeg result: ok for 0 and above, otherwise the code with FFmpeg's text.
    static Error fromResult(int result, const char* call);

    bool ok() const { return code_ == 0; }
    int code() const { return code_; }
    // The work stopped because its cancel flag was set.
    bool interrupted() const;
    const QString& message() const { return message_; }

private:
    int code_ = 0;
    QString message_;
};

// Called by the layer before it opens anything.
void quietLibraryLog();

} // namespace tn::av

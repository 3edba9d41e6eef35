#pragma once
// The information service's reply: text lines ended by CR LF, the status in the line before the empty last
// element, data lines "[nnn]text" before a "[100]" status.
#include <QString>
#include <optional>

namespace tn::net {

struct InfoReply {
    enum Kind {
        Unreadable, // no status the service defines (also: no CR LF at all)
        Error,      // "ERR=" first line or a "[099]" status: `text` is the error
        Redirect,   // "[999]": `text` is the next address
        Success,    // "[100]": `result` is the text of the last data line with code 1, if any
    };
    Kind kind = Unreadable;
    QString text;
    std::optional<QString> result;
};

InfoReply parseInfoReply(const QString& reply);

} // namespace tn::net

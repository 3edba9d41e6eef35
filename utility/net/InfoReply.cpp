/*
 * Sorts a reply of the information service into Error, Redirect, Success or Unreadable. An "ERR="
 * first line decides before anything else; otherwise the status is the element just before the
 * final CR LF piece. Success also takes its result from the data lines above the status.
 */
#include "utility/net/InfoReply.h"

#include <QStringList>

namespace tn::net {

namespace {

// The code of a data line "[nnn]..." or -1.
int dataCode(const QString& line) {
    // "[001]abc" gives 1, while "[1a2]x" and "[01]" give -1.
    if (line.size() < 5 || line[0] != QLatin1Char('[') || line[4] != QLatin1Char(']'))
        return -1;
    int code = 0;
    for (int i = 1; i <= 3; ++i) {
        // isDigit also accepts non-ASCII digits; the bound of 127 keeps only '0' to '9'.
        if (!line[i].isDigit() || line[i].unicode() > 127)
            return -1;
        code = code * 10 + (line[i].unicode() - '0');
    }
    return code;
}

} // namespace

InfoReply parseInfoReply(const QString& reply) {
    InfoReply out;
    const QStringList lines = reply.split(QStringLiteral("\r\n"));
    if (lines.first().startsWith(QLatin1String("ERR="))) {
        out.kind = InfoReply::Error;
        out.text = lines.first().mid(4);
        return out;
    }
    if (lines.size() < 2)
        return out;
    // "[001]x\r\n[100]\r\n" splits into three elements, the last one empty, so the status sits at
    // index 1.
    const qsizetype statusAt = lines.size() - 2;
    const QString& status = lines[statusAt];
    if (status.startsWith(QLatin1String("[999]"))) {
        out.kind = InfoReply::Redirect;
        out.text = status.mid(5).trimmed();
    } else if (status.startsWith(QLatin1String("[099]"))) {
        out.kind = InfoReply::Error;
        out.text = status.mid(5);
    } else if (status.startsWith(QLatin1String("[100]"))) {
        out.kind = InfoReply::Success;
        for (qsizetype i = 0; i < statusAt; ++i) {
            // Codes 200 to 299 are the service's notes to other clients; nothing here acts on them.
            if (dataCode(lines[i]) == 1)
                out.result = lines[i].mid(5);
        }
    }
    return out;
}

} // namespace tn::net

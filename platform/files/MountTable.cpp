/*
 * Reads this process's mount table and pulls out the fifth field of each line, the mount point,
 * turning the kernel's octal escapes back into bytes. mountPointsIn works on any mountinfo text
 * given to it. currentMountPoints reads /proc/self/mountinfo, feeds it to mountPointsIn, and
 * strips trailing slashes so each point can be compared as bytes with a path.
 */
#include "platform/files/MountTable.h"

#include <QFile>

namespace tn::files {

namespace {

// The kernel writes blank, tab, newline and backslash of a path as a backslash and three octal digits.
QByteArray unescaped(QByteArrayView field) {
    QByteArray out;
    out.reserve(field.size());
    const auto octal = [](char d) { return d >= '0' && d <= '7'; };
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // A backslash without three octal digits after it, or too near the end of the field, is
        // kept as it stands.
        if (c == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            // Example: "a\040b" gives "a b", because (0<<6)|(4<<3)|0 is 32, a blank.
            out += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

QList<QByteArray> mountPointsIn(QByteArrayView mountinfo) {
    QList<QByteArray> out;
    qsizetype start = 0;
    while (start < mountinfo.size()) {
        qsizetype end = mountinfo.indexOf('\n', start);
        if (end < 0)
            end = mountinfo.size();
        const QByteArrayView line = mountinfo.sliced(start, end - start);
        // The next line starts after the newline. A last line with no newline still ends at the
        // size of the text, so it is read too.
        start = end + 1;
        // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS ...": fields are separated by single blanks, and
        // blanks inside a field are escaped.
        qsizetype at = 0;
        int field = 0;
        // Passes over four blanks to reach the fifth field.
        while (field < 4 && at < line.size()) {
            const qsizetype blank = line.indexOf(' ', at);
            if (blank < 0) {
                at = line.size();
                break;
            }
            at = blank + 1;
            ++field;
        }
        // A line with fewer than four blanks, or one that ends right after the fourth, gives no
        // mount point.
        if (field < 4 || at >= line.size())
            continue;
        qsizetype stop = line.indexOf(' ', at);
        if (stop < 0)
            stop = line.size();
        if (stop > at)
            out << unescaped(line.sliced(at, stop - at));
    }
    return out;
}

std::optional<QSet<QByteArray>> currentMountPoints() {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = table.readAll();
    // Empty text is treated as a table that could not be read.
    if (text.isEmpty())
        return std::nullopt;
    QSet<QByteArray> out;
    for (QByteArray path : mountPointsIn(text)) {
        // "/mnt/a/" becomes "/mnt/a". The root "/" keeps its slash because the loop stops at size
        // 1.
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        out.insert(path);
    }
    return out;
}

} // namespace tn::files

/*
 * Reports facts about the running system: kernel release numbers from uname, a distribution name
 * from os-release, and fixed platform and system ids. current() computes the host facts once, in a
 * function-local static, but a value set through setOverride is returned instead while one is
 * present. One mutex guards the override in both functions. parseOsRelease turns os-release text
 * into a key/value map.
 */
#include "platform/osinfo/OsInfo.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <sys/utsname.h>

namespace tn::osinfo {

namespace {

QMutex overrideMutex;
std::optional<Facts> overridden;

// "6.1.0-18-amd64" gives 6, 1, 0.
void parseRelease(const QString& release, Facts& f) {
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto m = re.match(release);
    if (!m.hasMatch())
        return;
    f.major = m.captured(1).toInt();
    // Optional groups that did not match capture empty strings, which toInt turns into 0, so "5"
    // gives 5, 0, 0.
    f.minor = m.captured(2).toInt();
    f.build = m.captured(3).toInt();
}

QString distributionName() {
    // A file that cannot be opened, or has no non-empty PRETTY_NAME or NAME, moves on to the next
    // path; PRETTY_NAME is preferred, and "Linux" is the last resort.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Reads at most 64 KiB of the file.
        const auto fields = parseOsRelease(file.read(64 * 1024));
        for (const char* k : {"PRETTY_NAME", "NAME"})
            if (!fields.value(QString::fromLatin1(k)).isEmpty())
                return fields.value(QString::fromLatin1(k));
    }
    return QStringLiteral("Linux");
}

Facts host() {
    Facts f;
    f.platformId = WindowsNT;
    utsname u{};
    if (::uname(&u) == 0)
        parseRelease(QString::fromUtf8(u.release), f);
    f.systemId = QStringLiteral("LINUX");
    f.systemName = distributionName();
    return f;
}

} // namespace

Facts current() {
    {
        QMutexLocker lock(&overrideMutex);
        if (overridden)
            return *overridden;
    }
    // The host is queried once per process; the override is checked again on every call.
    static const Facts facts = host();
    return facts;
}

void setOverride(const std::optional<Facts>& facts) {
    QMutexLocker lock(&overrideMutex);
    overridden = facts;
}

QMap<QString, QString> parseOsRelease(const QByteArray& text) {
    QMap<QString, QString> out;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines without '=' and lines with an empty key.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        QString value = line.mid(eq + 1);
        // Quotes are stripped only when the same quote opens and closes the value. Inside double
        // quotes a backslash makes the next character literal, so "a\"b" gives a"b. Single-quoted
        // text is kept as written. A repeated key keeps its last value.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front()) {
            const QChar quote = value.front();
            value = value.mid(1, value.size() - 2);
            if (quote == u'"') {
                QString plain;
                plain.reserve(value.size());
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value[i] == u'\\' && i + 1 < value.size())
                        ++i;
                    plain += value[i];
                }
                value = plain;
            }
        }
        out.insert(key, value);
    }
    return out;
}

} // namespace tn::osinfo

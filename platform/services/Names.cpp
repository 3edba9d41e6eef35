/*
 * Normalizes service names into file-name slugs, checks names before use, and escapes words for
 * systemd unit lines and desktop entry values. The three quoting functions share one
 * character-substitution helper, each with its own table.
 */
#include "platform/services/Names.h"

#include "platform/services/Services.h"

#include <QCryptographicHash>

namespace tn::services {

// Keeps ASCII letters and digits in lower case and turns other runs into one hyphen; for example
// "My Service" gives "my-service", and "Café" gives "caf" plus "-" and a 10-character digest.
QString serviceSlug(const QString& name) {
    QString slug;
    bool plain = true;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            slug += c;
        else if (u >= 'A' && u <= 'Z')
            slug += QChar(u + ('a' - 'A'));
        else {
            if (u != ' ' && u != '-' && u != '_')
                plain = false;
            // A hyphen is added only after a kept character, and never twice in a row, so leading
            // and repeated separators vanish.
            if (!slug.isEmpty() && !slug.endsWith(u'-'))
                slug += u'-';
        }
    }
    while (slug.endsWith(u'-'))
        slug.chop(1);
    // Names with other characters get a short digest, so two of them never share a file.
    if (!plain || slug.isEmpty()) {
        // The digest covers the case-folded name, so names that differ only in letter case get the
        // same slug.
        const QByteArray digest =
            QCryptographicHash::hash(name.toCaseFolded().toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(10);
        slug += (slug.isEmpty() ? QString() : QStringLiteral("-")) + QString::fromLatin1(digest);
    }
    return slug;
}

// The 200 limit counts UTF-16 code units, not characters.
bool isUsableName(const QString& name) {
    if (name.trimmed().isEmpty() || name.size() > 200)
        return false;
    for (const QChar c : name)
        if (c == u'\\' || c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

namespace {

struct Escape {
    char16_t c;
    const char* with;
};

// The text with each listed character replaced by its escape.
QString escaped(const QString& text, std::initializer_list<Escape> escapes) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const Escape* hit = nullptr;
        // There is no early break, so if a character were listed twice the last entry would win.
        for (const Escape& e : escapes)
            if (c.unicode() == e.c)
                hit = &e;
        if (hit)
            out += QLatin1String(hit->with);
        else
            out += c;
    }
    return out;
}

} // namespace

QString unitQuote(const QString& word) {
    // Doubling "%" and "$" makes systemd read them literally.
    return u'"' + escaped(word, {{u'\\', "\\\\"}, {u'"', "\\\""}, {u'%', "%%"}, {u'$', "$$"}}) + u'"';
}

QString desktopExecQuote(const QString& word) {
    // Quoting of the desktop entry Exec key, then the escaping of its string value.
    const QString quoted =
        u'"' + escaped(word, {{u'"', "\\\""}, {u'`', "\\`"}, {u'$', "\\$"}, {u'\\', "\\\\"}, {u'%', "%%"}}) +
        u'"';
    // A backslash in the word becomes two here, then four in the file.
    return desktopValue(quoted);
}

QString desktopValue(const QString& text) {
    return escaped(text, {{u'\\', "\\\\"}, {u'\n', "\\n"}, {u'\t', "\\t"}, {u'\r', "\\r"}});
}

bool hasLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace tn::services

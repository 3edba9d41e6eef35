#include "Names.h"

#include "Services.h"

#include <QCryptographicHash>

namespace tn::services {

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
            if (!slug.isEmpty() && !slug.endsWith(u'-'))
                slug += u'-';
        }
    }
    while (slug.endsWith(u'-'))
        slug.chop(1);
    // Names with other characters get a short digest, so two of them never share a file.
    if (!plain || slug.isEmpty()) {
        const QByteArray digest =
            QCryptographicHash::hash(name.toCaseFolded().toUtf8(), QCryptographicHash::Sha256)
                .toHex()
                .left(10);
        slug += (slug.isEmpty() ? QString() : QStringLiteral("-")) + QString::fromLatin1(digest);
    }
    return slug;
}

bool isUsableName(const QString& name) {
    if (name.trimmed().isEmpty() || name.size() > 200)
        return false;
    for (const QChar c : name)
        if (c == u'\\' || c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

QString unitQuote(const QString& word) {
    QString out = QStringLiteral("\"");
    for (const QChar c : word) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '%':
            out += QStringLiteral("%%");
            break;
        case '$':
            out += QStringLiteral("$$");
            break;
        default:
            out += c;
        }
    }
    return out + u'"';
}

QString desktopExecQuote(const QString& word) {
    // Quoting of the desktop entry Exec key, then the escaping of its string value.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return desktopValue(quoted);
}

QString desktopValue(const QString& text) {
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool hasLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace tn::services

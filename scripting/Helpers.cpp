#include "scripting/Helpers.h"

#include "platform/db/Database.h"
#include "platform/vbrt/VbRuntime.h"

#include <QHostAddress>

namespace tn::scripting {

QString LikeEscape(const QString& text) {
    return db::escapeLike(text);
}

QStringList PatternWords(const QString& text, int minLength) {
    QString t = text.trimmed();
    while (t.contains(QLatin1String("  ")))
        t.replace(QLatin1String("  "), QLatin1String(" "));
    if (t.size() < minLength)
        return {};
    if (!t.contains(u' '))
        return {t};
    QStringList words;
    for (const QString& word : t.split(u' '))
        if (word.size() >= minLength)
            words << word;
    return words;
}

QString LikePattern(const QString& text, int minLength) {
    const QStringList words = PatternWords(text, minLength);
    if (words.isEmpty())
        return {};
    QString pattern = QStringLiteral("%");
    for (const QString& word : words)
        pattern += LikeEscape(word) + u'%';
    return pattern;
}

QString DurationText(double seconds) {
    if (!(seconds > 0))
        seconds = 0;
    const int64_t whole = vb::roundToInt64(seconds) % 86400;
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

namespace {

bool isLocalV4(quint32 a) {
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

// Strict dotted quad: four decimal parts of 0 to 255, no signs, blanks or leading zeros.
std::optional<quint32> parseDottedQuad(QStringView text) {
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (QStringView p : parts) {
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p.startsWith(u'0')))
            return std::nullopt;
        int n = 0;
        for (QChar c : p) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            n = n * 10 + (c.unicode() - u'0');
        }
        if (n > 255)
            return std::nullopt;
        value = (value << 8) | static_cast<quint32>(n);
    }
    return value;
}

} // namespace

bool isLocalAddress(const QString& address) {
    if (address.isEmpty() || address.size() > 64)
        return false;
    if (!address.contains(u':')) {
        const auto v4 = parseDottedQuad(address);
        return v4 && isLocalV4(*v4);
    }
    // IPv6 (no zone, no brackets); QHostAddress also reads the mapped "::ffff:a.b.c.d" form.
    if (address.contains(u'%') || address.contains(u'[') || address.contains(u' '))
        return false;
    QHostAddress host;
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR b = host.toIPv6Address();
    bool mapped = true;
    for (int i = 0; i < 10; ++i)
        mapped = mapped && b[i] == 0;
    if (mapped && b[10] == 0xff && b[11] == 0xff)
        return isLocalV4((quint32(b[12]) << 24) | (quint32(b[13]) << 16) | (quint32(b[14]) << 8) | b[15]);
    bool loopback = b[15] == 1;
    for (int i = 0; i < 15; ++i)
        loopback = loopback && b[i] == 0;
    return loopback || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

std::optional<QString> ClosestMatch(const QString& word, const QStringList& candidates) {
    if (candidates.isEmpty())
        return std::nullopt;
    if (candidates.size() == 1)
        return candidates.first();
    const QString w = word.trimmed().toUpper();
    const qsizetype n = w.size();
    std::vector<qsizetype> prefix, gap;
    qsizetype best = 0;
    for (const QString& candidate : candidates) {
        QString c = candidate.trimmed().toUpper();
        gap.push_back(std::abs(n - c.size()));
        if (c.size() < n)
            c = c.leftJustified(n, u' ');
        qsizetype p = 0;
        while (p < n && c[p] == w[p])
            ++p;
        prefix.push_back(p);
        best = std::max(best, p);
    }
    if (best == 0)
        return candidates.first();
    qsizetype top = 0;
    std::vector<qsizetype> score(candidates.size(), 0);
    for (size_t i = 0; i < score.size(); ++i) {
        if (prefix[i] == best)
            score[i] = prefix[i] - gap[i];
        top = std::max(top, score[i]);
    }
    for (size_t i = 0; i < score.size(); ++i)
        if (score[i] == top)
            return candidates[static_cast<qsizetype>(i)];
    return std::nullopt;
}

} // namespace tn::scripting

/*
 * Text helpers for the scripting engine: LIKE escaping through the database layer, splitting a
 * search text into words and joining them into a LIKE pattern, an HH:mm:ss clock text, and a
 * picker of the nearest candidate word.
 */
#include "scripting/Helpers.h"

#include "platform/db/Database.h"
#include "platform/vbrt/VbRuntime.h"

namespace tn::scripting {

QString LikeEscape(const QString& text) {
    return db::escapeLike(text);
}

QStringList PatternWords(const QString& text, int minLength) {
    QString t = text.trimmed();
    // Each pass halves runs of spaces, so "abbey   road" becomes "abbey road" after two passes;
    // only spaces are merged, not tabs.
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
    // The negated test also sends NaN to 0.
    if (!(seconds > 0))
        seconds = 0;
    // 90061.6 seconds rounds to 90062, and 90062 % 86400 = 3662 gives "01:01:02".
    const int64_t whole = vb::roundToInt64(seconds) % 86400;
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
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
    // When no candidate shares even a first letter, the first candidate is taken.
    if (best == 0)
        return candidates.first();
    // Candidates without the longest beginning keep score 0, so they win only when every best
    // score is below 0. Example: "rock" against "Rocky", "Rack", "Rock and Roll" gives prefixes 4,
    // 1, 4 and gaps 1, 0, 9, so scores 3, 0, -5 pick "Rocky".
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

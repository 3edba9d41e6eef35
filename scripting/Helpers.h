#pragma once
// The engine's small helpers: LIKE escaping, duration texts, the local-address rule, the search pattern and
// the closest-word picker.
#include <QString>
#include <QStringList>
#include <optional>

namespace tn::scripting {

// Makes every character of `text` literal inside a LIKE pattern written with ESCAPE '\'.
QString LikeEscape(const QString& text);

// The words a search pattern is made of: the text with runs of blanks made single, as one word when it has
// no blank, else its words of at least `minLength` characters; none when the text is shorter than that.
QStringList PatternWords(const QString& text, int minLength);

// A LIKE pattern (for ESCAPE '\') that matches a field holding the words of `text` in their order:
// "abbey road" gives "%abbey%road%". Words shorter than `minLength` are dropped; empty when nothing is left.
QString LikePattern(const QString& text, int minLength);

// "HH:mm:ss" of a number of seconds, rounded half to even; negative counts as 0 and the hours wrap at 24.
QString DurationText(double seconds);

// The candidate closest to `word`: longest common beginning (without case, trimmed), then the smallest
// difference in length, then the earlier one. Nothing when every candidate sharing the longest beginning
// differs in length by more than that beginning.
std::optional<QString> ClosestMatch(const QString& word, const QStringList& candidates);

} // namespace tn::scripting

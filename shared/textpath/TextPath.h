#pragma once
// Path and display-text helpers shared by the library, the engine, the desktop, the server and the utility.
#include <QString>
#include <QVariant>

namespace tn::textpath {

// True when anything exists at the path (file or folder), or the file has a length above 0.
bool FileOrFolderExists(const QVariant& path);
// Trims, collapses doubled "/" in one left-to-right pass, and adds or drops one trailing "/".
QString NormalizePath(const QVariant& path, bool addTrailingSeparator);
// "512 bytes", "1.5 KB", "1.05 MB" in the user's number format; the octet flag gives "octets" and "Ko".
QString SizeText(qint64 bytes, bool octets = false);
// "128 Kbps"
QString FormatBitrate(const QVariant& bitsPerSecond);
// "44.10 KHz"
QString FormatFrequency(double hertz);
// "HH:mm:ss"; hours go past 24.
QString FormatDuration(double seconds);
// Doubles the apostrophe, for a text that must stand inside an apostrophe-quoted literal.
QString SqlQuote(const QString& text);
// The canonical path of an existing path; "" otherwise.
QString ShortPath(const QString& path);
// The text before the first NUL character.
QString CutAtNul(const QString& text);

} // namespace tn::textpath

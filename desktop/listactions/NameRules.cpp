/*
 * Turns tag values into file names. Each tag value is stripped of separators and control
 * characters, and the pattern is expanded in a single left-to-right pass. The result is checked
 * before and after the old extension is appended, and any rejected name comes back empty.
 * PatternTrack pads track numbers for the pattern's track code.
 */
#include "desktop/listactions/NameRules.h"

#include "audio/id3/ID3InfoClass.h"
#include "medialib/root/LibraryItem.h"

namespace tn::desktop {

QString SafeNamePart(const QString& value) {
    QString out = value;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        // Both separators, C0 controls, DEL and the 0x80–0x9F range become "_". Every other
        // character passes through, so the length never changes.
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            c = u'_';
    }
    return out;
}

bool AcceptableFileName(const QString& name) {
    if (name.trimmed().isEmpty() || name == u"." || name == u"..")
        return false;
    return !name.contains(u'/') && !name.contains(QChar(0));
}

QString PatternTrack(const QString& track) {
    bool ok = false;
    const qint64 n = audio::trackNumberText(track).toLongLong(&ok);
    if (!ok)
        return track;
    // The sign stays in front of the padding: "-3" gives "-03", and "123" stays "123". A text that
    // is not a whole number is returned unchanged.
    return n < 0 ? u'-' + QStringLiteral("%1").arg(-n, 2, 10, QChar(u'0')) : QStringLiteral("%1").arg(n, 2, 10, QChar(u'0'));
}

QString PatternFileName(const QString& pattern, const medialib::NF_AUDIOITEM& item) {
    QString name;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A trailing "%", or "%" before any other letter, is copied literally; for example, "%x"
        // stays "%x".
        if (c == u'%' && i + 1 < pattern.size()) {
            QString value;
            bool tag = true;
            switch (pattern[i + 1].toUpper().unicode()) {
            case u'N': value = PatternTrack(item.Id3_.Track); break;
            case u'T': value = item.Id3_.Title; break;
            case u'A': value = item.Id3_.Artist; break;
            case u'B': value = item.Id3_.Album; break;
            case u'Y': value = item.Id3_.Year; break;
            default: tag = false;
            }
            if (tag) {
                name += SafeNamePart(value);
                // Skips the code letter, so a substituted value is never scanned again.
                ++i;
                continue;
            }
        }
        name += c;
    }
    // A name of nothing but its extension (or of dots) names no file of the user's.
    if (!AcceptableFileName(name))
        return {};
    const QString& path = item.File_.Path;
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot counts only if it comes after the last "/", so "/a.b/song" has no extension while
    // "/a/x.mp3" gives ".mp3".
    const QString ext = dot >= 0 && dot > path.lastIndexOf(u'/') ? path.mid(dot) : QString();
    // For example, pattern "%T" with title "Song" and path "x.mp3" gives "Song.mp3", while a
    // result already ending in ".MP3" is left as it is.
    if (!ext.isEmpty() && !name.endsWith(ext, Qt::CaseInsensitive))
        name += ext;
    return AcceptableFileName(name) ? name : QString();
}

} // namespace tn::desktop

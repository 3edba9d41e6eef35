/*
 * Turns disc texts and a user pattern into file and folder names for a rip. RipNamePart cleans
 * each disc text, RipFileName and RipSubfolder assemble names from cleaned parts, and StaysInside
 * checks a finished name against the target folder.
 */
#include "desktop/cdrip/RipNames.h"

#include <QDir>
#include <QFileInfo>

namespace tn::desktop {

QString RipNamePart(const QString& discText) {
    QString out;
    out.reserve(discText.size());
    for (const QChar c : discText) {
        if (c == u'/' || c == u'\\')
            out += u'-';
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7f && c.category() != QChar::Other_Control)
            out += c;
    }
    const QString trimmed = out.trimmed();
    // The test looks at the trimmed text but the untrimmed one is returned, so " .. " becomes "_"
    // while " a " keeps its spaces.
    if (trimmed == u"." || trimmed == u"..")
        return QStringLiteral("_");
    return out;
}

QString RipPattern(const QString& pattern) {
    QString p = pattern;
    // Only these five letters are raised, so "%x" and "%%" pass unchanged.
    for (const char c : {'n', 't', 'a', 'b', 'y'})
        p.replace(QStringLiteral("%") + QLatin1Char(c), QStringLiteral("%") + QChar(QLatin1Char(c)).toUpper());
    return p;
}

QString RipFileName(const QString& pattern, qint32 track, const QString& title, const QString& artist,
                    const QString& album, const QString& year, const QString& extension) {
    QString name;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar next = i + 1 < pattern.size() ? pattern[i + 1] : QChar();
        if (pattern[i] == u'%') {
            QString value;
            bool known = true;
            switch (next.unicode()) {
            // Track 3 gives "03"; 123 keeps all three digits.
            case u'N': value = QStringLiteral("%1").arg(track, 2, 10, QLatin1Char('0')); break;
            case u'T': value = RipNamePart(title); break;
            case u'A': value = RipNamePart(artist); break;
            case u'B': value = RipNamePart(album); break;
            case u'Y': value = RipNamePart(year); break;
            default: known = false;
            }
            // An unknown placeholder falls through and its "%" is copied alone; the letter after
            // it is copied on the next pass.
            if (known) {
                name += value;
                // Skips the placeholder letter; the inserted value is never scanned again, so a
                // title "%A" stays literal.
                ++i;
                continue;
            }
        }
        name += pattern[i];
    }
    // Compares the last four characters in lower case, so an existing ".MP3" is kept only when
    // extension is given lower case and four characters long.
    if (name.right(4).toLower() != extension)
        name += extension;
    return name;
}

QString RipSubfolder(const QString& artist, const QString& album) {
    const QString a = artist.trimmed(), b = album.trimmed();
    QString sub;
    if (!a.isEmpty())
        sub = b.isEmpty() ? a : a + QStringLiteral(" - ") + b;
    else
        sub = b;
    return sub.isEmpty() ? QString() : RipNamePart(sub);
}

bool StaysInside(const QString& folder, const QString& name) {
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        return false;
    const QString base = QDir::cleanPath(folder);
    // path() is the parent of the cleaned result; it equals the cleaned folder only when name is
    // one entry directly inside it.
    return QFileInfo(QDir::cleanPath(base + u'/' + name)).path() == base;
}

} // namespace tn::desktop

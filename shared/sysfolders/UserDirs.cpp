/*
 * Reads the user-dirs text line by line and keeps only lines shaped XDG_<KEY>_DIR="value". Each
 * kept value is unquoted, has its backslash escapes undone and a leading $HOME expanded, and is
 * then cleaned into a path. A later line with the same key replaces an earlier one in the map.
 */
#include "shared/sysfolders/UserDirs.h"

#include <QDir>

namespace tn::shared {

QMap<QString, QString> parseUserDirs(const QByteArray& text, const QString& home) {
    QMap<QString, QString> out;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(QLatin1String("XDG_")))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // Nine is the shortest name that still has a key: "XDG_" plus one character plus "_DIR".
        if (eq < 9 || !line.left(eq).endsWith(QLatin1String("_DIR")))
            continue;
        const QString key = line.mid(4, eq - 4 - 4);
        QString value = line.mid(eq + 1);
        if (value.size() < 2 || !value.startsWith(u'"') || !value.endsWith(u'"'))
            continue;
        value = value.mid(1, value.size() - 2);
        QString plain;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] == u'\\' && i + 1 < value.size())
                ++i;
            plain += value[i];
        }
        QString path;
        // "$HOMEBOY/x" fails the check on the character after "$HOME", so it is skipped just like
        // a relative path.
        if (plain.startsWith(QLatin1String("$HOME")) && (plain.size() == 5 || plain[5] == u'/'))
            path = home + plain.mid(5);
        else if (plain.startsWith(u'/'))
            path = plain;
        else
            continue;
        path = QDir::cleanPath(path);
        if (key.isEmpty())
            continue;
        // The home folder itself switches the folder off.
        out.insert(key, path == QDir::cleanPath(home) ? QString() : path);
    }
    return out;
}

} // namespace tn::shared

/*
 * File helpers of the audio framework built on the platform files layer: an existence test, random
 * names for temporary files, path normalising, and text writes that replace the whole file.
 */
#include "audio/fileops/FileOps.h"

#include "platform/files/Files.h"

namespace tn::audio {

bool IsExistingFile(const QString& path) { return files::exists(path) || files::fileSize(path) >= 1; }

QString RandomFileName(bool digitsOnly, const QString& extension, qint16 length, bool noSpecialChars) {
    // Any length below 1, such as 0 or -3, gives 8.
    const int n = length < 1 ? 8 : length;
    QString alphabet = QStringLiteral("0123456789");
    // The alphabet has 10 digits, 36 characters with the letters, and 41 with the five special
    // characters.
    if (!digitsOnly) {
        alphabet += QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        if (!noSpecialChars)
            alphabet += QStringLiteral("$#-_~");
    }
    QString name = files::randomText(alphabet, n);
    if (!extension.isEmpty()) {
        if (!extension.startsWith(u'.'))
            name += u'.';
        name += extension;
    }
    return name;
}

QString CleanPath(const QString& path, bool trailingSeparator) {
    QString p = path.trimmed();
    // Blank input returns "" even when a trailing separator is wanted. The replace below repeats
    // because one pass turns "///" into "//".
    if (p.isEmpty())
        return p;
    // A leading "//" has no meaning of its own on POSIX, so it collapses like any other run.
    while (p.contains(QLatin1String("//")))
        p.replace(QLatin1String("//"), QLatin1String("/"));
    // A lone "/" becomes "" when no trailing separator is wanted.
    if (p.endsWith(u'/') && !trailingSeparator)
        p.chop(1);
    else if (!p.endsWith(u'/') && trailingSeparator)
        p += u'/';
    return p;
}

bool WriteTextFile(const QString& path, const QString& contents) {
    const QByteArray bytes = contents.toUtf8();
    if (!files::replaceFile(path, bytes))
        return false;
    // Success also needs the file size to match the UTF-8 byte count.
    return files::fileSize(path) == bytes.size();
}

} // namespace tn::audio

#pragma once
// The name=value lines the audio facts tool prints for one file.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tn::audio {

// Every stream fact and tag field the readers find in the file, one "name=value" line each, chosen by the
// file's extension (.mp3, .wma, .wav); a single "error=..." line for anything else, and for a .wav or .wma
// file its reader cannot make out.
QStringList describeFile(const QString& path);

// Why the file cannot be described (missing, a folder, not a regular file, unreadable, not an .mp3, .wma or
// .wav name), or "" when it can.
QString fileProblem(const QString& path);

// `text` on one line, read back without doubt: a backslash is doubled; a newline, return and tab are \n, \r
// and \t, any other control or line-breaking character \uXXXX; a byte of a name that is not UTF-8 (held as
// filenames::decodeName holds it) is \xXX. So no name or tag can make a line of its own.
QString escaped(QStringView text);

} // namespace tn::audio

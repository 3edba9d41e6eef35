#pragma once
// File helpers of the audio framework: the loaders' existence test and the encoder's temporary-file helpers.
#include <QString>

namespace tn::audio {

// True when anything exists at the path (a folder counts), or the file has a length of at least 1.
bool IsExistingFile(const QString& path);
// `length` random characters (8 when below 1) from 0-9 and A-Z, plus "$#-_~" unless `noSpecialChars`;
// decimal digits only with `digitsOnly`; then "." and the extension when one is given.
QString RandomFileName(bool digitsOnly, const QString& extension, qint16 length, bool noSpecialChars);
// Trims, collapses every run of "/" to one, and adds or drops the trailing "/".
QString CleanPath(const QString& path, bool trailingSeparator);
// Writes the contents as UTF-8 through a temporary file renamed over the target; True when the file then holds
// exactly those bytes.
bool WriteTextFile(const QString& path, const QString& contents);

} // namespace tn::audio

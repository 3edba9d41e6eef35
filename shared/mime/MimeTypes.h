#pragma once
// The one table of media types by file extension, shared by the web server's answers and the scripting
// engine's content-type lookup, and the rule of which extensions the web server answers at all.
#include <QString>
#include <QStringView>

namespace tn::mime {

// The extension of a path: the text from its last "." on, lower-cased, dot included (".mp3" for
// "Song.MP3"); empty when the path holds no ".". A last "." inside a folder name gives a text that is no
// extension, and so no table key.
QString extensionOf(QStringView path);

// The media type of an extension as extensionOf gives it (lower case, with its dot); empty when the table
// has no such key. Exact match only.
QString typeOfExtension(QStringView extension);

// The web server's lookup: the type for the path's extension, or `defaultType` when it has none in the table.
QString typeOf(QStringView path, const QString& defaultType);

// The scripting engine's lookup: the same table without ".wma" (a WMA file reads as a download there, as
// pages have always seen it); unknown extensions give "application/octet-stream".
QString scriptTypeOf(QStringView fileName);

// True when the web server answers files of this path's extension (21 extensions, whole extensions only,
// any letter case).
bool isServableExtension(QStringView path);

// The table's keys in their order (".tns", ".gif", ...), for whoever must list them.
int tableSize();
QString keyAt(int index);

} // namespace tn::mime

#pragma once
// File names as the system keeps them, bytes, held in a QString without loss. Valid UTF-8 becomes its text;
// each byte that is not part of valid UTF-8 (a Latin-1 name copied from an old disk) becomes the lone low
// surrogate U+DC80 + (byte - 0x80), which turns back into that byte. So a name read from a folder names the
// same file when it is opened, stored in the library, read back and opened by another program.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tn::filenames {

QString decodeName(QByteArrayView bytes);
QByteArray encodeName(QStringView name);

} // namespace tn::filenames

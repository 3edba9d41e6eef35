#pragma once
// Small pieces every scripting object uses: argument checks, database errors as script errors, bytes as a
// script array.
#include "platform/db/Error.h"
#include "platform/db/Statement.h"
#include "vbscript/Value.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tn::scripting {

// Raises error 450 for more than `most` arguments and error 449 when one of the first `required` is missing.
void checkArgs(const vbs::Args& a, int required, int most);

// Whether SQLite failed for want of the process's memory (not a statement stopped by its own memory bound).
bool isShortage(const db::Error& e, const db::Statement* st = nullptr);
// Whether a saved statement failed by its own fault, not the library's: it names what is not there, is
// refused, or fails on the values it makes.
bool isStatementFault(const db::Error& e);
// A database failure raised to the page; one for want of memory is the process's shortage (std::bad_alloc),
// which fails the page as any other.
[[noreturn]] void raiseDatabase(const db::Error& e, const db::Statement* st = nullptr);

// Bytes as a script array of Byte values, index from 0 (an array with no elements for no bytes).
vbs::Value byteArrayValue(const QByteArray& bytes);

// Opens a library file for reading by its own bytes, so a name that is not valid UTF-8 opens too.
bool openForReading(QFile& file, const QString& path);

} // namespace tn::scripting

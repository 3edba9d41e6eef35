/*
 * Holds small helpers for scripting objects: opening a file through a descriptor, checking script
 * argument counts, turning SQLite failures into script errors or std::bad_alloc, and building a
 * script array of Byte values.
 */
#include "scripting/Support.h"

#include "platform/files/FileDescriptor.h"
#include "scripting/Data.h"
#include "vbscript/Errors.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <new>

namespace tn::scripting {

bool openForReading(QFile& file, const QString& path) {
    files::FileDescriptor fd = files::openFile(path, O_RDONLY | O_NOCTTY);
    if (!fd.valid() || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return false;
    // QFile now owns the descriptor (AutoCloseHandle), so fd gives it up instead of closing it a
    // second time.
    fd.release();
    return true;
}

void checkArgs(const vbs::Args& a, int required, int most) {
    if (a.size() > most)
        vbs::raise(vbs::err::WrongArgCount);
    for (int i = 0; i < required; ++i)
        if (!a.has(i))
            vbs::raise(vbs::err::ArgNotOptional);
}

bool isShortage(const db::Error& e, const db::Statement* st) {
    // SQLite extended codes keep the primary code in the low byte.
    return (e.code() & 0xff) == SQLITE_NOMEM && !(st && st->stopped() == db::Statement::Stop::Memory);
}

bool isStatementFault(const db::Error& e) {
    switch (e.code() & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_AUTH:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
        return true;
    default:
        return false;
    }
}

void raiseDatabase(const db::Error& e, const db::Statement* st) {
    if (isShortage(e, st))
        throw std::bad_alloc();
    vbs::raise(kDatabaseError, e.message().isEmpty() ? QStringLiteral("Database error") : e.message());
}

vbs::Value byteArrayValue(const QByteArray& bytes) {
    // The bound is the last index, so 3 bytes give bound 2, and no bytes give -1, an empty array.
    auto* a = new vbs::ArrayData({static_cast<int64_t>(bytes.size()) - 1});
    vbs::Value result = vbs::Value::array(a);
    auto& data = a->data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        data[static_cast<size_t>(i)] = vbs::Value::byte(static_cast<unsigned char>(bytes[i]));
    return result;
}

} // namespace tn::scripting

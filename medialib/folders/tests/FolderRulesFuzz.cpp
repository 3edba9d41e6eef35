// The folder rules on any two texts: normalising a path, whether a path lies in a watched folder, and the
// range of texts that a query takes for "in the folder".
#include "medialib/folders/FolderPaths.h"
#include "shared/textpath/TextPath.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

void rules(const QString& path, const QString& given) {
    const QString folder = tn::textpath::NormalizePath(given, true);
    const QString bare = tn::textpath::NormalizePath(given, false);
    check(folder.endsWith(u'/'));
    check(folder.size() <= given.size() + 1);
    // The two forms differ only by one trailing "/" (the bare form of "///" is "/": doubled "/" are halved
    // in one pass, then one trailing "/" goes).
    check(folder == bare + u'/');
    // A folder holds itself and whatever begins with it, whole names only.
    check(tn::medialib::liesInFolder(folder, folder));
    const bool inside = tn::medialib::liesInFolder(path, folder);
    check(inside == path.startsWith(folder));
    check(!tn::medialib::liesInFolder(bare + QStringLiteral("x/"), folder) || bare.endsWith(u'/'));
    // The range a query uses holds exactly the texts that lie in the folder.
    const QString end = tn::medialib::folderRangeEnd(folder);
    check(inside == (path >= folder && path < end));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two texts split at the first NUL; taken as UTF-8 and as the bytes of a file name.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf('\0');
    const QByteArray first = cut < 0 ? bytes : bytes.left(cut);
    const QByteArray second = cut < 0 ? QByteArray() : bytes.mid(cut + 1);
    rules(QString::fromUtf8(first), QString::fromUtf8(second));
    rules(QFile::decodeName(first), QFile::decodeName(second));
    return 0;
}

#include "platform/files/WorkingNames.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/Files.h"

#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace tn::files {

namespace {

constexpr int kRandomChars = 8;

long nameLimit(const QByteArray& folder) {
    const long limit = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

// The first bytes of a name, at most `room`, never ending inside a UTF-8 character.
QByteArray cut(const QByteArray& name, qsizetype room) {
    if (name.size() <= room)
        return name;
    qsizetype at = std::max<qsizetype>(room, 0);
    while (at > 0 && (uchar(name[at]) & 0xC0) == 0x80)
        --at;
    return name.left(at);
}

} // namespace

QString createWorkingFile(const QString& target, FileDescriptor* fd, mode_t mode, QLatin1StringView mark) {
    const QFileInfo fi(target);
    const QByteArray folder = filenames::encodeName(fi.absolutePath());
    const qsizetype marks = 1 + 1 + kRandomChars + mark.size() + 1;
    const QByteArray shown = cut(filenames::encodeName(fi.fileName()), nameLimit(folder) - marks);
    static const QString alphabet = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = folder + "/." + shown + '.' + randomText(alphabet, kRandomChars).toLatin1() +
                                QByteArrayView(mark.data(), mark.size()) + '~';
        const QString path = filenames::decodeName(name);
        *fd = openFile(path, O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd->valid())
            return path;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

QString createWorkingFile(const QString& target, QLatin1StringView mark) {
    FileDescriptor fd;
    QString path = createWorkingFile(target, &fd, 0666, mark);
    if (!path.isEmpty() && !fd.close()) {
        const int err = errno;
        ::unlink(filenames::encodeName(path).constData());
        errno = err;
        return {};
    }
    return path;
}

bool isWorkingName(QByteArrayView name) {
    return name.size() > 2 && name.front() == '.' && name.back() == '~';
}

} // namespace tn::files

#include "medialib/refresh/FileFacts.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

namespace tn::medialib {

FileFacts statPath(const QString& path) {
    FileFacts f;
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) != 0) {
        f.kind = (errno == ENOENT || errno == ENOTDIR) ? FileFacts::Kind::Absent : FileFacts::Kind::Unknown;
        return f;
    }
    f.kind = S_ISREG(st.st_mode) ? FileFacts::Kind::Regular : FileFacts::Kind::Other;
    f.size = st.st_size;
    f.modified = st.st_mtim.tv_sec;
    return f;
}

bool folderReadable(const QString& path) {
    DIR* d = opendir(QFile::encodeName(path).constData());
    if (!d)
        return false;
    closedir(d);
    return true;
}

QString localDateText(qint64 secondsSinceEpoch) {
    const time_t t = time_t(secondsSinceEpoch);
    struct tm local;
    if (!localtime_r(&t, &local))
        return QStringLiteral("1899-12-30 00:00:00");
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(text, n);
}

QString currentDateText() {
    return localDateText(qint64(std::time(nullptr)));
}

} // namespace tn::medialib

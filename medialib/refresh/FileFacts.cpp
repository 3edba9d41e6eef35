#include "medialib/refresh/FileFacts.h"

#include "platform/datetime/DateTime.h"
#include "platform/filenames/FileNames.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <dirent.h>
#include <sys/stat.h>

namespace tn::medialib {

FileFacts statPath(const QString& path) {
    FileFacts f;
    struct stat st;
    if (stat(filenames::encodeName(path).constData(), &st) != 0) {
        f.kind = (errno == ENOENT || errno == ENOTDIR) ? FileFacts::Kind::Absent : FileFacts::Kind::Unknown;
        return f;
    }
    f.kind = S_ISREG(st.st_mode) ? FileFacts::Kind::Regular : FileFacts::Kind::Other;
    f.size = st.st_size;
    f.modified = st.st_mtim.tv_sec;
    return f;
}

bool folderReadable(const QString& path) {
    DIR* d = opendir(filenames::encodeName(path).constData());
    if (!d)
        return false;
    closedir(d);
    return true;
}

DateText::DateText(QByteArrayView utf8) {
    if (utf8.size() < qsizetype(chars_.size())) {
        std::memcpy(chars_.data(), utf8.data(), size_t(utf8.size()));
        size_ = int(utf8.size());
    } else {
        size_ = -1;
    }
}

DateText DateText::local(qint64 secondsSinceEpoch) {
    DateText d;
    datetime::localDateTimeChars(secondsSinceEpoch, d.chars_.data());
    d.size_ = 19;
    return d;
}

bool DateText::operator==(const DateText& other) const {
    return size_ >= 0 && size_ == other.size_ &&
           std::memcmp(chars_.data(), other.chars_.data(), size_t(size_)) == 0;
}

QString localDateText(qint64 secondsSinceEpoch) {
    return datetime::localDateTimeText(secondsSinceEpoch);
}

QString currentDateText() {
    // Rows written in the same second share one text.
    thread_local qint64 lastSecond = -1;
    thread_local QString lastText;
    const qint64 now = qint64(std::time(nullptr));
    if (now != lastSecond) {
        lastSecond = now;
        lastText = localDateText(now);
    }
    return lastText;
}

} // namespace tn::medialib

#include "medialib/refresh/FileFacts.h"

#include "platform/filenames/FileNames.h"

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

namespace {

void formatDate(const struct tm& t, std::array<char, 24>& chars, int& size) {
    const int n = std::snprintf(chars.data(), chars.size(), "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    size = std::min(n, int(chars.size()) - 1);
}

void putDigits(char* at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
}

} // namespace

DateText DateText::local(qint64 secondsSinceEpoch) {
    DateText d;
    const time_t t = time_t(secondsSinceEpoch);
    // A refresh turns the date of every file into text. The local offset is looked up once per quarter hour of
    // time (it holds at both ends of it) and the text is built by hand; the zone's names and offset are part of
    // the key, so a zone set anew with tzset() is seen.
    struct Span {
        qint64 start = std::numeric_limits<qint64>::min();
        long offset = 0;
        const char* names[2] = {nullptr, nullptr};
        long zone = 0;
    };
    thread_local Span span;
    constexpr qint64 length = 900;
    const qint64 start = secondsSinceEpoch - (((secondsSinceEpoch % length) + length) % length);
    if (start != span.start || span.names[0] != tzname[0] || span.names[1] != tzname[1] || span.zone != timezone) {
        struct tm first, last;
        const time_t a = time_t(start), b = time_t(start + length - 1);
        if (!localtime_r(&a, &first) || !localtime_r(&b, &last) || first.tm_gmtoff != last.tm_gmtoff) {
            struct tm local;
            if (!localtime_r(&t, &local))
                return DateText(QByteArrayView("1899-12-30 00:00:00"));
            formatDate(local, d.chars_, d.size_);
            return d;
        }
        span.start = start;
        span.offset = first.tm_gmtoff;
        span.names[0] = tzname[0];
        span.names[1] = tzname[1];
        span.zone = timezone;
    }
    const qint64 local = secondsSinceEpoch + span.offset;
    const qint64 secondOfDay = ((local % 86400) + 86400) % 86400;
    // Civil date of a day number (days since 1970-01-01), proleptic Gregorian.
    const qint64 z = (local - secondOfDay) / 86400 + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yoe + era * 400 + (month <= 2);
    if (year < 0 || year > 9999) {
        struct tm local;
        if (!localtime_r(&t, &local))
            return DateText(QByteArrayView("1899-12-30 00:00:00"));
        formatDate(local, d.chars_, d.size_);
        return d;
    }
    char* c = d.chars_.data();
    putDigits(c, int(year), 4);
    c[4] = '-';
    putDigits(c + 5, month, 2);
    c[7] = '-';
    putDigits(c + 8, day, 2);
    c[10] = ' ';
    putDigits(c + 11, int(secondOfDay / 3600), 2);
    c[13] = ':';
    putDigits(c + 14, int(secondOfDay / 60 % 60), 2);
    c[16] = ':';
    putDigits(c + 17, int(secondOfDay % 60), 2);
    d.size_ = 19;
    return d;
}

bool DateText::operator==(const DateText& other) const {
    return size_ >= 0 && size_ == other.size_ &&
           std::memcmp(chars_.data(), other.chars_.data(), size_t(size_)) == 0;
}

QString localDateText(qint64 secondsSinceEpoch) {
    return DateText::local(secondsSinceEpoch).toString();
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

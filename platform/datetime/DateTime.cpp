#include "platform/datetime/DateTime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <cmath>

namespace tn::datetime {

namespace {

// Every program converts local time through one zone, read once. With TZ unset, the C library looks at
// /etc/localtime again on every conversion Qt makes (a file status call each time, a third of a library item
// lookup); naming that same file in TZ reads it once. Set before main, while there is one thread; a zone the
// user set stays as it is.
[[maybe_unused]] const bool oneZone = [] {
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
    return true;
}();

constexpr qint64 kMsPerDay = 86400000;
const QDate kZeroDay(1899, 12, 30);

// Reads `count` ASCII digits at `at`; -1 when any is not a digit.
int digitsAt(const QString& t, qsizetype at, int count) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = t.at(at + i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// The stored forms exactly as written ("yyyy-MM-dd" and "yyyy-MM-dd HH:mm:ss"): read by hand, because the
// library reads one per row and Qt's format parser costs tens of microseconds each. False when the text has
// another shape, for the general parser to judge.
bool parseStoredForm(const QString& t, QDate& day, QTime& time) {
    if (t.size() != 10 && t.size() != 19)
        return false;
    if (t.at(4) != u'-' || t.at(7) != u'-')
        return false;
    const int y = digitsAt(t, 0, 4), mo = digitsAt(t, 5, 2), d = digitsAt(t, 8, 2);
    if (y < 0 || mo < 0 || d < 0)
        return false;
    int h = 0, mi = 0, se = 0;
    if (t.size() == 19) {
        if (t.at(10) != u' ' || t.at(13) != u':' || t.at(16) != u':')
            return false;
        h = digitsAt(t, 11, 2), mi = digitsAt(t, 14, 2), se = digitsAt(t, 17, 2);
        if (h < 0 || mi < 0 || se < 0)
            return false;
    }
    day = QDate(y, mo, d);
    time = QTime(h, mi, se);
    return true;
}
} // namespace

QDateTime zeroDate() { return QDateTime(kZeroDay, QTime(0, 0)); }

double toOleDate(const QDateTime& dt) {
    if (!dt.isValid())
        return 0.0;
    const QDateTime local = dt.toLocalTime();
    const double days = static_cast<double>(kZeroDay.daysTo(local.date()));
    const double frac = static_cast<double>(local.time().msecsSinceStartOfDay()) / kMsPerDay;
    // Before the zero date the fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
    return days < 0 ? days - frac : days + frac;
}

QDateTime fromOleDate(double ole) {
    if (!std::isfinite(ole))
        return {};
    double whole = std::trunc(ole);
    qint64 ms = std::llround(std::fabs(ole - whole) * kMsPerDay);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        whole += ole < 0 ? -1 : 1;
    }
    if (std::fabs(whole) > 3.0e6) // beyond 9999-12-31 either way
        return {};
    const QDate day = kZeroDay.addDays(static_cast<qint64>(whole));
    return QDateTime(day, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

namespace {

void putDigits(char* at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
}

// The broken-down time's text; the zero date's when there is none or its year has no four digits.
void formatTm(const struct tm* t, char* out) {
    if (!t || t->tm_year + 1900 < 0 || t->tm_year + 1900 > 9999) {
        std::memcpy(out, "1899-12-30 00:00:00", 19);
        return;
    }
    putDigits(out, t->tm_year + 1900, 4);
    out[4] = out[7] = '-';
    putDigits(out + 5, t->tm_mon + 1, 2);
    putDigits(out + 8, t->tm_mday, 2);
    out[10] = ' ';
    putDigits(out + 11, t->tm_hour, 2);
    out[13] = out[16] = ':';
    putDigits(out + 14, t->tm_min, 2);
    putDigits(out + 17, std::min(t->tm_sec, 59), 2);
}

} // namespace

void localDateTimeChars(qint64 secondsSinceEpoch, char* out) {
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
            formatTm(localtime_r(&t, &local) ? &local : nullptr, out);
            return;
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
        formatTm(localtime_r(&t, &local) ? &local : nullptr, out);
        return;
    }
    char* c = out;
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
}

QString localDateTimeText(qint64 secondsSinceEpoch) {
    char text[19];
    localDateTimeChars(secondsSinceEpoch, text);
    return QString::fromLatin1(text, 19);
}

QString dateTimeText(const QDateTime& dt) {
    if (!dt.isValid())
        return {};
    // Whole seconds: a time before the epoch with milliseconds belongs to the second it falls in.
    const qint64 ms = dt.toMSecsSinceEpoch();
    return localDateTimeText(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
}

QString dayText(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }

QDateTime parseDateTimeText(const QString& text) {
    const QString t = text.trimmed();
    QDate day;
    QTime time;
    if (parseStoredForm(t, day, time)) {
        if (!day.isValid() || !time.isValid())
            return {};
        return QDateTime(day, time);
    }
    QDateTime dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (dt.isValid())
        return dt;
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid())
        return QDateTime(d, QTime(0, 0));
    return {};
}

} // namespace tn::datetime

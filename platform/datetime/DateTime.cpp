#include "platform/datetime/DateTime.h"

#include <cmath>

namespace tn::datetime {

namespace {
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

QString dateTimeText(const QDateTime& dt) {
    return dt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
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

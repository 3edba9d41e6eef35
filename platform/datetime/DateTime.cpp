#include "platform/datetime/DateTime.h"

#include <cmath>

namespace tn::datetime {

namespace {
constexpr qint64 kMsPerDay = 86400000;
const QDate kZeroDay(1899, 12, 30);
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
    QDateTime dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (dt.isValid())
        return dt;
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid())
        return QDateTime(d, QTime(0, 0));
    return {};
}

} // namespace tn::datetime

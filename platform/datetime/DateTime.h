#pragma once
// One place for OLE dates (days since 1899-12-30, fraction = time of day), QDateTime and the date texts.
#include <QDateTime>
#include <QString>

namespace tn::datetime {

// 1899-12-30 00:00:00 local time: OLE date 0, the suite's "no date".
QDateTime zeroDate();
double toOleDate(const QDateTime& dt);
// Local time; the time is rounded to the nearest millisecond.
QDateTime fromOleDate(double ole);

// "yyyy-MM-dd HH:mm:ss"
QString dateTimeText(const QDateTime& dt);
// "yyyy-MM-dd"
QString dayText(const QDate& d);
// Reads "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd" (midnight) as local time; invalid when it is neither.
QDateTime parseDateTimeText(const QString& text);

} // namespace tn::datetime

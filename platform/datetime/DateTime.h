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

// "yyyy-MM-dd HH:mm:ss" in local time; "" for an invalid time. Every local date-time text of the suite comes
// from here.
QString dateTimeText(const QDateTime& dt);
// The same of a time in whole seconds since the epoch, cheap enough to call once per file of a large folder
// tree: the zone's offset is looked up once per quarter hour of time. Outside the years 0 to 9999, the zero
// date's text.
QString localDateTimeText(qint64 secondsSinceEpoch);
// The same 19 characters written to `out`, with no allocation.
void localDateTimeChars(qint64 secondsSinceEpoch, char* out);
// "yyyy-MM-dd"
QString dayText(const QDate& d);
// Reads "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd" (midnight) as local time; invalid when it is neither.
QDateTime parseDateTimeText(const QString& text);

} // namespace tn::datetime

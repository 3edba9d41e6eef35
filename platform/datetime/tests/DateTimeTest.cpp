#include "platform/datetime/DateTime.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace tn::datetime;

TEST(DateTime, OleDatesRoundTrip) {
    struct Case { double ole; const char* text; };
    const Case cases[] = {{0.0, "1899-12-30 00:00:00"},  {1.0, "1899-12-31 00:00:00"},
                          {2.5, "1900-01-01 12:00:00"},  {-1.25, "1899-12-29 06:00:00"},
                          {36526.0, "2000-01-01 00:00:00"}, {45000.75, "2023-03-15 18:00:00"}};
    for (const auto& c : cases) {
        const QDateTime dt = fromOleDate(c.ole);
        EXPECT_EQ(dateTimeText(dt), QString::fromLatin1(c.text)) << c.ole;
        EXPECT_DOUBLE_EQ(toOleDate(parseDateTimeText(QString::fromLatin1(c.text))), c.ole) << c.text;
    }
    EXPECT_EQ(dateTimeText(zeroDate()), QStringLiteral("1899-12-30 00:00:00"));
    // A fraction that rounds up to a whole day moves to the next day instead of giving an invalid time.
    EXPECT_EQ(dateTimeText(fromOleDate(1.0 - 1e-12)), QStringLiteral("1899-12-31 00:00:00"));
    EXPECT_FALSE(fromOleDate(NAN).isValid());
}

TEST(DateTime, ParsesTheStoredForms) {
    EXPECT_EQ(parseDateTimeText(QStringLiteral("2024-02-29")), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
    EXPECT_EQ(parseDateTimeText(QStringLiteral("2024-02-29 23:59:58")),
              QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)));
    for (const char* bad : {"", "2023-02-29", "2024-13-01 00:00:00", "yesterday", "2024-01-01 25:00:00"})
        EXPECT_FALSE(parseDateTimeText(QString::fromLatin1(bad)).isValid()) << bad;
    EXPECT_EQ(dayText(QDate(2026, 1, 2)), QStringLiteral("2026-01-02"));
}

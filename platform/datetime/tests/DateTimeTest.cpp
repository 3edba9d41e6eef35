#include "platform/datetime/DateTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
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

// The stored forms are read by hand; every text must come out as Qt's own parser of the same format reads it.
TEST(DateTime, StoredFormsReadAsQtReadsThem) {
    // A zone with a skipped and a doubled hour, so local times that do not exist or exist twice are compared too.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const char* texts[] = {"2024-02-29 23:59:58", "1899-12-30 00:00:00", "9999-12-31 23:59:59", "2026-03-29 02:30:00",
                           "2026-10-25 02:30:00", " 2024-05-06 07:08:09 ", "2024-02-30 00:00:00", "2024-00-10 00:00:00",
                           "2024-01-01 24:00:00", "2024-01-01 23:60:00", "2024-01-01 23:59:60", "2024-1-01 00:00:00",
                           "2024-01-01T00:00:00", "2024-01-01 0a:00:00", "0000-01-01 00:00:00", "2024-01-01"};
    for (const char* text : texts) {
        const QString t = QString::fromLatin1(text).trimmed();
        QDateTime expected = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!expected.isValid()) {
            const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
            if (d.isValid())
                expected = QDateTime(d, QTime(0, 0));
        }
        EXPECT_EQ(parseDateTimeText(QString::fromLatin1(text)), expected) << text;
    }
}

TEST(DateTime, LocalTextsAgreeWithTheCLibraryInEveryZone) {
    const QByteArray oldZone = qgetenv("TZ");
    const struct {
        const char* zone;
        qint64 seconds;
    } cases[] = {
        {"UTC", 0},
        {"UTC", -1},
        {"Europe/Berlin", 1616893199}, // the last second before the clocks go forward
        {"Europe/Berlin", 1616893200},
        {"Europe/Berlin", 1635640200}, // the repeated hour after they go back, both times
        {"Europe/Berlin", 1635643800},
        {"America/St_Johns", 1700000000}, // an offset of half an hour
        {"Asia/Kathmandu", 1700000123},   // and of a quarter
        {"Europe/Berlin", -2209165200},   // 1899-12-30, before the zone had whole-hour offsets
        {"UTC", 253402300799},            // 9999-12-31 23:59:59
    };
    for (const auto& c : cases) {
        qputenv("TZ", c.zone);
        ::tzset();
        struct tm t {};
        const time_t when = time_t(c.seconds);
        ASSERT_NE(::localtime_r(&when, &t), nullptr);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        EXPECT_EQ(localDateTimeText(c.seconds), QLatin1String(expected)) << c.zone << " " << c.seconds;
        // The same second twice in a row, then another, reads the same: the cached offset is right.
        EXPECT_EQ(localDateTimeText(c.seconds), QLatin1String(expected));
        EXPECT_EQ(dateTimeText(QDateTime::fromSecsSinceEpoch(c.seconds)), QLatin1String(expected));
    }
    qputenv("TZ", "UTC");
    ::tzset();
    EXPECT_EQ(localDateTimeText(253402300800), QStringLiteral("1899-12-30 00:00:00")); // year 10000
    EXPECT_EQ(dateTimeText(QDateTime()), QString());
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    ::tzset();
}

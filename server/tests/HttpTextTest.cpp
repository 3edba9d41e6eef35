#include "server/HttpText.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tn::server;

TEST(HttpText, DatesAreRfc1123InUtc) {
    struct Case {
        QDateTime when;
        const char* text;
    };
    const Case cases[] = {
        {QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3), QTimeZone::utc()), "Fri, 01 Mar 2024 09:05:03 GMT"},
        {QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc()), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59), QTimeZone::utc()), "Tue, 29 Feb 2000 23:59:59 GMT"},
        {QDateTime(QDate(2026, 12, 31), QTime(0, 0, 0), QTimeZone::utc()), "Thu, 31 Dec 2026 00:00:00 GMT"},
        // A local time (here an offset of +02:00) is written as the same moment in UTC.
        {QDateTime(QDate(2024, 3, 3), QTime(1, 30, 0), QTimeZone(7200)), "Sat, 02 Mar 2024 23:30:00 GMT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpDate(c.when), QByteArray(c.text)) << c.text;
    const QByteArray now = HttpDate();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d "
                                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                                  "\\d\\d:\\d\\d:\\d\\d GMT$"))
                    .match(QString::fromLatin1(now))
                    .hasMatch())
        << now.constData();
}

TEST(HttpText, RequestMethods) {
    const std::pair<const char*, int> cases[] = {
        {"GET / HTTP/1.1", kGet},
        {"HEAD / HTTP/1.1", kHead},
        {"POST / HTTP/1.1", kPost},
        {"get / HTTP/1.1", kOtherMethod},
        {"OPTIONS * HTTP/1.1", kOtherMethod},
        {"GET", kOtherMethod},
        {"PUT / HTTP/1.1", kOtherMethod},
        {"", kOtherMethod},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(RequestMethodOf(QByteArrayView(text)), code) << text;
}

// Splits a complete answer into its header lines and body.
static std::pair<QList<QByteArray>, QByteArray> split(const QByteArray& answer) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return {answer.first(end).split('\n'), answer.sliced(end + 4)};
}

TEST(HttpText, ErrorAnswers) {
    const auto [badHead, badBody] = split(BadRequestResponse());
    EXPECT_EQ(badBody.size(), 268);
    EXPECT_EQ(badHead.size(), 6);
    EXPECT_EQ(badHead[0], "HTTP/1.1 400 Bad Request\r");
    EXPECT_EQ(badHead[5], "Content-Length: 268");

    for (const QString& name :
         {QString(), QStringLiteral("song.mp3"), QStringLiteral("<script>&\"x\".txt")}) {
        const auto [head, body] = split(NotFoundResponse(name));
        ASSERT_EQ(head.size(), 6);
        EXPECT_EQ(head[0], "HTTP/1.1 404 Not Found\r");
        EXPECT_TRUE(head[1].startsWith("Date: "));
        EXPECT_EQ(head[2], "Server: " + ServerBanner() + '\r');
        EXPECT_EQ(head[3], "Connection: Close\r");
        EXPECT_EQ(head[4], "Content-Type: text/html\r");
        EXPECT_EQ(head[5], "Content-Length: " + QByteArray::number(body.size()));
        EXPECT_FALSE(body.contains("<script>")); // reflected text is escaped
        // Fits a phone's screen rather than a desktop page shrunk to it.
        EXPECT_TRUE(body.contains("<meta name='viewport' content='width=device-width, initial-scale=1'>"));
        if (name.isEmpty()) {
            EXPECT_TRUE(body.contains("<i></i>"));
        } else if (name.startsWith(u's')) {
            EXPECT_TRUE(body.contains("<i>song.mp3</i>"));
        } else {
            EXPECT_TRUE(body.contains("&lt;script&gt;&amp;&quot;x&quot;.txt"));
        }
    }
}

TEST(HttpText, SmallRoutines) {
    EXPECT_EQ(ServerBanner(), "Tunaro-Server/0.1.70");
    EXPECT_EQ(VersionText(), QStringLiteral("0.1.70 (Beta)"));
    EXPECT_EQ(FileNameOf(QStringLiteral("/a/b\\c.mp3")), QStringLiteral("c.mp3"));
    EXPECT_EQ(FileNameOf(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(FileNameOf(QStringLiteral("/dir/")), QString());
}

TEST(HttpText, ContentDispositionNamesAFileBrowsersCanRead) {
    // A file name byte that is not valid UTF-8, as the system's file names keep it in text.
    const QString e9 = QChar(char16_t(0xDCE9));
    struct Case {
        QString value;
        QString expected;
    };
    const Case cases[] = {
        // Plain ASCII names stay as the page wrote them.
        {QStringLiteral("attachment; filename=\"take one.wav\""), QStringLiteral("attachment; filename=\"take one.wav\"")},
        {QStringLiteral("inline"), QStringLiteral("inline")},
        // A Latin-1 byte is shown as its character; the stand-in has "_" for it.
        {QStringLiteral("attachment; filename=\"caf") + e9 + QStringLiteral(".mp3\""),
         QStringLiteral("attachment; filename=\"caf_.mp3\"; filename*=UTF-8''caf%C3%A9.mp3")},
        // UTF-8 text, blanks and characters outside the one plane; the parameter's own case and spacing.
        {QStringLiteral("attachment;FileName = \"d\u00e9j\u00e0 vu \U0001F3B5.mp3\"; size=3"),
         QStringLiteral("attachment;filename=\"d_j_ vu _.mp3\"; filename*=UTF-8''d%C3%A9j%C3%A0%20vu%20%F0%9F%8E%B5.mp3; size=3")},
        // Characters a header parameter cannot hold plainly.
        {QStringLiteral("attachment; filename=\"a\\b\u00e9;%.mp3\""),
         QStringLiteral("attachment; filename=\"a_b_;%.mp3\"; filename*=UTF-8''a%5Cb%C3%A9%3B%25.mp3")},
        // A page that wrote both forms itself is left alone.
        {QStringLiteral("attachment; filename=\"x.mp3\"; filename*=UTF-8''%C3%A9.mp3"),
         QStringLiteral("attachment; filename=\"x.mp3\"; filename*=UTF-8''%C3%A9.mp3")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contentDispositionValue(c.value), c.expected) << c.value.toStdString();
}

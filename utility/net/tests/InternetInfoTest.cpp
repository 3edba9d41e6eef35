/*
 * Tests the information service client against replies served by a local loopback server, from
 * reply parsing and request keys to redirects, time-outs, cancelling and property rules. Each
 * network test writes the reply bodies as named files on the server, points the component at
 * "/reply/<name>", calls QueryServer, and then checks the component's outcome, its error and
 * result text, and the requests the server logged. Requests come back as JSON objects whose "path"
 * field carries the full request path, so the parameters the component sent can be decoded and
 * compared.
 */
#include "utility/net/InternetInfo.h"

#include "LoopbackServer.h"
#include "shared/registry/RegistryModule.h"
#include "tests/support/TestHome.h"
#include "utility/net/InfoForm.h"
#include "utility/net/InfoReply.h"

#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using tn::net::InfoReply;
using tn::net::ovkInternetInfo;
using tn::net::test::LoopbackServer;

namespace {

// Takes the logged request's "path", parses it as a URL and keeps its query still encoded, so each
// item is decoded exactly once by decoded() below.
QUrlQuery queryOf(const QJsonObject& request) {
    return QUrlQuery(QUrl(request.value(QStringLiteral("path")).toString()).query(QUrl::FullyEncoded));
}

// Fully decodes one query item, so a value sent percent-encoded compares equal to the original
// text; a missing item reads as an empty string.
QString decoded(const QUrlQuery& q, const char* key) {
    return q.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

} // namespace

// The table sets out the parse rules as expected results. The last [001] line gives the result
// ("second"), other codes such as [002] and [250] are skipped, lines that do not start with "["
// and three digits are ignored, "ERR=" and [099] give errors, [999] redirects to its trimmed
// address, text after the closing "[100]\r\n" is allowed, and a reply with no "[100]" line ending
// in CR LF is unreadable.
TEST(InfoReply, LinesAndStatus) {
    struct Case {
        QString reply;
        InfoReply::Kind kind;
        QString text;
        std::optional<QString> result;
    } cases[] = {
        {"[001]Hello world\r\n[100]\r\n", InfoReply::Success, "", QString("Hello world")},
        {"[100]\r\n", InfoReply::Success, "", std::nullopt},
        {"[250]note\r\n[001]first\r\n[001]second\r\n[002]other\r\n[100]\r\n", InfoReply::Success, "", QString("second")},
        {"[001]\r\n[100]\r\n", InfoReply::Success, "", QString("")},
        {"x[001]no\r\n[1a1]no\r\n[100]\r\n", InfoReply::Success, "", std::nullopt},
        {"ERR=Unknown item\r\n", InfoReply::Error, "Unknown item", std::nullopt},
        {"ERR=no line end", InfoReply::Error, "no line end", std::nullopt},
        {"[099]Service closed\r\n", InfoReply::Error, "Service closed", std::nullopt},
        {"[001]x\r\n[999]http://other/ovinfo.asp \r\n", InfoReply::Redirect, "http://other/ovinfo.asp", std::nullopt},
        {"[100]", InfoReply::Unreadable, "", std::nullopt},
        {"[100]\r\ntrailing", InfoReply::Success, "", std::nullopt},
        {"[200]\r\n", InfoReply::Unreadable, "", std::nullopt},
        {"", InfoReply::Unreadable, "", std::nullopt},
    };
    // SCOPED_TRACE labels each failure with the reply text, so a failing row of the table can be
    // told apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        const InfoReply r = tn::net::parseInfoReply(c.reply);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.result, c.result);
    }
}

// The check digits are compared with a reference computed by a separate Python script, so the test
// does not depend on the C++ formatting of the quotients.
TEST(InternetInfo, RequestKeysCarryTheirCheckDigits) {
    constexpr double k = 2.718281828459045;
    // Check digits by an independent reading of the rule: the last character of each quotient written with
    // 15 significant digits.
    const QString digits = QStringLiteral("90817263");
    // For each character c, the script formats (digit value + character code) / k with '%.15g' and
    // keeps the last character. For '9' the numerator is 9 + 57 = 66.
    const QByteArray expected = tn::test::python(QStringLiteral(
        "import sys\nk=float(sys.argv[2])\nprint(''.join(('%.15g' % ((int(c)+ord(c))/k))[-1] for c in sys.argv[1]))"),
        {digits, QString::number(k, 'g', 17)}).trimmed();
    EXPECT_EQ(ovkInternetInfo::RequestKeyCheckDigits(digits, k), QString::fromLatin1(expected));

    const QString key = ovkInternetInfo::NewRequestKey(k);
    // A fresh key must be exactly 16 characters and pass its own validity check under the same
    // constant.
    ASSERT_EQ(key.size(), 16);
    EXPECT_TRUE(ovkInternetInfo::IsRequestKeyValid(key, k));
    // A changed check digit always breaks the key; a changed data digit can keep its check digit by chance.
    QString broken = key;
    // Bumps the last digit by one modulo 10, for example '3' becomes '4' and '9' becomes '0', so
    // the check digit is certain to change.
    broken[15] = QChar(u'0' + (broken[15].unicode() - u'0' + 1) % 10);
    struct Case {
        QString key;
        bool valid;
    } cases[] = {{key, true}, {broken, false}, {key.left(15), false}, {key + "0", false},
                 {key.left(15) + "x", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ovkInternetInfo::IsRequestKeyValid(c.key, k), c.valid) << c.key.toStdString();
    // Input that is not 8 digits, whether it holds a letter or has only 7 digits, yields no check
    // digits at all.
    EXPECT_EQ(ovkInternetInfo::RequestKeyCheckDigits(QStringLiteral("1234567a"), k), QString());
    EXPECT_EQ(ovkInternetInfo::RequestKeyCheckDigits(QStringLiteral("1234567"), k), QString());
    // Two keys in a row differ (random digits, not the clock).
    EXPECT_NE(ovkInternetInfo::NewRequestKey(k), ovkInternetInfo::NewRequestKey(k));
}

// Before each case, one query leaves the error text "old error" and a second leaves the result
// "old result". This shows which fields each kind of reply overwrites and which it leaves alone.
TEST(InternetInfo, RepliesDecideTheOutcome) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    struct Case {
        const char* reply;
        bool ok;
        QString errors, result; // after an earlier call left "old error" and "old result"
    } cases[] = {
        {"[001]Hello world\r\n[100]\r\n", true, "old error", "Hello world"},
        {"ERR=Unknown item\r\n", false, "Unknown item", "old result"},
        {"[099]Service closed\r\n", false, "Service closed", "old result"},
        {"[250]x\r\n[100]\r\n", true, "old error", "old result"},
        {"", false, "old error", "old result"},
        {"no line ends", false, "old error", "old result"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Gives each case its own reply name ("r0", "r1", ...) so that an earlier reply file is
        // never served for a later case.
        const QString name = QStringLiteral("r%1").arg(n++);
        server.addReply(name, c.reply);
        ovkInternetInfo info;
        info.setVisible(false);
        server.addReply(QStringLiteral("seed"), "ERR=old error\r\n");
        info.setURL(server.url(QStringLiteral("/reply/seed")));
        // The seeding query fails on purpose; only its error text matters here, so its return
        // value is not checked.
        info.QueryServer();
        server.addReply(QStringLiteral("seed2"), "[001]old result\r\n[100]\r\n");
        info.setURL(server.url(QStringLiteral("/reply/seed2")));
        // This success must not clear "old error". The first case depends on that, since it
        // expects the error text to survive a successful reply.
        ASSERT_TRUE(info.QueryServer());
        info.setURL(server.url(QStringLiteral("/reply/") + name));
        EXPECT_EQ(info.QueryServer(), c.ok);
        EXPECT_EQ(info.Errors(), c.errors);
        EXPECT_EQ(info.Result(), c.result);
    }
}

TEST(InternetInfo, ParametersAreEncodedAndRedirectionsGetNewKeys) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // The redirect target already has its own query ("x=1"). This checks that the component keeps
    // that query and appends its parameters after it.
    server.addReply(QStringLiteral("first"), "[999]" + server.url(QStringLiteral("/reply/second?x=1")).toUtf8() + "\r\n");
    server.addReply(QStringLiteral("second"), "[001]From the second\r\n[100]\r\n");
    ovkInternetInfo info;
    info.setVisible(false);
    // The surrounding spaces check that setURL trims the address before it is used.
    info.setURL(QStringLiteral("  ") + server.url(QStringLiteral("/reply/first")) + QStringLiteral(" "));
    // The item and tag contain characters that must be percent-encoded. The tag also carries
    // "&rem=0", which must arrive as part of the tag value and never as a separate parameter.
    const QString item = QStringLiteral("a b&c=d/é?#");
    const QString tag = QStringLiteral("x&rem=0");
    info.setItem(item);
    info.setTag(tag);
    ASSERT_TRUE(info.QueryServer()) << info.Errors().toStdString();
    EXPECT_EQ(info.Result(), QStringLiteral("From the second"));
    const QList<QJsonObject> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    QStringList keys;
    for (const QJsonObject& r : requests) {
        const QUrlQuery q = queryOf(r);
        EXPECT_EQ(decoded(q, "ip"), item);
        EXPECT_EQ(decoded(q, "tag"), tag);
        // Exactly one "rem" item with the value "1" shows that the tag's "&rem=0" did not leak
        // into the query.
        EXPECT_EQ(q.allQueryItemValues(QStringLiteral("rem")), QStringList{QStringLiteral("1")});
        keys << decoded(q, "sk");
        EXPECT_TRUE(ovkInternetInfo::IsRequestKeyValid(keys.back(), ovkInternetInfo::keyConstant()));
    }
    // Each request, including the one that follows a redirect, gets a freshly made key.
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_TRUE(requests[1].value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/reply/second?x=1&sk=")));

    // Without a tag there is no tag parameter.
    server.clearRequests();
    info.setTag(QString());
    info.setURL(server.url(QStringLiteral("/reply/second")));
    ASSERT_TRUE(info.QueryServer());
    // If no request was logged, value(0) returns an empty object, whose query has no items, so the
    // check still fails cleanly instead of crashing.
    EXPECT_FALSE(queryOf(server.requests().value(0)).hasQueryItem(QStringLiteral("tag")));
}

// A reply that redirects to itself must stop within 5 requests. A [999] reply to a non-web scheme
// is refused before anything is fetched. An ftp address fails without sending any request.
TEST(InternetInfo, RedirectionsAreBoundedAndStayOnTheWeb) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.addReply(QStringLiteral("loop"), "[999]" + server.url(QStringLiteral("/reply/loop")).toUtf8() + "\r\n");
    server.addReply(QStringLiteral("file"), "[999]file:///etc/passwd\r\n");
    server.addReply(QStringLiteral("ok"), "[001]fine\r\n[100]\r\n");
    struct Case {
        QString url;
        int maxRequests;
        QString errorStart;
    } cases[] = {
        {server.url(QStringLiteral("/reply/loop")), 5, "The service sent the query on too many times"},
        {server.url(QStringLiteral("/reply/file")), 1, "Not an HTTP or HTTPS address: file:///etc/passwd"},
        {server.url(QStringLiteral("/redirect-to?url=file:///etc/passwd")), 1, ""},
        {server.url(QStringLiteral("/status/404")), 1, ""},
        {QStringLiteral("ftp://127.0.0.1/x"), 0, "Not an HTTP or HTTPS address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        server.clearRequests();
        ovkInternetInfo info;
        info.setVisible(false);
        info.setURL(c.url);
        EXPECT_FALSE(info.QueryServer());
        EXPECT_FALSE(info.Errors().isEmpty());
        EXPECT_TRUE(info.Errors().startsWith(c.errorStart)) << info.Errors().toStdString();
        // The request counts are upper bounds, taken from the server's log after it was cleared
        // for this case.
        EXPECT_LE(server.requests().size(), c.maxRequests);
    }
}

TEST(InternetInfo, TimeOutAndCancel) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    ovkInternetInfo slow;
    slow.setVisible(false);
    slow.setTimeOut(1);
    slow.setURL(server.url(QStringLiteral("/silent")));
    EXPECT_FALSE(slow.QueryServer());
    EXPECT_EQ(slow.Errors(), QStringLiteral("Timeout"));
    EXPECT_FALSE(slow.IsCanceled());

    ovkInternetInfo info;
    info.setURL(server.url(QStringLiteral("/silent")));
    bool shown = false;
    QString status;
    // A zero-delay timer fires only when an event loop runs. It therefore runs inside QueryServer
    // while the query waits, and can see the progress window and press Cancel.
    QTimer::singleShot(0, [&] {
        shown = info.window()->isVisible() && info.window()->cancelButton()->isVisible();
        info.window()->cancelButton()->click();
        status = info.window()->status();
    });
    EXPECT_FALSE(info.QueryServer());
    EXPECT_TRUE(shown);
    // The status is read right after the click, while the query is still unwinding. After
    // QueryServer returns, the window is hidden and the status is back to "Idle".
    EXPECT_EQ(status, QStringLiteral("Canceling..."));
    EXPECT_TRUE(info.IsCanceled());
    EXPECT_FALSE(info.window()->isVisible());
    EXPECT_EQ(info.window()->status(), QStringLiteral("Idle"));

    // Without ShowCancel the button stays hidden.
    info.setShowCancel(false);
    bool hidden = false;
    QTimer::singleShot(0, [&] {
        hidden = !info.window()->cancelButton()->isVisible();
        info.window()->cancelButton()->click();
        // Only the time-out ends it now.
    });
    // This object still has the default time-out of 20 seconds. Setting it to 1 makes the ignored
    // click end in a quick time-out.
    info.setTimeOut(1);
    EXPECT_FALSE(info.QueryServer());
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(info.IsCanceled());
}

TEST(InternetInfo, PropertyRulesAndTheAddressSetting) {
    struct TimeOutCase {
        int16_t set, read;
    } timeouts[] = {{-5, 1}, {500, 120}, {0, 0}, {120, 120}, {7, 7}};
    ovkInternetInfo info;
    EXPECT_EQ(info.TimeOut(), 20);
    for (const TimeOutCase& c : timeouts) {
        info.setTimeOut(c.set);
        EXPECT_EQ(info.TimeOut(), c.read) << c.set;
    }
    EXPECT_EQ(info.Method(), 0);
    info.setMethod(tn::net::HTTP_POST);
    // HTTP_POST reads back as -1 and HTTP_GET as 0.
    EXPECT_EQ(info.Method(), -1);
    info.setMethod(tn::net::HTTP_GET);
    EXPECT_EQ(info.Method(), 0);
    EXPECT_TRUE(info.Visible());
    EXPECT_FALSE(info.IsCanceled());

    const QString builtIn = info.URL();
    EXPECT_TRUE(builtIn.endsWith(QStringLiteral("/ovinfo.asp")));
    info.setURL(QStringLiteral(" http://example.test/q "));
    EXPECT_EQ(info.URL(), QStringLiteral("http://example.test/q"));
    // A blank address brings back the built-in default rather than storing an empty one.
    info.setURL(QStringLiteral("   "));
    EXPECT_EQ(info.URL(), builtIn);
    // The default address is a machine setting.
    const QString key = QStringLiteral("Software\\Ovadel\\Tunaro\\Utility");
    // With no address set, URL() reads the InfoServiceURL value from the local machine's hive, and
    // that value takes the place of the built-in address.
    ASSERT_TRUE(tn::shared::CreateRegKey(tn::shared::HKEY_LOCAL_MACHINE, key));
    ASSERT_TRUE(tn::shared::SetRegValue(tn::shared::HKEY_LOCAL_MACHINE, key, QStringLiteral("InfoServiceURL"),
                                        QStringLiteral("http://127.0.0.1:9/info.asp")));
    EXPECT_EQ(info.URL(), QStringLiteral("http://127.0.0.1:9/info.asp"));
}

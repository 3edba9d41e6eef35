// The update check against a loopback HTTPS server with scripted replies. The server's certificate is made
// for the test and trusted by the test process alone; the check itself verifies as it always does.
#include "desktop/engine/UpdateCheck.h"

#include "desktop/engine/tests/EngineFixture.h"
#include "desktop/services/AppInfo.h"
#include "desktop/services/AppSettings.h"
#include "shared/lang/MUI.h"

#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace tn::desktop {
namespace {

using namespace tn::desktop::test;

TEST(CompareVersions, PartsCompareAsNumbers) {
    const struct {
        const char *current, *offered;
        int result;
    } cases[] = {
        {"1.0.1", "1.0.1.0", 0},
        {"1.0.01", "1.0.1", 0},
        {"1.0.1", "1.0.2", 2},
        {"1.0.2", "1.0.1", 1},
        {"1.9", "1.10", 2},
        {"2", "1.99.99", 1},
        {"", "0.0.0.0", 0},
        {"1.0b", "1.0", 0},
        {"1.0.1", "1.0.1.1", 2},
        {"1.2.3.4.9", "1.2.3.4", 0},
        {"99999999999999999999", "99999999999999999998", 1},
        {"1.x", "1.1", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersions(QString::fromLatin1(c.current), QString::fromLatin1(c.offered)), c.result)
            << c.current << " vs " << c.offered;
}

TEST(UpdateCheck, TheAddressIsASettingOverHttpsByDefault) {
    // An empty home, so the setting is unset and the read falls back to the default site.
    tn::test::TempHome home;
    const QUrl url = checkUpdForm::requestAddress(
        ReadAppSetting(QString::fromLatin1(kUpdateSiteSetting), QString::fromLatin1(kDefaultUpdateSite)),
        QStringLiteral("1.0.1"));
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.toString(), QStringLiteral("https://tunaro.example.org/getinfo2.asp?pid=Tunaro&cv=1.0.1"));
    // After the read above, a read with an empty default still returns the default site, so the
    // setting now holds it.
    EXPECT_EQ(ReadAppSetting(QString::fromLatin1(kUpdateSiteSetting), QString()),
              QString::fromLatin1(kDefaultUpdateSite));
    // The version stays one query value whatever it holds.
    EXPECT_EQ(checkUpdForm::requestAddress(QStringLiteral(" https://h.example/ "), QStringLiteral("1.0 b&c"))
                  .toEncoded(),
              QByteArray("https://h.example/getinfo2.asp?pid=Tunaro&cv=1.0%20b%26c"));
}

// One scripted reply in the JSON form the helper server reads: body text, HTTP status, extra
// headers and a delay before the answer.
QJsonObject route(const QString& body, int status = 200, const QJsonObject& headers = {}, double delay = 0) {
    return {{QStringLiteral("body"), body},
            {QStringLiteral("status"), status},
            {QStringLiteral("headers"), headers},
            {QStringLiteral("delay"), delay}};
}

// One HTTPS server serves the whole suite. SetUpTestSuite makes a self-signed certificate and
// starts update_server.py with it and the route table, and each test points the update-site
// setting at one route through check(). Trust is added by trustServer() to the process-wide
// default SSL configuration and is never removed, so a test that trusts the server leaves it
// trusted for later tests.
class UpdateCheckServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                       QStringLiteral("-keyout"), dir->filePath(QStringLiteral("key.pem")),
                       QStringLiteral("-out"), dir->filePath(QStringLiteral("cert.pem"))});
        ASSERT_TRUE(openssl.waitForFinished(60000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

        // Most bodies end with this marker on its own line. The noend route leaves it out, and the
        // check treats that reply as failed.
        const QString eof = QStringLiteral("\r\n[EOF]");
        // The keys are request paths. Routes whose path ends in getinfo2.asp are reached by
        // setting the site to that folder, and the bare /rN paths are reached only through
        // redirects.
        const QJsonObject routes{
            {QStringLiteral("/newer/getinfo2.asp"),
             route(QStringLiteral("@version=1.0.2\r\n@msg=Fixes\\nMore|News") + eof)},
            {QStringLiteral("/lower/getinfo2.asp"),
             route(QStringLiteral(
                 "version=9.9\r\n@VERSION = 1.0.2\r\n@Rdate = 2026-03-01\r\n@ msg=not a note\r\n[eof]\r\n"))},
            {QStringLiteral("/same/getinfo2.asp"), route(QStringLiteral("@version=1.0.1.0") + eof)},
            {QStringLiteral("/older/getinfo2.asp"),
             route(QStringLiteral("@version=1.0.01\r\n@rdate=01/03/2026") + eof)},
            {QStringLiteral("/tenth/getinfo2.asp"),
             route(QStringLiteral("@version=1.10\r\n@release_date=2026-02-28T10:00:00") + eof)},
            // Dates are read in ISO form only: a local form is no date.
            {QStringLiteral("/localdate/getinfo2.asp"),
             route(QStringLiteral("@version=2.0\r\n@rdate=2026-03-01\r\n@rdate=03/04/2026") + eof)},
            {QStringLiteral("/baddate/getinfo2.asp"),
             route(QStringLiteral("@version=2.0\r\n@release date=2026-02-30") + eof)},
            {QStringLiteral("/noend/getinfo2.asp"), route(QStringLiteral("@version=2.0\r\n"))},
            {QStringLiteral("/noversion/getinfo2.asp"), route(QStringLiteral("@msg=hello") + eof)},
            {QStringLiteral("/html/getinfo2.asp"),
             route(QStringLiteral("<html><body>@version=2.0<br>@say=Hello|Big news<br>[EOF]</body></html>"),
                   200, {{QStringLiteral("Content-Type"), QStringLiteral("text/html")}})},
            // Three redirect lines are followed; the fourth is passed over and its reply read on.
            {QStringLiteral("/r0/getinfo2.asp"), route(QStringLiteral("@version=0.1\r\n@redir=/r1") + eof)},
            {QStringLiteral("/r1"), route(QStringLiteral("@redirect=https://127.0.0.1:PORT/r2") + eof)},
            {QStringLiteral("/r2"), route(QStringLiteral("@redir=r3") + eof)},
            {QStringLiteral("/r3"), route(QStringLiteral("@redir=/r4\r\n@version=2.0") + eof)},
            // Redirect lines to another host or scheme are passed over.
            {QStringLiteral("/elsewhere/getinfo2.asp"),
             route(
                 QStringLiteral(
                     "@redir=https://localhost:PORT/r4\r\n@redir=http://127.0.0.1:PORT/r4\r\n@version=2.0") +
                 eof)},
            {QStringLiteral("/moved/getinfo2.asp"),
             route(QString(), 302,
                   {{QStringLiteral("Location"),
                     QStringLiteral("https://127.0.0.1:PORT/newer/getinfo2.asp")}})},
            {QStringLiteral("/movedaway/getinfo2.asp"),
             route(QString(), 302,
                   {{QStringLiteral("Location"),
                     QStringLiteral("https://localhost:PORT/newer/getinfo2.asp")}})},
            {QStringLiteral("/slow/getinfo2.asp"), route(QStringLiteral("@version=2.0") + eof, 200, {}, 5)},
            {QStringLiteral("/r4"), route(QStringLiteral("@version=9.0") + eof)},
        };
        // LinePeer runs the Python server with the certificate, the key and the compact route JSON
        // as arguments. Its lines() later gives the request lines the server received.
        server =
            new LinePeer(QStringLiteral("update_server.py"),
                         {dir->filePath(QStringLiteral("cert.pem")), dir->filePath(QStringLiteral("key.pem")),
                          QString::fromUtf8(QJsonDocument(routes).toJson(QJsonDocument::Compact))});
    }
    static void TearDownTestSuite() {
        // The server goes before the temporary folder that holds its certificate and key.
        delete server;
        delete dir;
    }
    static void trustServer() {
        // Starts from the current default, so trust added earlier is kept, and adds the test
        // certificate. Checks made after this accept the server, and checks made before it fail.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(QSslCertificate::fromPath(dir->filePath(QStringLiteral("cert.pem"))));
        QSslConfiguration::setDefaultConfiguration(conf);
    }

    // Each test starts with English texts and program version 1.0.1, against which offered
    // versions are compared. TempHome keeps the settings that check() writes out of the real home.
    void SetUp() override {
        mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
        mui.setLCID(1033);
        appInfo().AppVersion = QStringLiteral("1.0.1");
    }

    // Runs one check of the site's path; its events as text ("" when none came).
    QString check(const QString& path, bool autoCheck = false, int timeoutMs = 15000) {
        // The site points at one route folder on the loopback server, so the request goes to
        // /<path>/getinfo2.asp.
        WriteAppSetting(QString::fromLatin1(kUpdateSiteSetting),
                        QStringLiteral("https://127.0.0.1:%1/%2").arg(server->port()).arg(path));
        QStringList events;
        // The QPointer becomes null when the form deletes itself at the end of its check, and that
        // is what the wait below watches for.
        QPointer<checkUpdForm> form = new checkUpdForm(mui);
        form->AutoCheck = autoCheck;
        form->setRequestTimeout(timeoutMs);
        form->setStartDelay(0); // the check still starts from the event loop, after Start() returned
        QObject::connect(form, &checkUpdForm::UpdateAvailable,
                         [&](const QString& v, const QDate& d, const QString& title, const QString& body) {
                             // Event text is "new <version> <date or -> [title] [body]", or "none
                             // <0|1> [reason]" where 1 marks a failure.
                             events << QStringLiteral("new %1 %2 [%3] [%4]")
                                           .arg(v, d.isNull() ? QStringLiteral("-") : d.toString(Qt::ISODate),
                                                title, body);
                         });
        QObject::connect(form, &checkUpdForm::UpdateUnAvailable, [&](bool failed, const QString& reason) {
            events << QStringLiteral("none %1 [%2]").arg(failed).arg(reason);
        });
        form->Start();
        // The test waits for the form to go rather than for a signal, because an automatic check
        // can end without emitting anything.
        EXPECT_TRUE(wait::waitUntil([&] { return form.isNull(); }, 60000)) << "the checker did not end";
        return events.join(u';');
    }

    static QTemporaryDir* dir;
    static LinePeer* server;
    tn::test::TempHome home;
    tn::lang::clsMUI mui;
};

QTemporaryDir* UpdateCheckServer::dir = nullptr;
LinePeer* UpdateCheckServer::server = nullptr;

TEST_F(UpdateCheckServer, RepliesGiveTheirOutcome) {
    // Text 88 is the general failure reason, so matching it also shows which failure was reported.
    const QString failed = QStringLiteral("none 1 [") + mui.Text(88) + u']';
    // Verification stays on: before the test trusts its server, the check fails.
    EXPECT_EQ(check(QStringLiteral("newer")), failed);
    trustServer();

    // The program version is set before each case. In the lower reply a line without '@' and an
    // '@' line with a space before its key are skipped, while keys and the end marker match in any
    // case and spaces around '=' are dropped. A message splits at '|' into body then title, and a
    // literal \n becomes CRLF. Two different versions (1.9 and 1.10.0) are checked against the
    // tenth route.
    const struct {
        const char* path;
        const char* version; // the program's
        QString outcome;
    } cases[] = {
        {"newer", "1.0.1", QStringLiteral("new 1.0.2 - [News] [Fixes\r\nMore]")},
        {"lower", "1.0.1", QStringLiteral("new 1.0.2 2026-03-01 [] []")},
        {"same", "1.0.1", QStringLiteral("none 0 []")},
        {"older", "1.0.1", QStringLiteral("none 0 []")},
        {"tenth", "1.9", QStringLiteral("new 1.10 2026-02-28 [] []")},
        {"tenth", "1.10.0", QStringLiteral("none 0 []")},
        {"localdate", "1.0.1", QStringLiteral("new 2.0 2026-03-01 [] []")},
        {"baddate", "1.0.1", QStringLiteral("new 2.0 - [] []")},
        {"noend", "1.0.1", failed},
        {"noversion", "1.0.1", failed},
        {"missing", "1.0.1", failed},
        {"html", "1.0.1", QStringLiteral("new 2.0 - [Big news] [Hello]")},
        {"r0", "1.0.1", QStringLiteral("new 2.0 - [] []")},
        {"elsewhere", "1.0.1", QStringLiteral("new 2.0 - [] []")},
        {"moved", "1.0.1", QStringLiteral("new 1.0.2 - [News] [Fixes\r\nMore]")},
        {"movedaway", "1.0.1", failed},
    };
    // r0 is answered by way of r1, r2 and r3, with the relative "r3" resolved against the r2
    // address; the 2.0 of the last reply read replaces r0's own 0.1. moved follows a 302 on the
    // same host, while movedaway (another host) and missing both fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        appInfo().AppVersion = QString::fromLatin1(c.version);
        EXPECT_EQ(check(QString::fromLatin1(c.path)), c.outcome);
    }
    // The server's request log shows the query string actually sent and that the fourth redirect
    // target was never requested.
    const QStringList asked = server->lines();
    EXPECT_TRUE(asked.contains(QStringLiteral("GET /newer/getinfo2.asp?pid=Tunaro&cv=1.0.1")));
    for (const char* p : {"GET /r1", "GET /r2", "GET /r3"})
        EXPECT_TRUE(asked.contains(QString::fromLatin1(p))) << p;
    EXPECT_FALSE(asked.contains(QStringLiteral("GET /r4")));
}

// With AutoCheck set, an equal version and a reply with no end marker both finish with no signal
// at all; only an available update is reported.
TEST_F(UpdateCheckServer, TheAutomaticCheckSpeaksOnlyOfAnUpdate) {
    trustServer();
    EXPECT_EQ(check(QStringLiteral("same"), true), QString());
    EXPECT_EQ(check(QStringLiteral("noend"), true), QString());
    EXPECT_EQ(check(QStringLiteral("newer"), true), QStringLiteral("new 1.0.2 - [News] [Fixes\r\nMore]"));
}

// A 300 ms request timeout against the slow route's delay makes the check fail with text 90
// instead of the general text 88.
TEST_F(UpdateCheckServer, ASlowServerFailsWithTheTimeOutText) {
    trustServer();
    EXPECT_EQ(check(QStringLiteral("slow"), false, 300), QStringLiteral("none 1 [") + mui.Text(90) + u']');
}

} // namespace
} // namespace tn::desktop

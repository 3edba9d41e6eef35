// Logins against RUSERS, the user held per page, the failed-login brake, and page settings in CONFIG.
#include "platform/db/tests/SqliteCli.h"
#include "platform/registry/Registry.h"
#include "scripting/tests/ScriptFixture.h"
#include "shared/password/LoginRule.h"
#include "shared/password/Password.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace tn::scripting;
using namespace tn::scripting::test;

namespace {

// The logins of the tests: admin's password "Secret 1" hashed, the others in clear text or none.
void addLogins(LibraryFixture& lib) {
    auto st = lib.db().query(QStringLiteral("UPDATE RUSERS SET PASSW = ?, NAME = 'The Admin', ISADMIN = 1 WHERE LOGIN = 'admin'"),
                             tn::password::hash(QStringLiteral("Secret 1"), 1000));
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->exec().ok());
    lib.exec(QStringLiteral("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('bob', ' it''s %_\" ', 'Bob');"
                            "INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('carol', '', 'Carol');"
                            "INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('o''neil%_', 'pw', 'Odd');"));
}

class Logins : public ::testing::Test {
protected:
    LibraryFixture lib;
    void SetUp() override { addLogins(lib); }
    int page = 0;
    // Each check comes from its own visitor, so the failed-login brake stays out of the way.
    QString validate(const QString& args) {
        lib.core().beginPage(QStringLiteral("10.0.0.%1").arg(++page), QString());
        ScriptRun r = lib.run(QStringLiteral("ok = Users.Validate(%1)\nOut.Line ok, Users.ID, \"[\" & Users.Login & \"]\", "
                                             "\"[\" & Users.Name & \"]\", Users.IsAdmin\n")
                                  .arg(args));
        EXPECT_TRUE(r.ok) << args.toStdString() << " " << r.error.description.toStdString();
        return r.out.trimmed();
    }
};

} // namespace

TEST_F(Logins, Validate) {
    struct Case {
        const char* args;
        const char* expected;
    };
    const Case cases[] = {
        {"\"admin\", \"Secret 1\", True", "True 1 [admin] [The Admin] True"},
        {"\"  Admin \", \"Secret 1\", True", "True 1 [admin] [The Admin] True"}, // login trimmed, any case
        {"\"admin\", \"Secret 1\"", "True 0 [] [] False"},                       // not loaded
        {"\"admin\", \"secret 1\", True", "False 0 [] [] False"},                // password exact
        {"\"admin\", \"Secret 1 \", True", "False 0 [] [] False"},
        {"\"admin\", \"\", True", "False 0 [] [] False"},
        {"\"carol\", \"\", True", "False 0 [] [] False"}, // an empty store never validates
        {"\"nobody\", \"x\", True", "False 0 [] [] False"},
        {"\"o'neil%_\", \"pw\", True", "True 4 [o'neil%_] [Odd] False"},
        {"\"o'neil__\", \"pw\", True", "False 0 [] [] False"},
        {"\"%\", \"pw\", True", "False 0 [] [] False"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validate(QString::fromUtf8(c.args)), QString::fromUtf8(c.expected)) << c.args;
}

TEST_F(Logins, ARefusalCostsOneFullHashWhateverTheLogin) {
    // Counted in PBKDF2 rounds, not timed: a login with no usable stored hash still pays for one.
    auto st = lib.db().query(QStringLiteral("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('dave', ?, 'Dave')"),
                             tn::password::hash(QStringLiteral("right"), tn::password::kRounds));
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->exec().ok());
    for (const char* args : {"\"dave\", \"wrong\", True", "\"nobody\", \"wrong\", True",
                             "\"carol\", \"wrong\", True", "\"bob\", \"wrong\", True"}) {
        const quint64 before = tn::password::roundsRun();
        EXPECT_EQ(validate(QString::fromUtf8(args)), QStringLiteral("False 0 [] [] False")) << args;
        EXPECT_EQ(tn::password::roundsRun() - before, quint64(tn::password::kRounds)) << args;
    }
}

TEST_F(Logins, FailureAfterSuccessClearsTheUser) {
    ScriptRun r = lib.run(QStringLiteral("Users.Validate \"admin\", \"Secret 1\", True\nOut.Line Users.ID\n"
                                         "Users.Validate \"admin\", \"bad\", True\n"
                                         "Out.Line Users.ID, \"[\" & Users.Login & Users.Name & \"]\", Users.IsAdmin\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1\n0 [] False\n"));
}

TEST_F(Logins, ClearTextPasswordIsHashedOnFirstUse) {
    EXPECT_EQ(validate(QStringLiteral("\"bob\", \" it's %_\"\" \", True")), QStringLiteral("True 2 [bob] [Bob] False"));
    const QString stored = tn::test::sqliteOut(lib.databasePath(), QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN='bob';"));
    ASSERT_TRUE(stored.startsWith(QStringLiteral("$pbkdf2-sha256$600000$"))) << stored.toStdString();
    tn::password::HashedForm form;
    ASSERT_TRUE(tn::password::parse(stored, &form));
    const QByteArray check = tn::test::python(
        QStringLiteral("import hashlib,sys,base64\n"
                       "print(base64.b64encode(hashlib.pbkdf2_hmac('sha256', sys.argv[1].encode(), "
                       "base64.b64decode(sys.argv[2]), int(sys.argv[3]))).decode())\n"),
        {QStringLiteral(" it's %_\" "), QString::fromLatin1(form.salt.toBase64()), QString::number(form.rounds)});
    EXPECT_EQ(QString::fromLatin1(check.trimmed()), stored.section(u'$', 4));
    // The same password still validates, now through the hash; the clear text no longer is stored.
    EXPECT_EQ(validate(QStringLiteral("\"bob\", \" it's %_\"\" \", True")), QStringLiteral("True 2 [bob] [Bob] False"));
    EXPECT_EQ(validate(QStringLiteral("\"bob\", \"$pbkdf2-sha256$\", True")), QStringLiteral("False 0 [] [] False"));
}

TEST_F(Logins, EveryPageRunStartsWithNobody) {
    lib.core().beginPage(QStringLiteral("192.168.0.2"), QStringLiteral("s1"));
    ScriptRun r = lib.run(QStringLiteral("Users.Validate \"admin\", \"Secret 1\", True\nOut.Line Users.ID\n"));
    EXPECT_EQ(r.out, QStringLiteral("1\n"));
    lib.core().endPage();
    lib.core().beginPage(QStringLiteral("203.0.113.9"), QStringLiteral("s2"));
    r = lib.run(QStringLiteral("Out.Line Users.ID, \"[\" & Users.Login & \"]\", Users.IsAdmin\n"));
    EXPECT_EQ(r.out, QStringLiteral("0 [] False\n"));
}

TEST_F(Logins, RepeatedFailuresFromOneAddressAreSlowedDown) {
    qint64 now = 1000000;
    auto throttle = std::make_shared<LoginThrottle>([&now] { return now; });
    Users users(std::make_shared<Library>(lib.databasePath()), throttle);
    users.addRef(); // held by this test, never released to zero by the engine
    const QString attacker = QStringLiteral("203.0.113.7"), other = QStringLiteral("198.51.100.1");
    users.setRemoteAddress(attacker);
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
        EXPECT_FALSE(users.validate(QStringLiteral("admin"), QStringLiteral("guess"), false));
    // Now even the right password is refused from that address until the delay has passed...
    EXPECT_FALSE(users.validate(QStringLiteral("admin"), QStringLiteral("Secret 1"), false));
    // ...while another address logs in normally.
    users.setRemoteAddress(other);
    EXPECT_TRUE(users.validate(QStringLiteral("admin"), QStringLiteral("Secret 1"), false));
    users.setRemoteAddress(attacker);
    now += LoginThrottle::kFirstDelayMs;
    EXPECT_FALSE(users.validate(QStringLiteral("admin"), QStringLiteral("guess"), false));
    // The delay doubles with each further failure.
    now += LoginThrottle::kFirstDelayMs;
    EXPECT_FALSE(users.validate(QStringLiteral("admin"), QStringLiteral("Secret 1"), false));
    now += LoginThrottle::kFirstDelayMs;
    EXPECT_TRUE(users.validate(QStringLiteral("admin"), QStringLiteral("Secret 1"), false));
    // Success forgets the failures.
    EXPECT_FALSE(users.validate(QStringLiteral("admin"), QStringLiteral("guess"), false));
    EXPECT_TRUE(users.validate(QStringLiteral("admin"), QStringLiteral("Secret 1"), false));
}

namespace {

// One attempt through the throttle as a page's login makes it, its password refused when it is checked.
LoginThrottle::Turn refused(LoginThrottle& t, const QString& address, const QString& login = QStringLiteral("admin")) {
    const LoginThrottle::Turn turn = t.begin(address, login);
    if (turn == LoginThrottle::Turn::Check)
        t.end(address, login, LoginThrottle::Outcome::Refused);
    return turn;
}

} // namespace

TEST(LoginThrottleTest, DelaysAreCappedAndAddressesBounded) {
    using Turn = LoginThrottle::Turn;
    qint64 now = 0;
    LoginThrottle t([&now] { return now; });
    // Forty failures: the free ones at once, then one after each delay.
    for (int i = 0; i < 40; ++i) {
        if (i >= LoginThrottle::kFreeFailures)
            now += LoginThrottle::kMaxDelayMs;
        ASSERT_EQ(refused(t, QStringLiteral("a")), Turn::Check) << i;
    }
    EXPECT_EQ(refused(t, QStringLiteral("a")), Turn::Throttled);
    now += LoginThrottle::kMaxDelayMs - 1;
    EXPECT_EQ(refused(t, QStringLiteral("a")), Turn::Throttled);
    now += 1;
    EXPECT_EQ(refused(t, QStringLiteral("a")), Turn::Check);
    // Many addresses, each guessing a login of its own (one guessed from everywhere would be held back as an
    // account): the tables stay bounded and a fresh address is never refused.
    for (int i = 0; i < LoginThrottle::kMaxAddresses + 50; ++i) {
        const QString address = QStringLiteral("10.%1").arg(i);
        for (int k = 0; k < LoginThrottle::kFreeFailures; ++k)
            ASSERT_EQ(refused(t, address, address), Turn::Check);
        now += LoginThrottle::kFirstDelayMs;
        ASSERT_EQ(refused(t, address, address), Turn::Check);
    }
    EXPECT_EQ(refused(t, QStringLiteral("fresh"), QStringLiteral("fresh")), Turn::Check);
    const QString last = QStringLiteral("10.%1").arg(LoginThrottle::kMaxAddresses + 49);
    EXPECT_EQ(refused(t, last, last), Turn::Throttled);
}

// Where a login stands in line for a check: an address that has not failed first, then guessers by their
// failures; an address whose delay runs waits before it is placed at all. A login cookie vouches for the account a confirmed login noted it for, until it is forgotten. An attempt
// is never kept waiting on its thread: one not given a check place is turned away at once.
TEST(LoginThrottleTest, LoginsArePlacedInLineAndNeverWait) {
    using Turn = LoginThrottle::Turn;
    qint64 now = 1000000;
    LoginThrottle throttle([&now] { return now; });
    const QString guesser = QStringLiteral("192.0.2.1"), other = QStringLiteral("192.0.2.2");
    const QString fresh = QStringLiteral("198.51.100.1"), cookie = QStringLiteral("signed");
    ASSERT_EQ(refused(throttle, guesser), Turn::Check);
    ASSERT_EQ(refused(throttle, guesser), Turn::Check);
    ASSERT_EQ(refused(throttle, other), Turn::Check);
    const qint64 twice = throttle.placeInLine(guesser);
    const qint64 once = throttle.placeInLine(other);
    const qint64 stranger = throttle.placeInLine(fresh);
    EXPECT_EQ(stranger, 1);
    EXPECT_LT(stranger, once);
    EXPECT_LT(once, twice);
    EXPECT_EQ(throttle.vouchedBy(cookie).account, QString());
    throttle.noteCookie(cookie, QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("stored"));
    EXPECT_EQ(throttle.vouchedBy(cookie).account, QStringLiteral("7"));
    EXPECT_EQ(throttle.vouchedBy(cookie + u'~').account, QString());
    EXPECT_EQ(throttle.placeInLine(fresh), stranger);
    throttle.forgetCookie(cookie);
    EXPECT_EQ(throttle.vouchedBy(cookie).account, QString());

    std::atomic<bool> gone{true};
    const QString admin = QStringLiteral("admin");
    EXPECT_EQ(throttle.begin(fresh, admin, QString(), &gone), Turn::Busy);
    EXPECT_EQ(throttle.begin(fresh, admin, QString(), nullptr, [] { return false; }), Turn::Busy);
    EXPECT_EQ(throttle.begin(fresh, admin, QString(), nullptr, [] { return true; }), Turn::Check);
    throttle.end(fresh, admin, LoginThrottle::Outcome::Accepted);
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
        refused(throttle, guesser);
    EXPECT_EQ(throttle.placeInLine(guesser), -1);
    EXPECT_EQ(throttle.begin(guesser, admin), Turn::Throttled);
}

// What a login's outcome clears: a success clears the failures of the account it logged into, from its own
// address; the failures of every other account guessed from that address stay, and so does the delay they
// earned. Each step is an attempt (`times` alike, `after` ms since the one before), the turn it is given and,
// when it is checked, whether its password is right.
TEST(LoginThrottleTest, ASuccessClearsOnlyTheFailuresOfItsOwnAccount) {
    using Turn = LoginThrottle::Turn;
    struct Step {
        const char* address;
        const char* login;
        bool right;
        Turn turn;
        int times = 1;
        qint64 after = 0;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    constexpr qint64 first = LoginThrottle::kFirstDelayMs;
    const Case cases[] = {
        {"a guesser's own logins between guesses of another account",
         {{"a", "admin", false, Turn::Check, 4},
          {"a", "bob", true, Turn::Check},
          {"a", "admin", false, Turn::Check},
          {"a", "admin", true, Turn::Throttled},
          {"a", "bob", true, Turn::Throttled},
          {"a", "bob", true, Turn::Check, 1, first},
          {"a", "admin", true, Turn::Throttled},
          {"a", "bob", true, Turn::Throttled},
          {"a", "admin", false, Turn::Check, 1, first},
          {"a", "bob", true, Turn::Throttled, 1, 2 * first - 1},
          {"a", "bob", true, Turn::Check, 1, 1},
          {"a", "admin", true, Turn::Throttled, 1, 2 * first - 1},
          {"a", "admin", true, Turn::Check, 1, 1}}},
        {"the same login typed in another case with blanks is the same account",
         {{"a", "admin", false, Turn::Check, 4},
          {"a", " BOB ", true, Turn::Check},
          {"a", " Admin", false, Turn::Check},
          {"a", "ADMIN ", true, Turn::Throttled}}},
        {"an account's own success clears its failures",
         {{"a", "admin", false, Turn::Check, 4},
          {"a", " Admin ", true, Turn::Check},
          {"a", "admin", false, Turn::Check, LoginThrottle::kFreeFailures},
          {"a", "admin", true, Turn::Throttled}}},
        {"failures of two accounts, one cleared",
         {{"a", "bob", false, Turn::Check, 2},
          {"a", "admin", false, Turn::Check, 2},
          {"a", "bob", true, Turn::Check},
          {"a", "admin", false, Turn::Check, 3},
          {"a", "carol", false, Turn::Throttled}}},
        {"a success from another address clears nothing here",
         {{"a", "admin", false, Turn::Check, LoginThrottle::kFreeFailures},
          {"b", "admin", true, Turn::Check},
          {"a", "admin", true, Turn::Throttled},
          {"b", "admin", true, Turn::Check}}},
    };
    for (const Case& c : cases) {
        qint64 now = 1000000;
        LoginThrottle throttle([&now] { return now; });
        int n = 0;
        for (const Step& step : c.steps)
            for (int i = 0; i < step.times; ++i, ++n) {
                if (i == 0)
                    now += step.after;
                const QString address = QString::fromUtf8(step.address), login = QString::fromUtf8(step.login);
                const Turn turn = throttle.begin(address, login);
                EXPECT_EQ(turn, step.turn) << c.what << ", attempt " << n + 1;
                if (turn == Turn::Check)
                    throttle.end(address, login, step.right ? LoginThrottle::Outcome::Accepted
                                                            : LoginThrottle::Outcome::Refused);
            }
    }
}

// An account guessed from a crowd of addresses, each within its own free failures, is held back for everyone
// (one guess per delay) but the browsers its login cookie vouches for; other accounts stay open, and a crowd of
// new login names does not make the throttle forget it.
TEST(LoginThrottleTest, AnAccountGuessedFromEverywhereIsHeldBackButForItsVouchedBrowsers) {
    using Turn = LoginThrottle::Turn;
    qint64 now = 1000000;
    LoginThrottle throttle([&now] { return now; });
    const QString admin = QStringLiteral("admin");
    int fresh = 0;
    auto address = [&fresh] { return QStringLiteral("10.0.%1").arg(++fresh); };
    auto attempt = [&](const QString& login, bool vouched, bool right) {
        const QString from = address();
        const Turn turn = throttle.begin(from, login, vouched ? QStringLiteral("1") : QString());
        if (turn == Turn::Check)
            throttle.end(from, login, right ? LoginThrottle::Outcome::Accepted : LoginThrottle::Outcome::Refused);
        return turn;
    };
    for (int i = 0; i < LoginThrottle::kAccountFreeFailures; ++i)
        ASSERT_EQ(attempt(admin, false, false), Turn::Check) << i;
    EXPECT_EQ(attempt(admin, false, true), Turn::Throttled);
    EXPECT_EQ(attempt(QStringLiteral("bob"), false, true), Turn::Check);
    EXPECT_EQ(attempt(admin, true, true), Turn::Check);
    // The owner's success does not clear what everyone else guessed.
    EXPECT_EQ(attempt(admin, false, true), Turn::Throttled);
    EXPECT_EQ(attempt(admin, true, false), Turn::Check);
    now += LoginThrottle::kFirstDelayMs * 2;
    EXPECT_EQ(attempt(admin, false, false), Turn::Check);
    EXPECT_EQ(attempt(admin, false, true), Turn::Throttled);
    EXPECT_EQ(attempt(admin, true, true), Turn::Check);
    for (int i = 0; i < LoginThrottle::kMaxAccounts + 10; ++i)
        ASSERT_EQ(attempt(QStringLiteral("name %1").arg(i), false, false), Turn::Check) << i;
    EXPECT_EQ(attempt(admin, false, true), Turn::Throttled);
    EXPECT_EQ(attempt(admin, true, true), Turn::Check);
}

// A noted cookie vouches for its account while the library stores the password it was made under: the first
// reading of another password (or of none: the account was removed) ends the vouching of every cookie made under
// the old one, and only theirs.
TEST(LoginThrottleTest, CookiesMadeUnderAnOldPasswordVouchForNobody) {
    LoginThrottle throttle;
    const QString one = QStringLiteral("1"), two = QStringLiteral("2");
    const QString p1 = QStringLiteral("$pbkdf2-sha256$1000$a$1"), p2 = QStringLiteral("$pbkdf2-sha256$1000$b$2");
    throttle.noteCookie(QStringLiteral("old 1"), one, QStringLiteral("ann"), p1);
    throttle.noteCookie(QStringLiteral("old 2"), one, QStringLiteral("ann"), p1);
    throttle.noteCookie(QStringLiteral("bob's"), two, QStringLiteral("ann"), p1);
    struct Case {
        const char* what;
        std::function<void()> change;
        QStringList vouching, forgotten;
    };
    const Case cases[] = {
        {"its password read again", [&] { throttle.passwordIs(one, p1); },
         {QStringLiteral("old 1"), QStringLiteral("old 2"), QStringLiteral("bob's")}, {}},
        {"another password read", [&] { throttle.passwordIs(one, p2); }, {QStringLiteral("bob's")},
         {QStringLiteral("old 1"), QStringLiteral("old 2")}},
        {"a login under the new password", [&] { throttle.noteCookie(QStringLiteral("new"), one, QStringLiteral("ann"), p2); },
         {QStringLiteral("new"), QStringLiteral("bob's")}, {QStringLiteral("old 1")}},
        {"a cookie noted under an older password than the last", [&] { throttle.noteCookie(QStringLiteral("late"), one, QStringLiteral("ann"), p1); },
         {QStringLiteral("late"), QStringLiteral("bob's")}, {QStringLiteral("new")}},
        {"the account removed", [&] { throttle.passwordIs(one, QString()); }, {QStringLiteral("bob's")},
         {QStringLiteral("late")}},
        {"a cookie noted again after all went", [&] { throttle.noteCookie(QStringLiteral("again"), one, QStringLiteral("ann"), p2); },
         {QStringLiteral("again"), QStringLiteral("bob's")}, {QStringLiteral("late")}},
    };
    for (const Case& c : cases) {
        c.change();
        for (const QString& cookie : c.vouching)
            EXPECT_FALSE(throttle.vouchedBy(cookie).account.isEmpty()) << c.what << ": " << qPrintable(cookie);
        for (const QString& cookie : c.forgotten)
            EXPECT_EQ(throttle.vouchedBy(cookie).account, QString()) << c.what << ": " << qPrintable(cookie);
    }
}

TEST(Settings, ReadAndWriteByKey) {
    LibraryFixture lib;
    lib.exec(QStringLiteral("INSERT INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '1');"));
    ScriptRun r = lib.run(QStringLiteral(
        "Out.Line Config.Value(\" serverlogin \"), Config(\"SERVERLOGIN\", \"x\")\n"
        "Out.Line \"[\" & Config(\"NEWKEY\") & \"]\", Config(\"NEWKEY\", \"dflt\")\n"
        "Config(\"newkey\") = \"it's 100%\"\nOut.Line Config(\"NEWKEY\", \"dflt\")\n"
        "Config.Value(\"NewKey\", \"ignored\") = \"second\"\nOut.Line Config(\"newkey\")\n"
        "Out.Line \"[\" & Config(\"\", \"dflt\") & \"]\", \"[\" & Config(\"   \", \"dflt\") & \"]\"\n"
        "Config(\"  \") = \"nothing\"\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1 1\n[] dflt\nit's 100%\nsecond\n[] []\n"));
    EXPECT_EQ(tn::test::sqliteOut(lib.databasePath(), QStringLiteral("SELECT KEY || '=' || VALUE FROM CONFIG ORDER BY KEY;")),
              QStringLiteral("NEWKEY=second\nSERVERLOGIN=1"));
}

// The login settings read as the server utility reads them while their rows are missing: a login is
// required. A given default still wins.
TEST(Settings, MissingLoginSettingsReadAsTheSharedDefault) {
    LibraryFixture lib;
    lib.exec(QStringLiteral("DELETE FROM CONFIG WHERE KEY IN ('SERVERLOGIN', 'LOGIN_EXTONLY');"));
    ScriptRun r = lib.run(QStringLiteral(
        "Out.Line TnS.Config(\"SERVERLOGIN\"), Config(\" login_extonly \"), Config(\"SERVERLOGIN\", \"x\")\n"
        "Out.Line \"[\" & Config(\"OTHER\") & \"]\"\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("1 0 x\n[]\n"));
    EXPECT_EQ(tn::test::sqliteOut(lib.databasePath(), QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE KEY IN "
                                                                     "('SERVERLOGIN', 'LOGIN_EXTONLY');")),
              QStringLiteral("0"));
}

TEST(Users, HasPasswordOnlyForAUsableStoredValue) {
    LibraryFixture lib;
    lib.exec(QStringLiteral("DELETE FROM RUSERS;"
                            "INSERT INTO RUSERS (LOGIN, PASSW) VALUES ('admin', ''), ('ann', 'clear'), "
                            "('bob', '$pbkdf2-sha256$broken');"));
    ScriptRun r = lib.run(QStringLiteral("Out.Line Users.HasPassword(\"admin\"), Users.HasPassword(\" ANN \"), "
                                         "Users.HasPassword(\"bob\"), "
                                         "Users.HasPassword(\"nobody\")\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("False True False False\n"));
}

TEST(Settings, NoLibraryReadsEmptyAndWritesNothing) {
    LibraryFixture lib(false);
    tn::vbs::Ref<Core> core(new Core(lib.home().file(QStringLiteral("missing.tnd"))));
    ScriptRun r = runPage(*core, QStringLiteral("Config(\"K\") = \"v\"\nOut.Line \"[\" & Config(\"K\", \"d\") & \"]\", "
                                                "Users.Validate(\"admin\", \"\"), Users.ID\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("[] False 0\n"));
}

// Guesses sent at once from one address whose delay has just passed, on threads of their own as the page
// threads run them: the attempt is taken before the hash runs, so one password is checked between them and the
// delay grows by one step, not by one for each guess.
TEST_F(Logins, GuessesAtOnceAfterTheDelayGetOneCheck) {
    constexpr int kRounds = 200000; // long enough for every guess to have started before the first is refused
    auto st = lib.db().query(QStringLiteral("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('erin', ?, 'Erin')"),
                             tn::password::hash(QStringLiteral("right"), kRounds));
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->exec().ok());
    std::atomic<qint64> now{1000000};
    auto throttle = std::make_shared<LoginThrottle>([&now] { return now.load(); });
    const QString attacker = QStringLiteral("203.0.113.7");
    {
        Users users(std::make_shared<Library>(lib.databasePath()), throttle);
        users.addRef();
        users.setRemoteAddress(attacker);
        for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
            EXPECT_FALSE(users.validate(QStringLiteral("admin"), QStringLiteral("guess"), false));
    }
    now += LoginThrottle::kFirstDelayMs;
    constexpr int kAtOnce = 8;
    std::atomic<int> ready{0};
    const quint64 before = tn::password::roundsRun();
    std::vector<std::thread> pages;
    for (int i = 0; i < kAtOnce; ++i)
        pages.emplace_back([&] {
            Users users(std::make_shared<Library>(lib.databasePath()), throttle);
            users.addRef();
            users.setRemoteAddress(attacker);
            ++ready;
            while (ready < kAtOnce)
                std::this_thread::yield();
            EXPECT_FALSE(users.validate(QStringLiteral("erin"), QStringLiteral("guess"), false));
        });
    for (std::thread& t : pages)
        t.join();
    EXPECT_EQ(tn::password::roundsRun() - before, quint64(kRounds));
    // One failure more: the next delay is twice the first, after which the right password gets in.
    Users users(std::make_shared<Library>(lib.databasePath()), throttle);
    users.addRef();
    users.setRemoteAddress(attacker);
    now += 2 * LoginThrottle::kFirstDelayMs;
    EXPECT_TRUE(users.validate(QStringLiteral("erin"), QStringLiteral("right"), false));
}

// A login cookie vouches for the browser's logins of the user it was given for, whatever the case and blanks
// of the login typed, until it runs out, while the user's stored password is the one it was given under; a
// changed or foreign value vouches for nobody.
TEST(LoginCookieTest, VouchesOnlyForItsOwnUserUntilItRunsOut) {
    qint64 now = 1'700'000'000;
    const LoginCookie cookies(QByteArray(LoginCookie::kKeyBytes, 'k'), [&now] { return now; });
    const LoginCookie otherServer(QByteArray(LoginCookie::kKeyBytes, 'x'), [&now] { return now; });
    const QString hash = QStringLiteral("$pbkdf2-sha256$1000$c2FsdA$aGFzaA");
    const QString ann = cookies.issue(QStringLiteral("Ann"), hash);
    QString forged = ann;
    forged[0] = forged[0] == u'Y' ? u'Z' : u'Y'; // another user's name under ann's mac
    QString badMac = ann;
    badMac[badMac.size() - 2] = badMac[badMac.size() - 2] == u'A' ? u'B' : u'A';
    const QString longer = ann.section(u'.', 0, 0) + u'.' + QString::number(now + 10 * LoginCookie::kLifetimeSeconds) +
                           u'.' + ann.section(u'.', 2);
    struct Case {
        const char* what;
        QString value;
        const char* login;
        bool vouches;
        QString stored = QStringLiteral("$pbkdf2-sha256$1000$c2FsdA$aGFzaA");
    };
    const Case cases[] = {
        {"its user", ann, "ann", true},
        {"its user with another password", ann, "ann", false, QStringLiteral("$pbkdf2-sha256$1000$c2FsdA$aGFzaB")},
        {"its user with no password", ann, "ann", false, QString()},
        {"typed in another case with blanks", ann, "  ANN ", true},
        {"another user", ann, "admin", false},
        {"a user whose name begins alike", ann, "anna", false},
        {"another server's cookie", otherServer.issue(QStringLiteral("ann"), hash), "ann", false},
        {"the name changed", forged, "ann", false},
        {"the mac changed", badMac, "ann", false},
        {"its time made longer", longer, "ann", false},
        {"empty", QString(), "ann", false},
        {"no parts", QStringLiteral("ann"), "ann", false},
        {"dots only", QStringLiteral(".."), "", false},
        {"a huge value", QString(100000, u'a') + ann, "ann", false},
        // One cookie is one value: no other spelling of it vouches.
        {"a character outside base64 after it", ann + u'~', "ann", false},
        {"two of them", ann + QStringLiteral("~~"), "ann", false},
        {"a blank inside its mac", ann.left(ann.size() - 3) + u' ' + ann.right(3), "ann", false},
        {"its mac padded", ann + u'=', "ann", false},
        {"a part more", ann + u'.', "ann", false},
        {"its time with a leading zero", ann.section(u'.', 0, 0) + QStringLiteral(".0") + ann.section(u'.', 1), "ann",
         false},
        {"its name padded", ann.section(u'.', 0, 0) + u'=' + u'.' + ann.section(u'.', 1), "ann", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cookies.vouchesFor(c.value, QString::fromUtf8(c.login), c.stored), c.vouches) << c.what;
    now += LoginCookie::kLifetimeSeconds - 1;
    EXPECT_TRUE(cookies.vouchesFor(ann, QStringLiteral("ann"), hash));
    now += 1;
    EXPECT_FALSE(cookies.vouchesFor(ann, QStringLiteral("ann"), hash));
    const QByteArray line = LoginCookie::headerLine(ann);
    EXPECT_TRUE(line.startsWith(QByteArray(QByteArray("Set-Cookie: TNS_LOGIN=") + ann.toLatin1() + ";")))
        << line.constData();
    for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; path=/", "; Max-Age="})
        EXPECT_TRUE(line.contains(attribute)) << attribute;
}

// The key is made once and kept in the current user's settings: a server started again takes the same one,
// so the cookies it gave stay good.
TEST(LoginCookieTest, TheKeyIsKeptInTheUsersSettings) {
    tn::test::TempHome home;
    const std::shared_ptr<const LoginCookie> cookies = LoginCookie::ofThisUser();
    ASSERT_TRUE(cookies);
    const std::shared_ptr<const LoginCookie> later = LoginCookie::ofThisUser();
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->vouchesFor(cookies->issue(QStringLiteral("ann"), QStringLiteral("h")), QStringLiteral("ann"),
                                  QStringLiteral("h")));
    tn::reg::Value stored;
    ASSERT_EQ(tn::reg::readValue(tn::reg::Hive::CurrentUser, QStringLiteral("Software\\Ovadel\\Tunaro\\Server"),
                                 QStringLiteral("LoginCookieKey"), &stored),
              tn::reg::Status::Ok);
    const LoginCookie again(QByteArray::fromHex(stored.data));
    EXPECT_TRUE(again.vouchesFor(cookies->issue(QStringLiteral("ann"), QStringLiteral("h")), QStringLiteral("ann"),
                                 QStringLiteral("h")));
}

namespace {

// The tests' logins, a throttle, and login cookies of a fixed key.
struct CookieLogins {
    LibraryFixture lib;
    std::shared_ptr<LoginThrottle> throttle = std::make_shared<LoginThrottle>();
    std::shared_ptr<const LoginCookie> cookies =
        std::make_shared<const LoginCookie>(QByteArray(LoginCookie::kKeyBytes, 'k'));
    Users users{std::make_shared<Library>(lib.databasePath()), throttle, cookies};
    CookieLogins() {
        addLogins(lib);
        users.addRef();
    }
    bool login(const QString& address, const QString& cookie, const QString& name, const QString& pw) {
        users.beginPage();
        users.setRemoteAddress(address);
        users.setBrowserCookie(cookie);
        return users.validate(name, pw, false);
    }
    // The cookie the last login gave.
    QString issued() const {
        const QByteArray line = users.cookieLine();
        return QString::fromLatin1(line.mid(line.indexOf('=') + 1).split(';').first());
    }
};

} // namespace

// A login gives its browser a cookie, which its next login finds vouching for it, from any address: the browser
// is placed first in line. The same browser logging in as another user is not vouched for, and is placed as a
// stranger from then on.
TEST(LoginThrottleTest, ABrowserThatLoggedInBeforeIsPlacedFirst) {
    CookieLogins f;
    auto& [lib, throttle, cookies, users] = f;
    ASSERT_TRUE(f.login(QStringLiteral("198.51.100.1"), QString(), QStringLiteral("admin"), QStringLiteral("Secret 1")));
    const QString cookie = f.issued();
    ASSERT_TRUE(cookies->vouchesFor(cookie, QStringLiteral("admin"),
                                    tn::test::sqliteOut(lib.databasePath(),
                                                        QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN = 'admin';"))))
        << qPrintable(cookie);
    EXPECT_EQ(throttle->vouchedBy(cookie).account, QStringLiteral("1"));
    EXPECT_TRUE(f.login(QStringLiteral("198.51.101.2"), cookie, QStringLiteral("Admin"), QStringLiteral("Secret 1")));
    EXPECT_EQ(throttle->vouchedBy(f.issued()).account, QStringLiteral("1"));
    EXPECT_TRUE(f.login(QStringLiteral("198.51.102.1"), cookie, QStringLiteral("o'neil%_"), QStringLiteral("pw")));
    EXPECT_EQ(throttle->vouchedBy(cookie).account, QString());
}

// The login cookie vouches for its browser only while its user keeps the password it logged in with: a new
// password (set by another program) or the user's removal leaves the browser a stranger from its next login on;
// a login with the new password gives a cookie that vouches again. A clear-text password
// hashed at the login gives a cookie that vouches under the hash.
TEST(LoginThrottleTest, ALoginCookieStopsVouchingOnceItsUsersPasswordChanges) {
    CookieLogins f;
    auto& [lib, throttle, cookies, users] = f;
    int visitor = 0;
    auto login = [&](const QString& cookie, const char* name, const char* password) {
        return f.login(QStringLiteral("198.51.100.%1").arg(++visitor), cookie, QString::fromUtf8(name),
                       QString::fromUtf8(password));
    };
    auto issued = [&f] { return f.issued(); };
    // Whether, after a login of that browser, its cookie places its next login first.
    auto vouched = [&](const QString& cookie, const char* name, const char* password) {
        login(cookie, name, password);
        return !throttle->vouchedBy(cookie).account.isEmpty();
    };
    auto setPassword = [&lib](const char* name, const QString& password) {
        tn::test::sqliteOut(lib.databasePath(), QStringLiteral("UPDATE RUSERS SET PASSW = '%1' WHERE LOGIN = '%2';")
                                                    .arg(tn::password::hash(password, 1000), QString::fromUtf8(name)));
    };

    ASSERT_TRUE(login(QString(), "admin", "Secret 1"));
    const QString before = issued();
    EXPECT_TRUE(vouched(before, "admin", "Secret 1"));
    setPassword("admin", QStringLiteral("Secret 2"));
    EXPECT_FALSE(vouched(before, "admin", "Secret 2"));
    ASSERT_TRUE(login(QString(), "admin", "Secret 2"));
    const QString after = issued();
    EXPECT_TRUE(vouched(after, "admin", "Secret 2"));
    EXPECT_FALSE(vouched(before, "admin", "Secret 2"));

    // Removed, then made again with the same password: the removal ended the old cookie's vouching for good.
    tn::test::sqliteOut(lib.databasePath(), QStringLiteral("DELETE FROM RUSERS WHERE LOGIN = 'admin';"));
    EXPECT_FALSE(vouched(after, "admin", "Secret 2"));
    tn::test::sqliteOut(lib.databasePath(), QStringLiteral("INSERT INTO RUSERS (LOGIN) VALUES ('admin');"));
    setPassword("admin", QStringLiteral("Secret 2"));
    EXPECT_FALSE(vouched(after, "admin", "Secret 2"));

    // "o'neil%_" logs in with a clear-text password, which the login replaces by its hash.
    ASSERT_TRUE(login(QString(), "o'neil%_", "pw"));
    EXPECT_TRUE(vouched(issued(), "o'neil%_", "pw"));
}

// A cookie is noted as vouching only once a login the throttle let check was confirmed by its password, and only
// as the value the server gave: another spelling of it, or a good cookie shown with a wrong password (or by an
// address whose delay runs), is never noted. An empty form is not a login: nothing is hashed or counted.
TEST(LoginThrottleTest, ACookieIsNotedOnlyOnceItsLoginIsConfirmed) {
    CookieLogins f;
    auto& [lib, throttle, cookies, users] = f;
    ASSERT_TRUE(f.login(QStringLiteral("198.51.100.1"), QString(), QStringLiteral("admin"), QStringLiteral("Secret 1")));
    const QString given = f.issued();
    ASSERT_EQ(throttle->vouchedBy(given).account, QStringLiteral("1"));
    const QString stored = tn::test::sqliteOut(lib.databasePath(),
                                               QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN = 'admin';"));
    // A good cookie the throttle does not know (a server started again forgot it).
    const QString unknown =
        LoginCookie(QByteArray(LoginCookie::kKeyBytes, 'k'), [] { return QDateTime::currentSecsSinceEpoch() + 60; })
            .issue(QStringLiteral("admin"), stored);
    ASSERT_TRUE(cookies->vouchesFor(unknown, QStringLiteral("admin"), stored));
    ASSERT_NE(unknown, given);
    ASSERT_EQ(throttle->vouchedBy(unknown).account, QString());
    int visitor = 0;
    for (const QString& shown : QStringList{given + u'~', given + QStringLiteral("~~"), given + u'=', unknown}) {
        EXPECT_FALSE(f.login(QStringLiteral("198.51.101.%1").arg(++visitor), shown, QStringLiteral("admin"),
                             QStringLiteral("guess")));
        EXPECT_EQ(throttle->vouchedBy(shown).account, QString()) << qPrintable(shown);
    }
    EXPECT_EQ(throttle->vouchedBy(given).account, QStringLiteral("1"));
    // An address whose delay runs gets no check: the right password shown with the cookie notes nothing.
    const QString guesser = QStringLiteral("198.51.102.1");
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
        f.login(guesser, QString(), QStringLiteral("admin"), QStringLiteral("guess"));
    EXPECT_FALSE(f.login(guesser, unknown, QStringLiteral("admin"), QStringLiteral("Secret 1")));
    EXPECT_EQ(throttle->vouchedBy(unknown).account, QString());
    EXPECT_TRUE(f.issued().isEmpty());

    // Empty forms from a fresh address, more than its free failures: none hashed, none counted against it.
    const quint64 before = tn::password::roundsRun();
    const QString blank = QStringLiteral("198.51.103.1");
    for (int i = 0; i < 3 * LoginThrottle::kFreeFailures; ++i) {
        EXPECT_FALSE(f.login(blank, given, QStringLiteral("admin"), QString()));
        EXPECT_FALSE(f.login(blank, given, QStringLiteral("  "), QStringLiteral("Secret 1")));
    }
    EXPECT_EQ(tn::password::roundsRun(), before);
    EXPECT_EQ(throttle->placeInLine(blank), 1);
    EXPECT_TRUE(f.login(blank, given, QStringLiteral("admin"), QStringLiteral("Secret 1")));
}

// A login whose client has gone is not checked: no password is hashed for it, and the check is free for the next.
TEST(LoginThrottleTest, ALoginWhoseClientHasGoneIsNotChecked) {
    LibraryFixture lib;
    addLogins(lib);
    Core::Shared shared;
    shared.throttle = std::make_shared<LoginThrottle>();
    const quint64 before = tn::password::roundsRun();
    std::atomic<bool> gone{true};
    tn::vbs::Ref<Core> core(new Core(lib.databasePath(), shared));
    core->beginPage(QStringLiteral("198.51.100.7"), QString());
    core->stopWhen(&gone);
    ScriptRun login = runPage(*core, QStringLiteral("Out.Line Users.Validate(\"admin\", \"Secret 1\"), Users.ID\n"));
    core->endPage();
    EXPECT_TRUE(login.ok) << login.error.description.toStdString();
    EXPECT_EQ(login.out, QStringLiteral("False 0\n"));
    EXPECT_EQ(tn::password::roundsRun(), before);
    EXPECT_EQ(shared.throttle->begin(QStringLiteral("203.0.113.5"), QStringLiteral("admin")),
              LoginThrottle::Turn::Check);
    shared.throttle->end(QStringLiteral("203.0.113.5"), QStringLiteral("admin"), LoginThrottle::Outcome::Refused);
}

// After a password change the old cookie vouches for nobody from the first time a page reads the account's row,
// whoever's page it is: even an empty form from the old cookie's browser reads it. While the password stays, the
// same pages leave the cookie vouching.
TEST(LoginThrottleTest, AfterAPasswordChangeTheFirstPageToReadItEndsTheOldCookie) {
    // A page of the case, given the old cookie, the account its login let in and the password admin has now.
    using Page = std::function<void(CookieLogins&, const QString&, const Users::Account&, const QString&)>;
    struct Case {
        const char* what;
        Page page;
    };
    const Case cases[] = {
        {"an empty form from the old cookie's browser",
         [](CookieLogins& f, const QString& old, const Users::Account&, const QString&) {
             f.login(QStringLiteral("198.51.100.9"), old, QStringLiteral("admin"), QString());
         }},
        {"a form without a login from the old cookie's browser",
         [](CookieLogins& f, const QString& old, const Users::Account&, const QString& now) {
             f.login(QStringLiteral("198.51.100.9"), old, QString(), now);
         }},
        {"a page of a session that logged in under the old password",
         [](CookieLogins& f, const QString&, const Users::Account& account, const QString&) {
             f.users.stillStored(account);
         }},
        {"another browser's login with the password it has now",
         [](CookieLogins& f, const QString&, const Users::Account&, const QString& now) {
             EXPECT_TRUE(f.login(QStringLiteral("198.51.100.10"), QString(), QStringLiteral("admin"), now));
         }},
        {"a stranger's wrong guess at the account",
         [](CookieLogins& f, const QString&, const Users::Account&, const QString&) {
             f.login(QStringLiteral("198.51.100.11"), QString(), QStringLiteral("admin"), QStringLiteral("nope"));
         }},
    };
    for (bool changed : {false, true})
        for (const Case& c : cases) {
            CookieLogins f;
            ASSERT_TRUE(f.login(QStringLiteral("198.51.100.1"), QString(), QStringLiteral("admin"),
                                QStringLiteral("Secret 1")));
            const QString old = f.issued();
            const Users::Account account = f.users.account();
            if (changed)
                tn::test::sqliteOut(f.lib.databasePath(),
                                    QStringLiteral("UPDATE RUSERS SET PASSW = '%1' WHERE LOGIN = 'admin';")
                                        .arg(tn::password::hash(QStringLiteral("Secret 2"), 1000)));
            c.page(f, old, account, changed ? QStringLiteral("Secret 2") : QStringLiteral("Secret 1"));
            EXPECT_EQ(f.throttle->vouchedBy(old).account.isEmpty(), changed)
                << c.what << (changed ? ", after the password changed" : ", the password kept");
        }
}

// An account guessed from a crowd of addresses, none past its own free failures, refuses even its right
// password to a browser it has not vouched for (one guess per delay), while the browser its login cookie vouches
// for gets in; a cookie of another account does not open it.
TEST(LoginThrottleTest, AnAccountGuessedFromACrowdStillLetsItsVouchedBrowserIn) {
    CookieLogins f;
    ASSERT_TRUE(f.login(QStringLiteral("198.51.100.1"), QString(), QStringLiteral("admin"), QStringLiteral("Secret 1")));
    const QString owner = f.issued();
    ASSERT_TRUE(f.login(QStringLiteral("198.51.100.2"), QString(), QStringLiteral("o'neil%_"), QStringLiteral("pw")));
    const QString other = f.issued();
    constexpr int kCrowd = 1000; // the free failures of an account, from every address together
    for (int i = 0; i < kCrowd; ++i)
        ASSERT_FALSE(f.login(QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200), QString(), QStringLiteral("admin"),
                             QStringLiteral("guess %1").arg(i)));
    struct Case {
        const char* what;
        QString cookie;
        const char* login;
        const char* password;
        bool in;
    };
    const Case cases[] = {
        {"a browser never seen", QString(), "admin", "Secret 1", false},
        {"a browser with another account's cookie", other, "admin", "Secret 1", false},
        {"the owner's browser", owner, "admin", "Secret 1", true},
        {"the owner's browser typed otherwise", owner, " ADMIN", "Secret 1", true},
        {"another account", QString(), "o'neil%_", "pw", true},
    };
    int visitor = 0;
    for (const Case& c : cases)
        EXPECT_EQ(f.login(QStringLiteral("192.0.2.%1").arg(++visitor), c.cookie, QString::fromUtf8(c.login),
                          QString::fromUtf8(c.password)),
                  c.in)
            << c.what;
}

// A limit forgets only with time. A count past its delay loses one failure for each kForgetMs of quiet, so an
// owner's failures of an old attack do not hold him for good; a full table drops the entry that has lapsed most
// (the fewest failures standing), never one whose delay runs, so no crowd of new names or addresses gives an
// account its free failures back.
TEST(LoginThrottleTest, LimitsForgetOnlyWithTime) {
    using Turn = LoginThrottle::Turn;
    using Outcome = LoginThrottle::Outcome;
    qint64 now = 1000000;
    LoginThrottle throttle([&now] { return now; });
    int fresh = 0;
    auto address = [&fresh] { return QStringLiteral("10.%1.%2").arg(fresh / 250).arg(++fresh % 250); };
    auto guess = [&](const QString& from, const QString& login) {
        const Turn turn = throttle.begin(from, login);
        if (turn == Turn::Check)
            throttle.end(from, login, Outcome::Refused);
        return turn;
    };
    const QString admin = QStringLiteral("admin");
    // Admin one guess short of its delay, then a new name for every other place of the accounts' table.
    for (int i = 0; i < LoginThrottle::kAccountFreeFailures - 1; ++i)
        ASSERT_EQ(guess(address(), admin), Turn::Check) << i;
    for (int i = 1; i < LoginThrottle::kMaxAccounts; ++i)
        ASSERT_EQ(guess(address(), QStringLiteral("name %1").arg(i)), Turn::Check) << i;
    // Ten quiet minutes, and more new names: the names with the fewest failures go; admin's count stays, but for
    // the two failures the quiet took off.
    now += 2 * LoginThrottle::kForgetMs;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(guess(address(), QStringLiteral("newer %1").arg(i)), Turn::Check) << i;
    int guesses = 0;
    while (guesses < 10 && guess(address(), admin) == Turn::Check)
        ++guesses;
    EXPECT_EQ(guesses, 3);
    // Its delay has run: one guess, then the next delay.
    now += LoginThrottle::kFirstDelayMs;
    EXPECT_EQ(guess(address(), admin), Turn::Check);
    EXPECT_EQ(guess(address(), admin), Turn::Throttled);

    // An address whose delay runs is never dropped for a newcomer: when every one's does, the newcomer waits.
    LoginThrottle full([&now] { return now; });
    for (int i = 0; i < LoginThrottle::kMaxAddresses; ++i) {
        const QString from = QStringLiteral("192.%1").arg(i);
        for (int k = 0; k <= LoginThrottle::kFreeFailures; ++k) {
            const QString login = QStringLiteral("login %1").arg(i);
            if (full.begin(from, login) == Turn::Check)
                full.end(from, login, Outcome::Refused);
        }
        ASSERT_EQ(full.placeInLine(from), -1) << i;
    }
    EXPECT_EQ(full.begin(QStringLiteral("newcomer"), QStringLiteral("someone")), Turn::Busy);
    EXPECT_EQ(full.placeInLine(QStringLiteral("192.0")), -1);
    now += 2 * LoginThrottle::kFirstDelayMs;
    EXPECT_EQ(full.begin(QStringLiteral("newcomer"), QStringLiteral("someone")), Turn::Check);
    full.end(QStringLiteral("newcomer"), QStringLiteral("someone"), Outcome::Accepted);

    // A login turned away for want of a check makes no entry for its address.
    EXPECT_EQ(full.begin(QStringLiteral("passer-by"), QStringLiteral("someone"), QString(), nullptr,
                         [] { return false; }),
              Turn::Busy);
    EXPECT_EQ(full.placeInLine(QStringLiteral("passer-by")), 1);
}

// Failures of an old attack decay with quiet time: an account guessed far past its free failures, then left
// alone, has them back one by one (a short delay again), and an address too; without the quiet they stay.
TEST(LoginThrottleTest, OldFailuresDecayWithQuietTime) {
    using Turn = LoginThrottle::Turn;
    using Outcome = LoginThrottle::Outcome;
    struct Case {
        const char* what;
        int over;       // failures past the free ones
        qint64 quietMs; // quiet after the last
        qint64 nextDelay; // the delay after one more failure
    };
    constexpr qint64 kMax = LoginThrottle::kMaxDelayMs;
    const Case cases[] = {
        {"no quiet past the delay", 25, kMax, kMax},
        {"quiet for a few failures", 25, kMax + 6 * LoginThrottle::kForgetMs, kMax},
        {"quiet for all past the free ones", 25, kMax + 25 * LoginThrottle::kForgetMs, 2 * LoginThrottle::kFirstDelayMs},
        {"quiet for all", 25, kMax + 40 * LoginThrottle::kForgetMs, 0},
    };
    for (const bool account : {false, true})
        for (const Case& c : cases) {
            qint64 now = 1000000;
            LoginThrottle throttle([&now] { return now; });
            int fresh = 0;
            const QString guesser = QStringLiteral("203.0.113.9");
            // The account guessed from ever-new addresses, or one address guessing ever-new logins.
            auto attempt = [&] {
                ++fresh;
                const QString from = account ? QStringLiteral("10.0.%1.%2").arg(fresh / 250).arg(fresh % 250) : guesser;
                const QString login = account ? QStringLiteral("admin") : QStringLiteral("name %1").arg(fresh);
                const Turn turn = throttle.begin(from, login);
                if (turn == Turn::Check)
                    throttle.end(from, login, Outcome::Refused);
                return turn;
            };
            const int free = account ? LoginThrottle::kAccountFreeFailures : LoginThrottle::kFreeFailures;
            for (int i = 0; i < free + c.over; ++i) {
                if (i >= free)
                    now += kMax;
                ASSERT_EQ(attempt(), Turn::Check) << c.what << ' ' << i;
            }
            now += c.quietMs;
            ASSERT_EQ(attempt(), Turn::Check) << c.what;
            if (c.nextDelay > 0) {
                now += c.nextDelay - 1;
                EXPECT_EQ(attempt(), Turn::Throttled) << c.what << (account ? ", an account" : ", an address");
            }
            now += 1;
            EXPECT_EQ(attempt(), Turn::Check) << c.what << (account ? ", an account" : ", an address");
        }
}

// What the throttle remembers of browsers is bounded by account: one account's logins, however many (each mints
// a cookie), never push another account's cookie out; within the account the cookies used least lately go
// first, so a browser that logs in every day keeps its place however many logged in once since.
TEST(LoginThrottleTest, OneAccountsLoginsForgetOnlyItsOwnCookies) {
    qint64 now = 0;
    LoginThrottle throttle([&now] { return now; });
    const QString stored = QStringLiteral("$pbkdf2-sha256$1000$a$1");
    throttle.noteCookie(QStringLiteral("owner's"), QStringLiteral("1"), QStringLiteral("admin"), stored);
    throttle.noteCookie(QStringLiteral("daily"), QStringLiteral("2"), QStringLiteral("guest"), stored);
    // More than a table of every account's cookies together would hold.
    const int notes = 12000;
    for (int i = 0; i < notes; ++i) {
        ++now;
        throttle.noteCookie(QStringLiteral("guest %1").arg(i), QStringLiteral("2"), QStringLiteral("guest"), stored);
        // The daily browser of the same account is used now and then.
        if (i % (LoginThrottle::kCookiesPerAccount / 2) == 0) {
            ASSERT_EQ(throttle.vouchedBy(QStringLiteral("daily")).account, QStringLiteral("2")) << i;
        }
    }
    EXPECT_EQ(throttle.vouchedBy(QStringLiteral("owner's")).account, QStringLiteral("1"));
    EXPECT_EQ(throttle.vouchedBy(QStringLiteral("daily")).account, QStringLiteral("2"));
    const int last = notes - 1;
    int kept = 0;
    for (int i = 0; i <= last; ++i)
        kept += !throttle.vouchedBy(QStringLiteral("guest %1").arg(i)).account.isEmpty();
    EXPECT_EQ(kept, LoginThrottle::kCookiesPerAccount - 1);
    EXPECT_EQ(throttle.vouchedBy(QStringLiteral("guest 0")).account, QString());
    EXPECT_EQ(throttle.vouchedBy(QStringLiteral("guest %1").arg(last)).account, QStringLiteral("2"));
}

// One rule tells logins apart everywhere: trimmed, the ASCII letters without regard to case, as SQLite's NOCASE
// compares RUSERS's LOGIN (checked against the stock sqlite3); letters outside ASCII keep their case. The
// throttle counts, the login cookie and the lookup of the row agree with it.
TEST(LoginNames, OneRuleTellsLoginsApart) {
    const QStringList pairs[] = {
        {QStringLiteral("admin"), QStringLiteral(" ADMIN ")},
        {QStringLiteral("Ädmin"), QStringLiteral("ädmin")},
        {QStringLiteral("straße"), QStringLiteral("STRASSE")},
        {QStringLiteral("ΑΝΝ"), QStringLiteral("ανν")},
        {QStringLiteral("bob"), QStringLiteral("bob\t")},
        {QStringLiteral("o'neil%_"), QStringLiteral("O'NEIL%_")},
        {QStringLiteral("İvan"), QStringLiteral("ivan")},
        // Long logins alike in their first 200 characters.
        {QString(200, u'a') + u'x', QString(200, u'A') + u'y'},
        {QString(200, u'a') + u'x', QString(200, u'A') + u'X'},
    };
    tn::test::TempHome home;
    const QString oracle = home.file(QStringLiteral("nocase.db"));
    for (const QStringList& pair : pairs) {
        QString a = pair[0].trimmed(), b = pair[1].trimmed();
        a.replace(u'\'', QStringLiteral("''"));
        b.replace(u'\'', QStringLiteral("''"));
        const bool same =
            tn::test::sqliteOut(oracle, QStringLiteral("SELECT '%1' = '%2' COLLATE NOCASE;").arg(a, b)) == u"1";
        EXPECT_EQ(tn::password::loginKey(pair[0]) == tn::password::loginKey(pair[1]), same) << qPrintable(pair.join(u'|'));
        // The throttle counts them as one account exactly then.
        qint64 now = 1000000;
        LoginThrottle throttle([&now] { return now; });
        for (int i = 0; i < LoginThrottle::kAccountFreeFailures; ++i) {
            const QString from = QStringLiteral("10.%1").arg(i);
            ASSERT_EQ(throttle.begin(from, pair[0]), LoginThrottle::Turn::Check);
            throttle.end(from, pair[0], LoginThrottle::Outcome::Refused);
        }
        EXPECT_EQ(throttle.begin(QStringLiteral("192.0.2.1"), pair[1]) == LoginThrottle::Turn::Throttled, same)
            << qPrintable(pair.join(u'|'));
        // A cookie given for one vouches for the other exactly then.
        const LoginCookie cookies(QByteArray(LoginCookie::kKeyBytes, 'k'));
        EXPECT_EQ(cookies.vouchesFor(cookies.issue(pair[0], QStringLiteral("h")), pair[1], QStringLiteral("h")), same)
            << qPrintable(pair.join(u'|'));
    }
    // The row is found by the same rule: a login with a letter outside ASCII in another case is another login.
    CookieLogins f;
    f.lib.exec(QStringLiteral("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('Ädmin', 'pw', 'Umlaut');"));
    EXPECT_TRUE(f.login(QStringLiteral("198.51.100.1"), QString(), QStringLiteral(" ÄDMIN "), QStringLiteral("pw")));
    EXPECT_FALSE(f.login(QStringLiteral("198.51.100.2"), QString(), QStringLiteral("ädmin"), QStringLiteral("pw")));
}

// A read of the library that did not complete (here its page was stopped: the statement is interrupted at its
// first step) is no reading: the session's login is not taken as changed, no cookie stops vouching, no password
// is read as there, and the page is told the library could not be read (its page is answered busy, so nothing
// is called missing either). A complete read after it still ends
// what a changed password let in.
TEST(LoginThrottleTest, AReadCutShortChangesNothing) {
    CookieLogins f;
    ASSERT_TRUE(f.login(QStringLiteral("198.51.100.1"), QString(), QStringLiteral("admin"), QStringLiteral("Secret 1")));
    const QString cookie = f.issued();
    const Users::Account account = f.users.account();
    std::atomic<bool> stop{true};
    auto library = std::make_shared<Library>(f.lib.databasePath());
    f.users.setLibrary(library);
    library->database().setStopFlag(&stop);
    f.users.beginPage();
    EXPECT_EQ(f.users.stillStored(account), Users::Stored::Unread);
    EXPECT_TRUE(f.users.libraryUnread());
    EXPECT_EQ(f.throttle->vouchedBy(cookie).account, QStringLiteral("1"));
    f.users.beginPage();
    EXPECT_FALSE(f.users.hasPassword(QStringLiteral("admin")));
    EXPECT_TRUE(f.users.libraryUnread());
    EXPECT_EQ(f.throttle->vouchedBy(cookie).account, QStringLiteral("1"));

    stop = false;
    f.users.beginPage();
    EXPECT_EQ(f.users.stillStored(account), Users::Stored::Same);
    EXPECT_FALSE(f.users.libraryUnread());
    tn::test::sqliteOut(f.lib.databasePath(), QStringLiteral("UPDATE RUSERS SET PASSW = '%1' WHERE LOGIN = 'admin';")
                                                  .arg(tn::password::hash(QStringLiteral("Secret 2"), 1000)));
    stop = true;
    f.users.beginPage();
    EXPECT_EQ(f.users.stillStored(account), Users::Stored::Unread);
    EXPECT_EQ(f.throttle->vouchedBy(cookie).account, QStringLiteral("1"));
    stop = false;
    f.users.beginPage();
    EXPECT_EQ(f.users.stillStored(account), Users::Stored::Changed);
    EXPECT_EQ(f.throttle->vouchedBy(cookie).account, QString());
}

// A login whose reading of its row did not complete was not checked: it is neither counted as a failure nor
// told wrong (the page says the library is busy), and the address keeps its free failures.
TEST(LoginThrottleTest, ALoginWhoseReadWasCutShortIsNotCounted) {
    CookieLogins f;
    std::atomic<bool> stop{false};
    auto library = std::make_shared<Library>(f.lib.databasePath());
    f.users.setLibrary(library);
    // The stop comes while the login is under way: after the throttle let it check, before its row is read.
    f.users.setCheckPlace([&stop] {
        stop = true;
        return true;
    });
    library->database().setStopFlag(&stop);
    const QString address = QStringLiteral("198.51.100.5");
    for (int i = 0; i < 2 * LoginThrottle::kFreeFailures; ++i) {
        stop = false;
        EXPECT_FALSE(f.login(address, QString(), QStringLiteral("admin"), QStringLiteral("Secret 1")));
        EXPECT_TRUE(f.users.libraryUnread()) << i;
        EXPECT_FALSE(f.users.loginSucceeded()) << i;
    }
    EXPECT_EQ(f.throttle->placeInLine(address), 1);
    f.users.setCheckPlace({});
    stop = false;
    EXPECT_TRUE(f.login(address, QString(), QStringLiteral("admin"), QStringLiteral("Secret 1")));
}

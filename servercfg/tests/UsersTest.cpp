// The users list and dialog: the checks in their order, the stored password form checked by Python's own
// PBKDF2, and "admin", which is always listed and never deleted.
#include "medialib/library/LibraryConnection.h"
#include "server/Settings.h"
#include "servercfg/PasswordTool.h"
#include "servercfg/Prompter.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"
#include "servercfg/tests/Fixture.h"
#include "shared/registry/RegistryModule.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace tn::servercfg;
using namespace tn::servercfg::test;

namespace {

// True when the stored form holds a PBKDF2-HMAC-SHA256 of the password, as Python computes it.
bool oracleAccepts(const QString& stored, const QString& password) {
    const QByteArray out = tn::test::python(QStringLiteral(R"(
import base64, hashlib, hmac, sys
stored, password = sys.argv[1], sys.argv[2]
_, kind, rounds, salt, digest = stored.split("$")
assert kind == "pbkdf2-sha256"
salt, digest = base64.b64decode(salt), base64.b64decode(digest)
mine = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, int(rounds), len(digest))
print("yes" if hmac.compare_digest(mine, digest) else "no")
)"),
                                            {stored, password});
    return out.trimmed() == "yes";
}

QString stored(const QString& login) {
    return QString::fromUtf8(
        sqlite(QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN = '%1'").arg(login)));
}

QStringList listed(Window& w) {
    QStringList out;
    auto* list = w.child<QListWidget>("uList");
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

void fill(QDialog& d, const QStringList& texts) {
    for (int i = 0; i < texts.size(); ++i)
        if (!texts[i].isNull())
            d.findChild<QLineEdit*>(QStringLiteral("fld(%1)").arg(i))->setText(texts[i]);
}

} // namespace

TEST(UserDialogChecks, NewUserInTheirOrder) {
    struct Case {
        const char* login;
        const char* password;
        const char* confirm;
        int told; // 0: accepted
        const char* focus;
    };
    // Each case fills login, password and confirmation in a fresh NewUser dialog and presses OK. A
    // refused case must record exactly one message number, keep the dialog shown and focus the
    // named field. Only the first failed check is reported, so the cases pin the order. Login
    // length comes before its characters and before any password check: "ab d" gets the length
    // message. The existing-login check comes next, then confirmation before password length. Four
    // characters are refused for a login or a password; five are taken.
    const Case cases[] = {
        {"abcd", "", "x", 228, "fld(0)"}, // length before characters or passwords
        {"ab d", "secret", "secret", 228, "fld(0)"},
        {"Abcde", "secret", "secret", 230, "fld(0)"},
        {"ab cd", "secret", "secret", 230, "fld(0)"},
        {"abcd!", "secret", "secret", 230, "fld(0)"},
        {"carol1", "secret", "secret", 231, "fld(0)"},
        {"newuser", "abc", "abcd", 217, "fld(1)"}, // the confirmation before the length
        {"newuser", "secret", "Secret", 217, "fld(1)"},
        {"newuser", "abcd", "abcd", 218, "fld(1)"},
        {"newuser", "     ", "     ", 0, ""},
        {"new01", "secret", "secret", 0, ""},
    };
    Window w;
    ASSERT_TRUE(w.open());
    // The login is stored with a clear-text password, so a NewUser attempt on it reaches the check
    // for a login that already exists.
    sqlite("INSERT INTO RUSERS (LOGIN, PASSW) VALUES ('carol1', 'OldPass')");
    // The store uses the connection the window's library uses, so rows written through sqlite()
    // and through the dialog land in one database.
    UserStore store(tn::medialib::LibraryConnection::current().database());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        // A new prompter per case, so numbers() holds only the messages of this one case.
        RecordingPrompter prompter;
        UserDialog d(w.window->lang(), store, prompter, UserDialog::Mode::NewUser, {}, w.window.get());
        d.show();
        fill(d, {c.login, c.password, c.confirm});
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
        EXPECT_EQ(d.Accepted, c.told == 0);
        if (c.told) {
            // Exactly one number: a refused OK reports its first failed check and no further ones.
            EXPECT_EQ(prompter.numbers(), QList<int>{c.told});
            ASSERT_TRUE(d.focusWidget());
            EXPECT_EQ(d.focusWidget()->objectName(), c.focus);
            EXPECT_TRUE(d.isVisible());
        } else {
            // An accepted case records no message at all and closes the dialog.
            EXPECT_TRUE(prompter.told.isEmpty());
            EXPECT_FALSE(d.isVisible());
        }
    }
}

TEST(UserDialogChecks, ChangePasswordChecksTheOldOneFirst) {
    struct Case {
        const char* old;
        const char* password;
        const char* confirm;
        int told;
        const char* focus;
    };
    // The stored password here is the clear text "OldPass". The old password is compared as typed:
    // another letter case, a trailing space or empty text all give 232 with focus on fld(3),
    // before the confirmation (217) or length (218) checks with focus on fld(1).
    const Case cases[] = {
        {"oldpass", "newpass", "newpass", 232, "fld(3)"},  // letter case counts
        {"OldPass ", "newpass", "newpass", 232, "fld(3)"}, // nothing trimmed
        {"", "newpass", "newpass", 232, "fld(3)"},         {"OldPass", "newpass", "newpasz", 217, "fld(1)"},
        {"OldPass", "abcd", "abcd", 218, "fld(1)"},        {"OldPass", "newpass", "newpass", 0, ""},
    };
    Window w;
    ASSERT_TRUE(w.open());
    sqlite("INSERT INTO RUSERS (LOGIN, PASSW) VALUES ('carol1', 'OldPass')");
    UserStore store(tn::medialib::LibraryConnection::current().database());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        RecordingPrompter prompter;
        UserDialog d(w.window->lang(), store, prompter, UserDialog::Mode::ChangePassword, "carol1",
                     w.window.get());
        d.show();
        // In this mode the login cannot be edited, and the old-password field is shown because
        // this login has a password.
        EXPECT_FALSE(d.findChild<QLineEdit*>("fld(0)")->isEnabled());
        EXPECT_TRUE(d.findChild<QLineEdit*>("fld(3)")->isVisible());
        // The null first entry skips the disabled login field; the old password goes into fld(3).
        fill(d, {QString(), c.password, c.confirm, c.old});
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
        EXPECT_EQ(d.Accepted, c.told == 0);
        if (c.told) {
            EXPECT_EQ(prompter.numbers(), QList<int>{c.told});
            EXPECT_EQ(d.focusWidget()->objectName(), c.focus);
        }
    }
}

TEST(UsersList, AddChangeAndDeleteThroughTheButtons) {
    Window w;
    ASSERT_TRUE(w.open());
    sqlite("INSERT INTO RUSERS (LOGIN, PASSW) VALUES ('carol1', 'OldPass'), ('bob12', 'x')");
    w.window->nodeClicked("security");
    // Save is not enabled here, so this click does nothing; the end of the test checks that user
    // changes still leave Save disabled.
    QTest::mouseClick(w.child<QPushButton>("saveBUT(1)"), Qt::LeftButton); // nothing changed: not enabled

    // A new user with the longest login and password the dialog takes; one character more is refused, not cut.
    const auto add = [&](const QString& login, const QString& password) {
        // runDialog is the hook the window calls with each dialog it opens. Typing key by key goes
        // through any input limit the boxes have, so a cut text would show up as a stored shorter
        // value rather than as a refusal.
        w.window->runDialog = [&](UserDialog& d) {
            QTest::keyClicks(d.findChild<QLineEdit*>("fld(0)"), login);
            QTest::keyClicks(d.findChild<QLineEdit*>("fld(1)"), password);
            QTest::keyClicks(d.findChild<QLineEdit*>("fld(2)"), password);
            QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
        };
        QTest::mouseClick(w.child<QPushButton>("usrBUT(0)"), Qt::LeftButton);
    };
    // A 16-character login is refused with message 247 taking 15 as its argument, and no row is
    // added.
    add("dave0123456789xy", QString(128, u'p'));
    EXPECT_EQ(w.prompter.numbers(), QList<int>{247});
    EXPECT_EQ(w.prompter.told.value(0).text, w.window->lang().Text(247, {15}));
    add("dave0123456789x", QString(128, u'p'));
    // "admin" comes first; the new 15-character login is added and listed.
    EXPECT_EQ(listed(w), (QStringList{"admin", "bob12", "carol1", "dave0123456789x"}));
    // The whole 128-character password is in the stored form, as Python's PBKDF2 recomputes it.
    EXPECT_TRUE(oracleAccepts(stored("dave0123456789x"), QString(128, u'p')));
    // Cleared so the later numbers() check sees only the delete confirmations.
    w.prompter.told.clear();

    // A clear-text password is accepted once as the old one and replaced by the hashed form.
    auto* list = w.child<QListWidget>("uList");
    // Row 2 is carol1 in the list admin, bob12, carol1, dave0123456789x.
    list->setCurrentRow(2);
    EXPECT_TRUE(w.child<QPushButton>("usrBUT(1)")->isEnabled());
    // The old-password field gets the clear text the row holds, which is accepted as the old
    // password once.
    w.window->runDialog = [](UserDialog& d) {
        d.findChild<QLineEdit*>("fld(3)")->setText("OldPass");
        d.findChild<QLineEdit*>("fld(1)")->setText("brand new");
        d.findChild<QLineEdit*>("fld(2)")->setText("brand new");
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    // After the change the row holds the "$pbkdf2-sha256$" form instead of clear text.
    EXPECT_TRUE(stored("carol1").startsWith("$pbkdf2-sha256$"));
    EXPECT_TRUE(oracleAccepts(stored("carol1"), "brand new"));
    // The list is rebuilt after the dialog, so no row is selected and Change is disabled until one
    // is picked again.
    EXPECT_FALSE(w.child<QPushButton>("usrBUT(1)")->isEnabled()); // the list was rebuilt

    // Delete asks first; No keeps the row.
    list->setCurrentRow(1);
    // Row 1 is bob12, which is not admin, so Delete is enabled.
    ASSERT_TRUE(w.child<QPushButton>("usrBUT(2)")->isEnabled());
    // The prompter answers the delete question with No.
    w.prompter.answers = {false};
    QTest::mouseClick(w.child<QPushButton>("usrBUT(2)"), Qt::LeftButton);
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS WHERE LOGIN = 'bob12'"), "1");
    list->setCurrentRow(1);
    // The row is selected again, then the answer is Yes.
    w.prompter.answers = {true};
    QTest::mouseClick(w.child<QPushButton>("usrBUT(2)"), Qt::LeftButton);
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS WHERE LOGIN = 'bob12'"), "0");
    // Both attempts asked the same question, message 222 with the login as its argument.
    EXPECT_EQ(w.prompter.numbers(), (QList<int>{222, 222}));
    EXPECT_EQ(w.prompter.told[0].text, w.window->lang().Text(222, {"bob12"}));
    EXPECT_EQ(listed(w), (QStringList{"admin", "carol1", "dave0123456789x"}));
    // Users change at once, without the Save button.
    EXPECT_FALSE(w.child<QPushButton>("saveBUT(1)")->isEnabled());
}

// Each case starts in a new home, so the library is made anew. A first window creates it, the
// setup SQL runs, then a second window reads it. The cases cover another login, a deleted admin
// and a renamed "ADMIN": "admin" is always listed first, and only once. On the admin row Change is
// enabled and Delete is not. The store refuses to remove "admin" in either case, and the row count
// stays the same.
TEST(UsersList, AdminIsFirstAndNeverDeletable) {
    struct Case {
        const char* setup;
        QStringList want;
    };
    const Case cases[] = {
        {"INSERT INTO RUSERS (LOGIN) VALUES ('aaaaa')", {"admin", "aaaaa"}},
        {"DELETE FROM RUSERS WHERE LOGIN = 'admin'; INSERT INTO RUSERS (LOGIN) VALUES ('aaaaa')",
         {"admin", "aaaaa"}},
        {"UPDATE RUSERS SET LOGIN = 'ADMIN' WHERE LOGIN = 'admin'", {"admin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        // The home lives for one loop pass, so each setup works on its own library.
        tn::test::TempHome home;
        {
            // The first window exists only in this block, so the setup SQL runs with no window
            // open on the library.
            Window first;
            ASSERT_TRUE(first.open());
        }
        sqlite(QString::fromLatin1(c.setup));
        Window w;
        ASSERT_TRUE(w.open());
        EXPECT_EQ(listed(w), c.want);
        w.child<QListWidget>("uList")->setCurrentRow(0);
        EXPECT_TRUE(w.child<QPushButton>("usrBUT(1)")->isEnabled());
        EXPECT_FALSE(w.child<QPushButton>("usrBUT(2)")->isEnabled());
        UserStore store(tn::medialib::LibraryConnection::current().database());
        // The count is taken first so both refused removes can be shown to change nothing.
        const QByteArray before = sqlite("SELECT COUNT(*) FROM RUSERS");
        EXPECT_FALSE(store.remove("admin"));
        EXPECT_FALSE(store.remove("Admin"));
        EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS"), before);
    }
}

// "admin" of a fresh library has no password: changing it asks for no old one, only the new one twice.
TEST(UsersList, ChangePasswordOfAnAdminWithoutOneAsksNoOldPassword) {
    Window w;
    ASSERT_TRUE(w.open());
    // A fresh library's admin row holds an empty password.
    ASSERT_EQ(stored("admin"), "");
    w.window->nodeClicked("security");
    w.child<QListWidget>("uList")->setCurrentRow(0);
    // Starts true, so the expectation fails if the hook never runs.
    bool oldAsked = true;
    w.window->runDialog = [&](UserDialog& d) {
        // isHidden reflects an explicit hide even before the dialog is shown; isVisible would be
        // false for every field of an unshown dialog.
        oldAsked = !d.findChild<QLineEdit*>("fld(3)")->isHidden();
        d.findChild<QLineEdit*>("fld(1)")->setText("first pass");
        d.findChild<QLineEdit*>("fld(2)")->setText("first pass");
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    EXPECT_FALSE(oldAsked);
    EXPECT_TRUE(w.prompter.told.isEmpty());
    // The first password is stored in the hashed form without any message.
    EXPECT_TRUE(oracleAccepts(stored("admin"), "first pass"));

    // Now it has one: the next change asks for it.
    w.child<QListWidget>("uList")->setCurrentRow(0);
    // This dialog is only inspected and rejected, so nothing is stored.
    w.window->runDialog = [&](UserDialog& d) {
        oldAsked = !d.findChild<QLineEdit*>("fld(3)")->isHidden();
        d.reject();
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    EXPECT_TRUE(oldAsked);
}

namespace {

// status stays -1 when RunPasswordSwitch returns no value, as it does for an argument that is not
// one of its switches.
struct SwitchRun {
    int status = -1;
    QByteArray err;
};

// Calls RunPasswordSwitch in-process, with the input as a read-only memory stream and standard
// error captured in a growing memory buffer. For empty input no buffer is given to fmemopen, and
// if it returns null the process's own stdin is passed instead.
SwitchRun runSwitch(const QStringList& args, const QByteArray& input) {
    QByteArray buffer = input;
    std::FILE* in = fmemopen(buffer.isEmpty() ? nullptr : buffer.data(), size_t(buffer.size()), "r");
    char* errText = nullptr;
    size_t errSize = 0;
    std::FILE* err = open_memstream(&errText, &errSize);
    const std::optional<int> status = RunPasswordSwitch(args, in ? in : stdin, err);
    if (in)
        std::fclose(in);
    // Closing the memstream is what sets errText and errSize to their final values, so it must
    // come before they are read.
    std::fclose(err);
    // The text is copied into a QByteArray before the memstream buffer is freed.
    SwitchRun out{status.value_or(-1), QByteArray(errText, qsizetype(errSize))};
    std::free(errText);
    return out;
}

} // namespace

// The password switches scripts use: the same hashed form as the dialog, the same length rule.
TEST(PasswordSwitches, StoreTheHashedFormReadFromStandardInput) {
    auto run = [](const QStringList& args, const QByteArray& input) { return runSwitch(args, input).status; };
    // "/other" is not a password switch, so no status is returned and -1 results.
    EXPECT_EQ(run({"/other"}, {}), -1);
    // Status 1 means the login has no password; a fresh library's admin has an empty one.
    EXPECT_EQ(run({"/haspassword", "admin"}, {}), 1); // a fresh library: made from the template
    ASSERT_EQ(stored("admin"), "");
    // Four characters, 129 characters and an empty line are each refused with status 2, and
    // admin's empty password stays as it was.
    const std::pair<const char*, QByteArray> refused[] = {
        {"too short", "abcd\n"}, {"too long", QByteArray(129, 'x') + '\n'}, {"empty line", "\n"}};
    for (const auto& [what, input] : refused)
        EXPECT_EQ(run({"/setpassword", "admin"}, input), 2) << what;
    // /setpassword without a login is refused with status 2.
    EXPECT_EQ(run({"/setpassword"}, "s3cret word\n"), 2);
    EXPECT_EQ(stored("admin"), "");
    // Switch name and login are matched without regard to case. The line ends at "\r\n" and later
    // lines are ignored, so only "s3cret word" is stored.
    EXPECT_EQ(run({"/SetPassword", "ADMIN"}, "s3cret word\r\nignored\n"), 0);
    EXPECT_TRUE(oracleAccepts(stored("admin"), "s3cret word"));
    EXPECT_EQ(run({"/haspassword", "admin"}, {}), 0);
}

// The command line makes only logins the users dialog would make, and takes only passwords that are text.
TEST(PasswordSwitches, OneRuleForLoginsAndPasswords) {
    // Each case checks the status and a phrase of the message. A refused case must leave every row
    // as it was, compared through a LOGIN || PASSW snapshot taken beforehand.
    struct Case {
        const char* what;
        QString login;
        QByteArray input;
        int status;
        const char* says; // in the message on standard error
    };
    // The logins are ones the users dialog would not make: a space, an accent, 16 or 300
    // characters, a quote, markup, four characters. Passwords must be valid UTF-8 and at most 128
    // characters; empty input gives "no password". A 15-character login and a UTF-8 password are
    // taken.
    const Case cases[] = {
        {"a space", "new user", "secret word\n", 2, "a new login"},
        {"an accent", QString::fromUtf8("h\u00e9llo1"), "secret word\n", 2, "a new login"},
        {"300 characters", QString(300, u'a'), "secret word\n", 2, "a new login"},
        {"16 characters", QString(16, u'b'), "secret word\n", 2, "a new login"},
        {"a quote", "o'neil1", "secret word\n", 2, "a new login"},
        {"markup", "<b>x</b>", "secret word\n", 2, "a new login"},
        {"four characters", "abcd", "secret word\n", 2, "a new login"},
        {"not UTF-8", "carol1", "secret\xff word\n", 2, "not UTF-8"},
        {"a lone continuation byte", "carol1", "secret \x80word\n", 2, "not UTF-8"},
        {"513 bytes", "carol1", QByteArray(513, 'x') + '\n', 2, "at most 128 characters"},
        {"2000 bytes", "carol1", QByteArray(2000, 'x') + '\n', 2, "at most 128 characters"},
        {"no line at all", "carol1", "", 2, "no password"},
        {"the rule's longest", QString(15, u'c'), "secret word\n", 0, ""},
        {"a UTF-8 password", "carol1", "s\xc3\xa9" "cret\n", 0, ""},
    };
    Window w;
    ASSERT_TRUE(w.open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = sqlite("SELECT LOGIN || PASSW FROM RUSERS ORDER BY LOGIN");
        const SwitchRun r = runSwitch({"/setpassword", c.login}, c.input);
        EXPECT_EQ(r.status, c.status) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        if (c.status != 0)
            EXPECT_EQ(sqlite("SELECT LOGIN || PASSW FROM RUSERS ORDER BY LOGIN"), before);
    }
    // The last case made carol1; its stored form matches the UTF-8 text with the accented letter.
    EXPECT_TRUE(oracleAccepts(stored("carol1"), QString::fromUtf8("s\u00e9cret")));
    // Only admin, carol1 and the 15-character login exist, so every refused case added nothing.
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS"), "3"); // admin, carol1 and the longest
}

// A login is found as the server finds it: trimmed, and only its ASCII letters folded (as the library's NOCASE
// does), so "Ädmin" and "ädmin" are two logins, whether the switches or the window's buttons are given it. The
// library (sqlite3) says which row each spelling names.
TEST(PasswordSwitches, FindLoginsAsTheServerDoes) {
    {
        Window first;
        ASSERT_TRUE(first.open());
    }
    // Both logins are inserted with empty passwords after the first window has made the library.
    sqlite(QString::fromUtf8("INSERT INTO RUSERS (LOGIN, PASSW) VALUES ('Ädmin', ''), ('Carol1', '')"));
    Window w;
    ASSERT_TRUE(w.open());
    // Each spelling is trimmed and looked up with sqlite's own "=", whose column collation decides
    // which case differences match, giving the row it names or empty text.
    for (const char* spelling : {"Ädmin", " ÄDMIN\t", "ädmin", "carol1", " CAROL1", "ÄDMİN"}) {
        const QString typed = QString::fromUtf8(spelling);
        SCOPED_TRACE(spelling);
        const QString row = QString::fromUtf8(
            sqlite(QStringLiteral("SELECT LOGIN FROM RUSERS WHERE LOGIN = '%1'").arg(typed.trimmed())));
        // The store's exists() must agree with sqlite for every spelling, found or not.
        EXPECT_EQ(UserStore(tn::medialib::LibraryConnection::current().database()).exists(typed), !row.isEmpty());
        // Status 1 both for a found row with an empty password and for a spelling that names no
        // row.
        EXPECT_EQ(runSwitch({"/haspassword", typed}, {}).status, 1);
        const SwitchRun set = runSwitch({"/setpassword", typed}, "secret word\n");
        // A spelling that names no row cannot be made either, since it fails the rule for new
        // logins.
        if (row.isEmpty()) {
            // Not made: a new login the users dialog would not make.
            EXPECT_EQ(set.status, 2) << set.err.constData();
            EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS"), "3");
            continue;
        }
        EXPECT_EQ(set.status, 0) << set.err.constData();
        // stored() reads the row under its spelling in the library, not the typed one.
        EXPECT_TRUE(oracleAccepts(stored(row), "secret word"));
        EXPECT_EQ(runSwitch({"/haspassword", typed}, {}).status, 0);
        // Every password is reset to empty, so the next spelling again starts from a login without
        // one.
        sqlite("UPDATE RUSERS SET PASSW = ''");
    }

    // The window's buttons act on the login listed.
    const QString listedLogin = QString::fromUtf8("Ädmin");
    w.window->nodeClicked("security");
    auto* list = w.child<QListWidget>("uList");
    // The row is found by its listed text; ASSERT_GE stops the test if the login is not listed.
    list->setCurrentRow(int(listed(w).indexOf(listedLogin)));
    ASSERT_GE(list->currentRow(), 0);
    bool opened = false;
    w.window->runDialog = [&](UserDialog& d) {
        opened = true;
        // The password was reset to empty, so no old password is asked and only the new one and
        // its confirmation are filled.
        fill(d, {QString(), "newpass", "newpass"});
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(w.prompter.told.isEmpty());
    EXPECT_TRUE(oracleAccepts(stored(listedLogin), "newpass"));
    list->setCurrentRow(int(listed(w).indexOf(listedLogin)));
    w.prompter.answers = {true};
    QTest::mouseClick(w.child<QPushButton>("usrBUT(2)"), Qt::LeftButton);
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM RUSERS WHERE LOGIN = '%1'").arg(listedLogin)), "0");
    // Only admin and Carol1 remain, Carol1 spelled as it was inserted.
    EXPECT_EQ(listed(w), (QStringList{"admin", "Carol1"}));
}

// "Change Password" on a login another program deleted says it is gone; it is not made again.
TEST(UsersList, ChangePasswordOfADeletedLoginSaysItIsGone) {
    Window w;
    ASSERT_TRUE(w.open());
    {
        UserStore store(tn::medialib::LibraryConnection::current().database());
        // setPassword makes carol1 with a password; the store is dropped at the end of the block.
        ASSERT_TRUE(store.setPassword("carol1", "OldPass"));
    }
    // A second window reads the list after carol1 exists, so it lists that login.
    Window again; // the list now shows carol1
    ASSERT_TRUE(again.open());
    again.window->nodeClicked("security");
    auto* list = again.child<QListWidget>("uList");
    list->setCurrentRow(int(listed(again).indexOf("carol1")));
    // The row is deleted behind the window's back after the list was read.
    sqlite("DELETE FROM RUSERS WHERE LOGIN = 'carol1'");
    bool opened = false;
    again.window->runDialog = [&](UserDialog& d) {
        opened = true;
        fill(d, {QString(), "newpass", "newpass", "OldPass"});
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(again.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    // The window reports message 232 instead of opening the dialog, and does not make the login
    // again.
    EXPECT_EQ(again.prompter.numbers(), QList<int>{232});
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS WHERE LOGIN = 'carol1'"), "0");
    EXPECT_FALSE(opened);
    // The list is read again and shows only admin.
    EXPECT_EQ(listed(again), QStringList{"admin"});
}

// The message boxes show logins and library texts as written: a login made of markup is not shown as markup.
TEST(UsersList, MessageBoxesShowLoginsAsPlainText) {
    {
        Window first;
        ASSERT_TRUE(first.open());
    }
    const QString login = "<font color=red size=6>admin</font>";
    sqlite(QStringLiteral("INSERT INTO RUSERS (LOGIN, PASSW) VALUES ('%1', 'x')").arg(login));
    Window w;
    // A BoxPrompter shows real QMessageBox windows, so the label's text and format can be read.
    BoxPrompter boxes;
    ManagerState state = LoadManagerSettings({});
    state.serverProgram = serverProgram();
    MainWindow window(state, boxes);
    ASSERT_TRUE(window.load());
    window.show();
    window.nodeClicked("security");
    auto* list = window.findChild<QListWidget*>("uList");
    // Row 1 is the markup login, listed after admin.
    list->setCurrentRow(1);
    ASSERT_EQ(list->currentItem()->text(), login);
    for (const bool yes : {false, true}) {
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        // A zero-time timer fires once the modal box's event loop runs. It reads the label's text
        // and format and clicks Yes or No, while the Delete click stays blocked in the box until
        // then.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_TRUE(label);
            shown = label->text();
            format = label->textFormat();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        list->setCurrentRow(1);
        QTest::mouseClick(window.findChild<QPushButton*>("usrBUT(2)"), Qt::LeftButton);
        EXPECT_EQ(shown, window.lang().Text(222, {login}));
        // PlainText makes the label show the tags literally instead of rendering them.
        EXPECT_EQ(format, Qt::PlainText);
        // No keeps the row; Yes deletes it.
        EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM RUSERS WHERE LOGIN = '%1'").arg(login)), yes ? "0" : "1");
    }
    // The admin row is untouched, though "admin" appears inside the markup login.
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS WHERE LOGIN = 'admin'"), "1");
}

// "/devmode" with a main folder: a user the window adds logs in to the real server it starts, with "/devmode"
// or without, since both read one library; that library and its -wal and -shm are the user's alone.
TEST(UsersList, InDevelopmentModeTheServerReadsTheLoginsTheWindowAdds) {
    const QString home = QString::fromUtf8(qgetenv("TUNARO_HOME"));
    const QString main = home + QStringLiteral("/main/");
    developmentCopy(main);
    // A free loopback TCP port is saved as the server's port; the Python client below posts to
    // that port.
    const quint16 port = tn::test::freeLoopbackPort(SOCK_STREAM);
    tn::server::SaveServerSetting(QStringLiteral("Port"), QString::number(port));
    tn::server::SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
    Window w;
    ASSERT_TRUE(w.open({"/devmode"}));
    w.window->nodeClicked("security");
    w.window->runDialog = [&](UserDialog& d) {
        fill(d, {"dave12", "pw12345", "pw12345"});
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(0)"), Qt::LeftButton);
    ASSERT_TRUE(listed(w).contains("dave12"));
    // The user was not written to a data file in the main folder.
    EXPECT_FALSE(QFileInfo::exists(main + QStringLiteral("data.tnd")));
    // The library file is always checked; -wal and -shm only if they exist. Masking with 0x7077
    // keeps Qt's owner, group and other bits, so exactly owner read and write must remain: no
    // execute and no group or other access.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QFileInfo f(libraryPath() + QLatin1String(suffix));
        if (*suffix == 0 || f.exists())
            EXPECT_EQ(f.permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner) << suffix; // owner, group, others
    }

    // The real server is started twice, with "/devmode" and without, and both must accept the
    // login.
    for (const QStringList& switches : {QStringList{"/devmode"}, QStringList{}}) {
        SCOPED_TRACE(switches.join(' ').toStdString());
        QProcess server;
        // Forwarded channels put the server's output into the test log.
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        server.start(serverProgram(), switches);
        ASSERT_TRUE(server.waitForStarted(30000));
        // The login page, posted as a browser does once the server listens.
        const QByteArray page = tn::test::python(QStringLiteral(R"(
import sys, time, urllib.error, urllib.parse, urllib.request
form = urllib.parse.urlencode({"login": "dave12", "password": "pw12345"}).encode()
for _ in range(400):
    try:
        print(urllib.request.urlopen("http://127.0.0.1:%s/login.tns" % sys.argv[1], form, timeout=20).read().decode())
        break
    except urllib.error.HTTPError as e:
        print(e.code, e.read().decode())
        break
    except OSError:
        time.sleep(0.1)
)"),
                                                 {QString::number(port)});
        EXPECT_TRUE(page.contains("Logged in as dave12")) << page.constData();
        // The server is stopped and waited for before the next run, since both runs use the same
        // port.
        server.terminate();
        EXPECT_TRUE(server.waitForFinished(60000));
    }
}

namespace {

// The real tnsrvcfg with the given standard input: its exit status and what it said.
std::pair<int, QByteArray> runProgram(const QStringList& args, const QByteArray& input) {
    // The built tnsrvcfg gets the input on standard input, and the write channel is closed so it
    // reads end of input. EXPECT rather than ASSERT is used because this helper returns a value.
    QProcess p;
    p.start(tn::test::binaryDir() + QStringLiteral("/bin/tnsrvcfg"), args);
    EXPECT_TRUE(p.waitForStarted(30000));
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), p.readAllStandardError()};
}

} // namespace

// The real tnsrvcfg's switches: a login is taken as typed, and a new one only when New User would make it; a
// library without a logins table is an error (2), not a login without a password (1).
TEST(PasswordSwitches, TheProgramTakesTheLoginAsGivenByTheWindowsRule) {
    const auto run = runProgram;
    // "Alice1", " bobby1 ", "BOBBY2" and "Dave12" are refused with status 2 and a message about
    // lower-case letters; only "dave12" is made. A new login is neither trimmed nor folded.
    const std::pair<const char*, int> cases[] = {
        {"Alice1", 2}, {" bobby1 ", 2}, {"BOBBY2", 2}, {"Dave12", 2}, {"dave12", 0},
    };
    for (const auto& [login, status] : cases) {
        SCOPED_TRACE(login);
        const auto [code, err] = run({"/setpassword", QString::fromLatin1(login)}, "pw12345\n");
        EXPECT_EQ(code, status) << err.constData();
        if (status != 0)
            EXPECT_TRUE(err.contains("a to z (lower case)")) << err.constData();
    }
    // The ordered subquery makes group_concat list the logins in order, so only admin and dave12
    // exist.
    EXPECT_EQ(sqlite("SELECT group_concat(LOGIN, ' ') FROM (SELECT LOGIN FROM RUSERS ORDER BY LOGIN)"),
              "admin dave12");
    EXPECT_TRUE(oracleAccepts(stored("dave12"), "pw12345"));

    // With the logins table gone the program reports status 2 and "cannot be read", not 1.
    sqlite("DROP TABLE RUSERS");
    const auto [code, err] = run({"/haspassword", "admin"}, {});
    EXPECT_EQ(code, 2) << err.constData();
    EXPECT_TRUE(err.contains("cannot be read")) << err.constData();
}

// Change Password by the keyboard alone: old password, Tab, new, Tab, confirmation, Enter is OK. The check of
// the old password and the store of the new run while the event loop goes on, the dialog and then the window
// showing the busy cursor and taking no input.
TEST(UsersList, ChangePasswordByTheKeyboardWhileTheWindowShowsItIsBusy) {
    {
        Window first;
        ASSERT_TRUE(first.open());
        // carol1 gets a hashed password through the store while the first window is open; the
        // window closes at the end of the block.
        ASSERT_TRUE(UserStore(tn::medialib::LibraryConnection::current().database()).setPassword("carol1", "OldPass"));
    }
    Window w;
    ASSERT_TRUE(w.open());
    w.window->nodeClicked("security");
    auto* list = w.child<QListWidget>("uList");
    list->setCurrentRow(int(listed(w).indexOf("carol1")));
    QWidget* busyWidget = nullptr;
    QSet<QString> sawBusy;
    // An interval of 0 makes the timer fire on each pass of the event loop. On each one it records
    // the busy widget's name if the wait cursor is set and that widget is disabled.
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QCursor* cursor = QApplication::overrideCursor();
        if (cursor && cursor->shape() == Qt::WaitCursor && busyWidget && !busyWidget->isEnabled())
            sawBusy << busyWidget->objectName();
    });
    watch.start();
    bool accepted = false;
    // The dialog is shown and made active so key events reach its real focus. Typing starts in the
    // first focused field, the old password, and each Tab moves on to the next field.
    w.window->runDialog = [&](UserDialog& d) {
        d.show();
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        // While typing, the dialog is the widget watched. After Return the window becomes the one
        // watched, so busy ticks after the dialog are credited to it.
        busyWidget = &d;
        const auto type = [&](const char* text) { QTest::keyClicks(d.focusWidget(), QString::fromLatin1(text)); };
        type("OldPass");
        QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        type("NewPass1");
        QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        type("NewPass1");
        QTest::keyClick(d.focusWidget(), Qt::Key_Return);
        accepted = d.Accepted;
        busyWidget = w.window.get();
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    watch.stop();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(w.prompter.told.isEmpty()) << w.prompter.told.value(0).text.toStdString();
    EXPECT_TRUE(oracleAccepts(stored("carol1"), "NewPass1"));
    // Both the dialog (usrForm) and the main window (mainForm) were seen disabled under the wait
    // cursor.
    EXPECT_EQ(sawBusy, (QSet<QString>{"usrForm", "mainForm"}));
    // Afterward the override cursor is gone and the window takes input again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w.window->isEnabled());
}

// Logins added and removed elsewhere show when the security page is shown again.
TEST(UsersList, ReadWhenThePageIsShown) {
    Window w;
    ASSERT_TRUE(w.open());
    auto* tree = w.child<QTreeWidget>("tv1");
    // Clicks the tree item whose UserRole data equals the key, as a user would, instead of calling
    // nodeClicked.
    const auto show = [&](const char* key) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString() == QLatin1String(key))
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(*it).center());
    };
    show("security");
    EXPECT_EQ(listed(w), QStringList{"admin"});
    // The login is inserted outside the window; it shows only after the page is left and shown
    // again.
    sqlite("INSERT INTO RUSERS (LOGIN, PASSW) VALUES ('erin12', '')");
    show("general");
    show("security");
    EXPECT_EQ(w.window->visiblePage(), 2);
    EXPECT_EQ(listed(w), (QStringList{"admin", "erin12"}));
    // The delete is made outside the window as well; showing another page and coming back reads
    // the list again.
    sqlite("DELETE FROM RUSERS WHERE LOGIN = 'erin12'");
    show("status");
    show("security");
    EXPECT_EQ(listed(w), QStringList{"admin"});
}


// One password rule for the users dialog and /setpassword, counted in characters: a text is stored whole, as
// typed or pasted, or refused with the same message by both; the boxes never cut it. Python's own PBKDF2 says
// what the stored form lets in.
TEST(PasswordRule, TheDialogAndTheProgramStoreTheWholeTextOrRefuseIt) {
    // The emoji is one character but two UTF-16 units and four UTF-8 bytes. So 128 emoji (256
    // units) are stored and 129 refused, and "a" plus 100 emoji (201 units) is stored. The length
    // is counted in characters, not in units or bytes.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char* what;
        QString password;
        int told; // 0: stored
    };
    const Case cases[] = {
        {"200 b", QString(200, u'b'), 246},
        {"129 characters", QString(129, u'c'), 246},
        {"a and 100 emoji", u'a' + smile.repeated(100), 0},
        {"128 emoji", smile.repeated(128), 0},
        {"129 emoji", smile.repeated(129), 246},
        {"4 emoji", smile.repeated(4), 218},
        {"5 emoji", smile.repeated(5), 0},
    };
    Window w;
    ASSERT_TRUE(w.open());
    w.window->nodeClicked("security");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case uses two new six-character logins, one for the dialog and one for the program,
        // so no case meets an earlier row.
        const QString login = QStringLiteral("user%1x").arg(++n), byProgram = QStringLiteral("prog%1x").arg(n);
        // Message 246 takes 128 as its argument and the other refusal takes 5.
        const QString message = c.told ? w.window->lang().Text(c.told, {c.told == 246 ? 128 : 5}) : QString();
        w.prompter.told.clear();
        QString typedLogin, inBox[2];
        w.window->runDialog = [&](UserDialog& d) {
            d.show();
            d.activateWindow();
            QTest::keyClicks(d.findChild<QLineEdit*>("fld(0)"), login);
            // Pasted, as a password manager hands it over.
            QGuiApplication::clipboard()->setText(c.password);
            for (int i = 1; i <= 2; ++i) {
                auto* box = d.findChild<QLineEdit*>(QStringLiteral("fld(%1)").arg(i));
                box->setFocus();
                QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
                inBox[i - 1] = box->text();
            }
            QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
            // A refused dialog stays shown with focus on the password box and is then cancelled.
            if (!d.Accepted) {
                EXPECT_TRUE(d.isVisible());
                EXPECT_EQ(d.focusWidget(), d.findChild<QLineEdit*>("fld(1)"));
                QTest::mouseClick(d.findChild<QPushButton*>("cancelBUT"), Qt::LeftButton);
            }
        };
        QTest::mouseClick(w.child<QPushButton>("usrBUT(0)"), Qt::LeftButton);
        EXPECT_EQ(inBox[0], c.password);
        EXPECT_EQ(inBox[1], c.password);
        // The same text goes to the program as UTF-8 followed by a newline.
        const auto [status, err] = runProgram({"/setpassword", byProgram}, c.password.toUtf8() + '\n');
        if (c.told) {
            ASSERT_EQ(w.prompter.numbers(), QList<int>{c.told});
            EXPECT_EQ(w.prompter.told[0].text, message);
            EXPECT_EQ(status, 2);
            // The program's standard error is its name as a prefix, then the very message the
            // dialog showed.
            EXPECT_EQ(err.trimmed(), "tnsrvcfg: " + message.toUtf8());
            EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM RUSERS WHERE LOGIN IN ('%1', '%2')").arg(login, byProgram)),
                      "0");
        } else {
            EXPECT_TRUE(w.prompter.told.isEmpty()) << w.prompter.told.value(0).text.toStdString();
            EXPECT_EQ(status, 0) << err.constData();
            EXPECT_TRUE(oracleAccepts(stored(login), c.password));
            EXPECT_TRUE(oracleAccepts(stored(byProgram), c.password));
            // Nothing shorter lets in: the text was stored whole, not cut.
            EXPECT_FALSE(oracleAccepts(stored(login), c.password.chopped(2)));
        }
    }
}

// /setpassword on a terminal asks for the password and again for its confirmation, shows neither, and gives the
// terminal back as it was (echo on); two that differ are refused with the users dialog's message. Python's pty
// is the terminal.
TEST(PasswordSwitches, OnATerminalThePasswordIsAskedForAndNotShown) {
    {
        Window w;
        // The window only makes the library; /setpassword then makes carol1 as a new login.
        ASSERT_TRUE(w.open());
    }
    // pty.fork gives the program a real terminal. The child shell runs /setpassword, prints the
    // status and then stty -a on the same terminal. The parent waits for each prompt and types a
    // reply, then reads until the terminal closes by waiting for a NUL that never arrives. The
    // first run types matching passwords, the second two that differ.
    const QByteArray out = tn::test::python(QStringLiteral(R"(
import json, os, pty, select, sys, time
program = sys.argv[1]

def run(first, second):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv("/bin/sh", ["sh", "-c", '"$0" /setpassword carol1; echo "status=$?"; stty -a', program])
    seen = b""
    def until(text):
        nonlocal seen
        end = time.monotonic() + 120
        while text not in seen and time.monotonic() < end:
            if select.select([fd], [], [], 1)[0]:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        return text in seen
    asked = until(b"Password for carol1: ")
    os.write(fd, first + b"\n")
    confirmed = until(b"Password (confirm): ")
    os.write(fd, second + b"\n")
    until(b"\x00")  # never sent: reads what stty says until the terminal closes
    os.waitpid(pid, 0)
    return {"asked": asked, "confirmed": confirmed, "seen": seen.decode("utf-8", "replace")}

print(json.dumps([run(b"Sesame 42", b"Sesame 42"), run(b"Sesame 43", b"Sesame 44")]))
)"),
                                            {tn::test::binaryDir() + QStringLiteral("/bin/tnsrvcfg")});
    const QJsonArray runs = QJsonDocument::fromJson(out).array();
    ASSERT_EQ(runs.size(), 2) << out.constData();
    for (const QJsonValue& v : runs) {
        const QJsonObject r = v.toObject();
        const QString seen = r["seen"].toString();
        EXPECT_TRUE(r["asked"].toBool()) << seen.toStdString();
        EXPECT_TRUE(r["confirmed"].toBool()) << seen.toStdString();
        // Neither typed password appears in the terminal output, so echo was off while they were
        // typed.
        EXPECT_FALSE(seen.contains("Sesame")) << seen.toStdString();
        // stty's own words for an echoing terminal: "echo" without a "-" before it.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|[\\s;])echo([\\s;]|$)")).match(seen).hasMatch())
            << seen.toStdString();
    }
    // The run with matching entries ended with status 0.
    EXPECT_TRUE(runs[0].toObject()["seen"].toString().contains("status=0"));
    const QString refused = runs[1].toObject()["seen"].toString();
    EXPECT_TRUE(refused.contains("status=2"));
    Window w;
    ASSERT_TRUE(w.open());
    // The window is opened here only to read message 217, which the refused run printed after the
    // program's name.
    EXPECT_TRUE(refused.contains("tnsrvcfg: " + w.window->lang().Text(217))) << refused.toStdString();
    // The second run changed nothing, so the first run's password is still the stored one.
    EXPECT_TRUE(oracleAccepts(stored("carol1"), "Sesame 42"));
}

// The users list and dialog: the checks in their order, the stored password form checked by Python's own
// PBKDF2, and "admin", which is always listed and never deleted.
#include "medialib/library/LibraryConnection.h"
#include "servercfg/PasswordTool.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"
#include "servercfg/tests/Fixture.h"
#include "tests/support/TestHome.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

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
    sqlite("INSERT INTO RUSERS (LOGIN, PASSW) VALUES ('carol1', 'OldPass')");
    UserStore store(tn::medialib::LibraryConnection::current().database());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        RecordingPrompter prompter;
        UserDialog d(w.window->lang(), store, prompter, UserDialog::Mode::NewUser, {}, w.window.get());
        d.show();
        fill(d, {c.login, c.password, c.confirm});
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
        EXPECT_EQ(d.Accepted, c.told == 0);
        if (c.told) {
            EXPECT_EQ(prompter.numbers(), QList<int>{c.told});
            ASSERT_TRUE(d.focusWidget());
            EXPECT_EQ(d.focusWidget()->objectName(), c.focus);
            EXPECT_TRUE(d.isVisible());
        } else {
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
        EXPECT_FALSE(d.findChild<QLineEdit*>("fld(0)")->isEnabled());
        EXPECT_TRUE(d.findChild<QLineEdit*>("fld(3)")->isVisible());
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
    QTest::mouseClick(w.child<QPushButton>("saveBUT(1)"), Qt::LeftButton); // nothing changed: not enabled

    // A new user with the longest password the dialog takes.
    const QString longPassword = QString(130, u'p');
    w.window->runDialog = [&](UserDialog& d) {
        QTest::keyClicks(d.findChild<QLineEdit*>("fld(0)"), "dave0123456789xyz"); // cut at 15
        QTest::keyClicks(d.findChild<QLineEdit*>("fld(1)"), longPassword);
        QTest::keyClicks(d.findChild<QLineEdit*>("fld(2)"), longPassword);
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(0)"), Qt::LeftButton);
    EXPECT_EQ(listed(w), (QStringList{"admin", "bob12", "carol1", "dave0123456789x"}));
    EXPECT_TRUE(oracleAccepts(stored("dave0123456789x"), QString(128, u'p')));

    // A clear-text password is accepted once as the old one and replaced by the hashed form.
    auto* list = w.child<QListWidget>("uList");
    list->setCurrentRow(2);
    EXPECT_TRUE(w.child<QPushButton>("usrBUT(1)")->isEnabled());
    w.window->runDialog = [](UserDialog& d) {
        d.findChild<QLineEdit*>("fld(3)")->setText("OldPass");
        d.findChild<QLineEdit*>("fld(1)")->setText("brand new");
        d.findChild<QLineEdit*>("fld(2)")->setText("brand new");
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    EXPECT_TRUE(stored("carol1").startsWith("$pbkdf2-sha256$"));
    EXPECT_TRUE(oracleAccepts(stored("carol1"), "brand new"));
    EXPECT_FALSE(w.child<QPushButton>("usrBUT(1)")->isEnabled()); // the list was rebuilt

    // Delete asks first; No keeps the row.
    list->setCurrentRow(1);
    ASSERT_TRUE(w.child<QPushButton>("usrBUT(2)")->isEnabled());
    w.prompter.answers = {false};
    QTest::mouseClick(w.child<QPushButton>("usrBUT(2)"), Qt::LeftButton);
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS WHERE LOGIN = 'bob12'"), "1");
    list->setCurrentRow(1);
    w.prompter.answers = {true};
    QTest::mouseClick(w.child<QPushButton>("usrBUT(2)"), Qt::LeftButton);
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM RUSERS WHERE LOGIN = 'bob12'"), "0");
    EXPECT_EQ(w.prompter.numbers(), (QList<int>{222, 222}));
    EXPECT_EQ(w.prompter.told[0].text, w.window->lang().Text(222, {"bob12"}));
    EXPECT_EQ(listed(w), (QStringList{"admin", "carol1", "dave0123456789x"}));
    // Users change at once, without the Save button.
    EXPECT_FALSE(w.child<QPushButton>("saveBUT(1)")->isEnabled());
}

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
        tn::test::TempHome home;
        {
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
    ASSERT_EQ(stored("admin"), "");
    w.window->nodeClicked("security");
    w.child<QListWidget>("uList")->setCurrentRow(0);
    bool oldAsked = true;
    w.window->runDialog = [&](UserDialog& d) {
        oldAsked = !d.findChild<QLineEdit*>("fld(3)")->isHidden();
        d.findChild<QLineEdit*>("fld(1)")->setText("first pass");
        d.findChild<QLineEdit*>("fld(2)")->setText("first pass");
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    EXPECT_FALSE(oldAsked);
    EXPECT_TRUE(w.prompter.told.isEmpty());
    EXPECT_TRUE(oracleAccepts(stored("admin"), "first pass"));

    // Now it has one: the next change asks for it.
    w.child<QListWidget>("uList")->setCurrentRow(0);
    w.window->runDialog = [&](UserDialog& d) {
        oldAsked = !d.findChild<QLineEdit*>("fld(3)")->isHidden();
        d.reject();
    };
    QTest::mouseClick(w.child<QPushButton>("usrBUT(1)"), Qt::LeftButton);
    EXPECT_TRUE(oldAsked);
}

// The password switches scripts use: the same hashed form as the dialog, the same length rule.
TEST(PasswordSwitches, StoreTheHashedFormReadFromStandardInput) {
    auto run = [](const QStringList& args, const QByteArray& input) {
        QByteArray buffer = input;
        std::FILE* in = fmemopen(buffer.isEmpty() ? nullptr : buffer.data(), size_t(buffer.size()), "r");
        char* errText = nullptr;
        size_t errSize = 0;
        std::FILE* err = open_memstream(&errText, &errSize);
        const std::optional<int> status = RunPasswordSwitch(args, in ? in : stdin, err);
        if (in)
            std::fclose(in);
        std::fclose(err);
        std::free(errText);
        return status.value_or(-1);
    };
    EXPECT_EQ(run({"/other"}, {}), -1);
    EXPECT_EQ(run({"/haspassword", "admin"}, {}), 1); // a fresh library: made from the template
    ASSERT_EQ(stored("admin"), "");
    const std::pair<const char*, QByteArray> refused[] = {
        {"too short", "abcd\n"}, {"too long", QByteArray(129, 'x') + '\n'}, {"empty line", "\n"}};
    for (const auto& [what, input] : refused)
        EXPECT_EQ(run({"/setpassword", "admin"}, input), 2) << what;
    EXPECT_EQ(run({"/setpassword"}, "s3cret word\n"), 2);
    EXPECT_EQ(stored("admin"), "");
    EXPECT_EQ(run({"/SetPassword", "ADMIN"}, "s3cret word\r\nignored\n"), 0);
    EXPECT_TRUE(oracleAccepts(stored("admin"), "s3cret word"));
    EXPECT_EQ(run({"/haspassword", "admin"}, {}), 0);
}

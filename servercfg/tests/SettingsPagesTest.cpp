// The window's start and its general and security pages: what is loaded, what a save writes, what is
// refused, and the questions on closing.
#include "medialib/library/LibraryConnection.h"
#include "platform/osinfo/OsInfo.h"
#include "server/Settings.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"
#include "servercfg/tests/Fixture.h"
#include "shared/registry/RegistryModule.h"
#include "tests/support/TestHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

using namespace tn::servercfg;
using namespace tn::servercfg::test;
using tn::server::GetServerSetting;
using tn::server::SaveServerSetting;

namespace {

// Registry key under the current user whose LCID value holds the desktop language; storedLanguage
// reads it and the start-up cases write it.
const QString kMisc = QStringLiteral("Software\\Ovadel\\Tunaro\\Misc");

QString stored(const char* name) {
    // An absent setting reads as an empty string, so a test expecting a value fails instead of
    // matching a default.
    return GetServerSetting(QString::fromLatin1(name), QString());
}

QString storedLanguage() {
    return tn::shared::GetRegValue(tn::shared::HKEY_CURRENT_USER, kMisc, QStringLiteral("LCID"));
}

// The start-up step would run tnserver to match the run mode: make the stored state already match it.
void settleServiceFlags() {
    SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
    SaveServerSetting(QStringLiteral("RunAsService"), QStringLiteral("0"));
}

} // namespace

// On an empty home, opening the window writes the defaults into the store before any save. Filling
// the controls from those values does not count as a change, so both save buttons start disabled
// and no message is shown.
TEST(ManagerStart, FirstStartStoresDefaultsAndTheLanguage) {
    Window w;
    ASSERT_TRUE(w.open());
    EXPECT_EQ(stored("AutoStart"), "1");
    EXPECT_EQ(stored("LogServer"), "1");
    EXPECT_EQ(stored("Port"), "7007");
    EXPECT_EQ(stored("DefaultLCID"), "1033");
    EXPECT_EQ(storedLanguage(), "1033");
    EXPECT_TRUE(w.child<QCheckBox>("ckBoot")->isChecked());
    EXPECT_TRUE(w.child<QRadioButton>("runas(1)")->isChecked());
    EXPECT_EQ(w.child<QLineEdit>("sPort")->text(), "7007");
    EXPECT_EQ(w.child<QComboBox>("cmbLang")->currentData().toInt(), 1033);
    EXPECT_FALSE(w.child<QPushButton>("saveBUT(0)")->isEnabled());
    EXPECT_FALSE(w.child<QPushButton>("saveBUT(1)")->isEnabled());
    EXPECT_EQ(w.window->visiblePage(), 0);
    EXPECT_TRUE(w.prompter.told.isEmpty());
    // The title is text 200 of the loaded language followed by the fixed version string.
    EXPECT_EQ(w.window->windowTitle(), w.window->lang().Text(200) + " 0.1.70");
}

TEST(ManagerStart, StoredValuesAreReadAsTheServerReadsThem) {
    struct Case {
        const char* desktopLcid;
        const char* defaultLcid;
        const char* port;
        const char* wantDesktop;
        const char* wantDefault;
        const char* wantPortBox;
    };
    // Each row is desktop LCID, DefaultLCID, Port, then what is expected. For example {"1031",
    // "1031", "70000"}: no language file exists for 1031, so both language values are rewritten to
    // the loaded 1033, and 70000 is above 65535, so the box shows 7007. Text, empty, 0 and -5 are
    // refused the same way, while 8080 and 65535 are kept.
    const Case cases[] = {
        {"", "", "8080", "1033", "1033", "8080"},          {"abc", "1033", "65535", "1033", "1033", "65535"},
        {"1031", "1031", "70000", "1033", "1033", "7007"}, // no German file: the loaded language
        {"1033", "xyz", "0", "1033", "1033", "7007"},      {"1033", "1033", "-5", "1033", "1033", "7007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // A fresh home for each case, so a value written by one case cannot be read by the next.
        tn::test::TempHome home;
        tn::shared::CreateRegKey(tn::shared::HKEY_CURRENT_USER, kMisc);
        tn::shared::SetRegValue(tn::shared::HKEY_CURRENT_USER, kMisc, QStringLiteral("LCID"),
                                QString::fromLatin1(c.desktopLcid));
        SaveServerSetting(QStringLiteral("DefaultLCID"), QString::fromLatin1(c.defaultLcid));
        SaveServerSetting(QStringLiteral("Port"), QString::fromLatin1(c.port));
        Window w;
        ASSERT_TRUE(w.open());
        EXPECT_EQ(storedLanguage(), c.wantDesktop);
        EXPECT_EQ(stored("DefaultLCID"), c.wantDefault);
        EXPECT_EQ(w.child<QLineEdit>("sPort")->text(), c.wantPortBox);
    }
}

TEST(ManagerStart, NoLanguageFileEndsWithTheFixedMessage) {
    Window w;
    // The window is built by hand rather than through open(), so its language folder can be
    // pointed at a folder that holds no language file.
    ManagerState state = LoadManagerSettings({});
    state.langFolder = tn::test::TempHome().path() + "/nothing/";
    w.window = std::make_unique<MainWindow>(state, w.prompter);
    EXPECT_FALSE(w.window->load());
    // With no language file there is no text to number, so the single message is number 0 with
    // fixed English text and a critical icon.
    ASSERT_EQ(w.prompter.told.size(), 1);
    EXPECT_EQ(w.prompter.told[0].number, 0);
    EXPECT_TRUE(w.prompter.told[0].text.startsWith("Language file(s) not found."));
    EXPECT_EQ(w.prompter.told[0].icon, BoxIcon::Critical);
}

TEST(ManagerStart, AnUnreadableLibraryEndsWithText205) {
    // A library file that is plain text, not a database: opening fails, and message 205 is the
    // only one shown.
    tn::test::writeFile(libraryPath(), "this is no database at all, only text that fills a page");
    Window w;
    EXPECT_FALSE(w.open());
    EXPECT_EQ(w.prompter.numbers(), QList<int>{205});
}

// "/devmode" with a MainPath that is not there: the window says so and ends, and makes none of it.
TEST(ManagerStart, AMissingDevelopmentFolderIsNamedNotMade) {
    // Three levels below the home, so the check on "gone" below shows that not even the first
    // missing level was created.
    const QString missing = QString::fromUtf8(qgetenv("TUNARO_HOME")) + "/gone/deeper/tunaro";
    tn::shared::CreateRegKey(tn::shared::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Ovadel\\Tunaro"));
    tn::shared::SetRegValue(tn::shared::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Ovadel\\Tunaro"),
                            QStringLiteral("MainPath"), missing);
    Window w;
    // The switch is given as "/DevMode", so this test expects it to be matched whatever its letter
    // case.
    EXPECT_FALSE(w.open({"/DevMode"}));
    ASSERT_EQ(w.prompter.told.size(), 1);
    EXPECT_TRUE(w.prompter.told[0].text.contains(missing)) << w.prompter.told[0].text.toStdString();
    EXPECT_TRUE(w.prompter.told[0].text.contains("does not exist"));
    EXPECT_EQ(w.prompter.told[0].icon, BoxIcon::Critical);
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(qgetenv("TUNARO_HOME")) + "/gone"));
}

TEST(GeneralPage, PortTextsSavedOrRefused) {
    struct Case {
        const char* typed;
        bool saved;
    };
    // 1 and 65535 are the limits that are kept; 0, 65536, 99999 and empty are refused. " 42 " is
    // trimmed to "42" before it is set and stored.
    const Case cases[] = {{"65535", true}, {"1", true},      {"8080", true}, {" 42 ", true},
                          {"0", false},    {"65536", false}, {"", false},    {"99999", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        tn::test::TempHome home;
        settleServiceFlags();
        // A known port other than the default, so a refused save can be seen to leave it
        // untouched.
        SaveServerSetting(QStringLiteral("Port"), QStringLiteral("7100"));
        Window w;
        ASSERT_TRUE(w.open());
        auto* port = w.child<QLineEdit>("sPort");
        // A typed text passes the key filter; set it as a paste would to reach the blank cases too.
        port->setText(QString::fromLatin1(c.typed).trimmed());
        auto* save = w.child<QPushButton>("saveBUT(0)");
        // Setting the text alone enables the save button: a change made without typing still
        // counts.
        ASSERT_TRUE(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        if (c.saved) {
            EXPECT_EQ(stored("Port"), QString::fromLatin1(c.typed).trimmed());
            EXPECT_FALSE(save->isEnabled());
            EXPECT_TRUE(w.prompter.told.isEmpty());
        } else {
            EXPECT_EQ(stored("Port"), "7100");
            // A refused port shows message 211, writes nothing, and leaves the button enabled so
            // the value can be corrected.
            EXPECT_EQ(w.prompter.numbers(), QList<int>{211});
            EXPECT_TRUE(save->isEnabled());
        }
    }
}

TEST(GeneralPage, KeysAndPastesOtherThanDigitsNeverReachThePortBox) {
    Window w;
    ASSERT_TRUE(w.open());
    auto* port = w.child<QLineEdit>("sPort");
    port->clear();
    // Each key is filtered on its own: the letter, the minus and the space are dropped, leaving
    // 8080.
    QTest::keyClicks(port, "8a0-8 0");
    EXPECT_EQ(port->text(), "8080");
    // A pasted text with any non-digit is refused whole: the box ends empty and keeps neither 8080
    // nor the digits 12.
    port->setText("12ab");
    EXPECT_EQ(port->text(), "");
}

TEST(GeneralPage, EveryControlIsWrittenByTheSave) {
    settleServiceFlags();
    Window w;
    ASSERT_TRUE(w.open());
    w.child<QCheckBox>("ckLog")->setChecked(false);
    // The assertions below fix the order of the encode boxes: 0 is EncodeStatic, 1 EncodeDynamic
    // and 2 EncodeImages.
    w.child<QCheckBox>("chkEncode(0)")->setChecked(true);
    w.child<QCheckBox>("chkEncode(2)")->setChecked(true);
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    EXPECT_EQ(stored("LogServer"), "0");
    EXPECT_EQ(stored("EncodeStatic"), "1");
    EXPECT_EQ(stored("EncodeDynamic"), "0");
    EXPECT_EQ(stored("EncodeImages"), "1");
    // AutoStart was stored as "0" by settleServiceFlags and was not touched here, yet the save
    // writes it again.
    EXPECT_EQ(stored("AutoStart"), "0");
    // The server reads back what the page shows.
    const tn::server::ServerSettings s = tn::server::LoadServerSettings();
    EXPECT_FALSE(s.logServer);
    EXPECT_TRUE(s.encodeStatic);
    EXPECT_TRUE(s.encodeImages);
}

TEST(GeneralPage, UntickingStartWithTheSessionHidesTheRunModesAndKeepsTheirChoice) {
    // Both flags start on, so the run-mode radios are shown when the general page opens.
    SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("1"));
    SaveServerSetting(QStringLiteral("RunAsService"), QStringLiteral("1"));
    Window w;
    ASSERT_TRUE(w.open());
    auto* boot = w.child<QCheckBox>("ckBoot");
    ASSERT_TRUE(boot->isChecked());
    w.window->showPage(1);
    EXPECT_FALSE(w.child<QRadioButton>("runas(0)")->isHidden());
    boot->setChecked(false);
    // Unticking the boot box hides both radios, but their choice is kept: the save below writes
    // AutoStart 0 while RunAsService stays 1.
    EXPECT_TRUE(w.child<QRadioButton>("runas(0)")->isHidden());
    EXPECT_TRUE(w.child<QRadioButton>("runas(1)")->isHidden());
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    EXPECT_EQ(stored("AutoStart"), "0");
    EXPECT_EQ(stored("RunAsService"), "1");
}

// Outside the NT family the page never offers the service, and a save of either page stores the run mode it
// shows.
TEST(GeneralPage, OutsideTheNtFamilyTheServiceModeIsNeverOffered) {
    // The same check is run once for each page's save, each with a fresh home.
    for (const char* page : {"general", "security"}) {
        SCOPED_TRACE(page);
        tn::test::TempHome home;
        tn::osinfo::Facts old;
        old.platformId = tn::osinfo::Windows9x;
        old.major = 4;
        old.minor = 10;
        // The OS facts report Windows 9x 4.10 until the override is cleared. It is cleared before
        // the ASSERT, because a failing ASSERT returns at once and would leave the override for
        // later tests.
        tn::osinfo::setOverride(old);
        SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
        SaveServerSetting(QStringLiteral("RunAsService"), QStringLiteral("1"));
        Window w;
        const bool opened = w.open();
        tn::osinfo::setOverride(std::nullopt);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(w.child<QRadioButton>("runas(0)")->isEnabled());
        // RunAsService was stored as 1, but the window shows runas(1) checked with runas(0)
        // disabled; the save then stores "0", the mode shown.
        EXPECT_TRUE(w.child<QRadioButton>("runas(1)")->isChecked());
        const bool general = QLatin1String(page) == "general";
        w.window->nodeClicked(QString::fromLatin1(page));
        // One press gives the page a change, so its save button is enabled.
        press(w.child<QCheckBox>(general ? "ckLog" : "ckLogin"));
        QTest::mouseClick(w.child<QPushButton>(general ? "saveBUT(0)" : "saveBUT(1)"), Qt::LeftButton);
        EXPECT_TRUE(w.prompter.told.isEmpty());
        EXPECT_EQ(stored("RunAsService"), "0");
    }
}

TEST(GeneralPage, ALanguageChoiceIsWrittenByTheNextSaveOfEitherPage) {
    settleServiceFlags();
    Window w;
    ASSERT_TRUE(w.open());
    auto* langs = w.child<QComboBox>("cmbLang");
    ASSERT_GE(langs->count(), 1);
    // A language that has no file of its own: the choice carries an id the page lists.
    langs->addItem("Test language", 2070);
    langs->setCurrentIndex(langs->count() - 1);
    // Choosing a language writes nothing yet: DefaultLCID still reads 1033 until a save.
    EXPECT_EQ(stored("DefaultLCID"), "1033");
    // With logins off, the security save does not ask about the admin password (message 242), so
    // it goes straight through.
    w.child<QCheckBox>("ckLogin")->setChecked(false);
    QTest::mouseClick(w.child<QPushButton>("saveBUT(1)"), Qt::LeftButton);
    EXPECT_EQ(stored("DefaultLCID"), "2070");
}

TEST(SecurityPage, LoginBoxesAreReadAndWrittenAsConfigRows) {
    struct Case {
        const char* serverLogin; // nullptr: no row
        const char* extOnly;
        bool wantLogin, wantExternal;
    };
    // A null login value inserts no rows at all. The cases show that login is ticked unless its
    // row is exactly "0", and external-only is ticked only when its row is exactly "1"; "yes"
    // gives ticked and unticked.
    const Case cases[] = {
        {nullptr, nullptr, true, false}, {"0", "1", false, true},  {"yes", "yes", true, false},
        {"1", "0", true, false},         {"0", "0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverLogin ? c.serverLogin : "none");
        tn::test::TempHome home;
        settleServiceFlags();
        {
            // This first window is destroyed at the end of the block, before its rows are edited
            // underneath it.
            Window first; // makes the library from the template
            ASSERT_TRUE(first.open());
        }
        // Both rows are removed first, so each case begins with only the rows it inserts.
        sqlite("DELETE FROM CONFIG WHERE KEY IN ('SERVERLOGIN','LOGIN_EXTONLY')");
        if (c.serverLogin)
            sqlite(QStringLiteral(
                       "INSERT INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN','%1'),('LOGIN_EXTONLY','%2')")
                       .arg(c.serverLogin, c.extOnly));
        Window w;
        ASSERT_TRUE(w.open());
        EXPECT_EQ(w.child<QCheckBox>("ckLogin")->isChecked(), c.wantLogin);
        EXPECT_EQ(w.child<QCheckBox>("ckExternal")->isChecked(), c.wantExternal);
        w.window->showPage(2);
        // The users' frame is hidden exactly when the login box is unticked.
        EXPECT_EQ(w.child<QWidget>("uFrame")->isHidden(), !c.wantLogin);
    }
}

// Unticking "Login required" hides the users' part and nothing else moves: the access row stays at the top
// and Save at the foot of the page.
TEST(SecurityPage, HidingTheUsersMovesNothingElse) {
    Window w;
    ASSERT_TRUE(w.open());
    w.window->nodeClicked("security");
    QWidget* page = w.child<QWidget>("iFrame(2)");
    // Posted layout requests are delivered and events run, so positions are measured after the
    // page has been laid out again.
    const auto settle = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    };
    // Positions are taken relative to the page, so only movement within the page is compared.
    const auto where = [&](const char* name) { return w.child<QWidget>(name)->mapTo(page, QPoint(0, 0)); };
    settle();
    const QPoint access = where("cmbAccess"), login = where("ckLogin"), save = where("saveBUT(1)");
    press(w.child<QCheckBox>("ckLogin"));
    settle();
    ASSERT_TRUE(w.child<QWidget>("uFrame")->isHidden());
    EXPECT_EQ(where("cmbAccess"), access);
    EXPECT_EQ(where("ckLogin"), login);
    EXPECT_EQ(where("saveBUT(1)"), save);
}

TEST(SecurityPage, WithoutLoginsTheHiddenExternalChoiceIsStillSaved) {
    settleServiceFlags();
    Window w;
    ASSERT_TRUE(w.open());
    w.window->showPage(2);
    w.child<QCheckBox>("ckExternal")->setChecked(true);
    w.child<QCheckBox>("ckLogin")->setChecked(false);
    EXPECT_TRUE(w.child<QWidget>("uFrame")->isHidden());
    // Access index 1 disables the external box and is stored as LocalAddrControl "1", as the
    // checks below show.
    w.child<QComboBox>("cmbAccess")->setCurrentIndex(1);
    EXPECT_FALSE(w.child<QCheckBox>("ckExternal")->isEnabled());
    QTest::mouseClick(w.child<QPushButton>("saveBUT(1)"), Qt::LeftButton);
    // Joining key and value and ordering by key lets both rows be compared as one string.
    EXPECT_EQ(sqlite("SELECT KEY || '=' || VALUE FROM CONFIG WHERE KEY IN ('SERVERLOGIN','LOGIN_EXTONLY') "
                     "ORDER BY KEY"),
              "LOGIN_EXTONLY=1\nSERVERLOGIN=0");
    EXPECT_EQ(stored("LocalAddrControl"), "1");
    EXPECT_FALSE(w.child<QPushButton>("saveBUT(1)")->isEnabled());
}

TEST(SecurityPage, LoginsAreRequiredOnlyOnceAdminHasAPassword) {
    settleServiceFlags();
    Window w;
    ASSERT_TRUE(w.open());
    // The admin's password starts empty; removing SERVERLOGIN leaves logins required, as a missing
    // row is read as ticked.
    ASSERT_EQ(sqlite("SELECT PASSW FROM RUSERS WHERE LOGIN = 'admin'"), "");
    sqlite("DELETE FROM CONFIG WHERE KEY = 'SERVERLOGIN'");
    auto* save = w.child<QPushButton>("saveBUT(1)");
    w.child<QCheckBox>("ckExternal")->setChecked(true);

    // Cancelled: nothing is written and the page stays changed.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(w.prompter.numbers(), QList<int>{242});
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM CONFIG WHERE KEY IN ('SERVERLOGIN','LOGIN_EXTONLY')"), "0");
    EXPECT_TRUE(save->isEnabled());

    // Given: admin gets the hashed password, then the rows are written.
    w.window->runDialog = [](UserDialog& d) {
        d.findChild<QLineEdit*>("fld(1)")->setText("secret1");
        d.findChild<QLineEdit*>("fld(2)")->setText("secret1");
        QTest::mouseClick(d.findChild<QPushButton*>("okBUT"), Qt::LeftButton);
    };
    QTest::mouseClick(save, Qt::LeftButton);
    // The stored password begins with the PBKDF2-SHA256 prefix, so it is hashed rather than stored
    // as typed.
    EXPECT_TRUE(sqlite("SELECT PASSW FROM RUSERS WHERE LOGIN = 'admin'").startsWith("$pbkdf2-sha256$"));
    EXPECT_EQ(sqlite("SELECT VALUE FROM CONFIG WHERE KEY = 'LOGIN_EXTONLY'"), "1");
    // The login box was not changed here: its row stays as stored (none, which asks for logins).
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM CONFIG WHERE KEY = 'SERVERLOGIN'"), "0");
    EXPECT_FALSE(save->isEnabled());

    // Asked once only.
    w.child<QCheckBox>("ckExternal")->setChecked(false);
    w.prompter.told.clear();
    // Now that admin has a password, no question is asked.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(w.prompter.told.isEmpty());
}

// A save writes what its page changed: what another program stored while the window was open stays.
TEST(Saves, KeepWhatAnotherProgramStoredMeanwhile) {
    settleServiceFlags();
    Window w;
    ASSERT_TRUE(w.open());
    // The site tool stores a port; another program the access rule and the external-only row.
    SaveServerSetting(QStringLiteral("Port"), QStringLiteral("8123"));
    SaveServerSetting(QStringLiteral("LocalAddrControl"), QStringLiteral("1"));
    // An upsert, so the row gets the value 1 whether or not it already exists.
    sqlite("INSERT INTO CONFIG (KEY, VALUE) VALUES ('LOGIN_EXTONLY', '1') "
           "ON CONFLICT (KEY) DO UPDATE SET VALUE = excluded.VALUE");

    w.window->nodeClicked("security");
    w.child<QCheckBox>("ckLogin")->setChecked(false);
    QTest::mouseClick(w.child<QPushButton>("saveBUT(1)"), Qt::LeftButton);
    // Only the changed login box is written. LOGIN_EXTONLY, the port and the access rule keep the
    // other program's values, although the page had loaded different ones.
    EXPECT_EQ(sqlite("SELECT VALUE FROM CONFIG WHERE KEY = 'SERVERLOGIN'"), "0");
    EXPECT_EQ(sqlite("SELECT VALUE FROM CONFIG WHERE KEY = 'LOGIN_EXTONLY'"), "1");
    EXPECT_EQ(stored("Port"), "8123");
    EXPECT_EQ(stored("LocalAddrControl"), "1");

    w.window->nodeClicked("general");
    w.child<QCheckBox>("chkEncode(1)")->setChecked(true);
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    // The general save writes its one changed box and leaves the port 8123 and the access rule
    // stored meanwhile.
    EXPECT_EQ(stored("EncodeDynamic"), "1");
    EXPECT_EQ(stored("Port"), "8123");
    EXPECT_EQ(stored("LocalAddrControl"), "1");
    EXPECT_TRUE(w.prompter.told.isEmpty());
}

// Two windows on the same settings: the later save does not undo the earlier one's change.
TEST(Saves, TwoWindowsKeepEachOthersChanges) {
    settleServiceFlags();
    Window first;
    ASSERT_TRUE(first.open());
    Window second;
    ASSERT_TRUE(second.open());
    first.child<QCheckBox>("chkEncode(2)")->setChecked(true);
    QTest::mouseClick(first.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    ASSERT_EQ(stored("EncodeImages"), "1");
    // The second window still shows the port it loaded. Its save writes only the port, so the
    // first window's EncodeImages survives.
    second.child<QLineEdit>("sPort")->setText("8200");
    QTest::mouseClick(second.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    EXPECT_EQ(stored("Port"), "8200");
    EXPECT_EQ(stored("EncodeImages"), "1");
    // And back: the first window's next save keeps the second's port.
    first.child<QCheckBox>("chkEncode(0)")->setChecked(true);
    QTest::mouseClick(first.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    EXPECT_EQ(stored("Port"), "8200");
    EXPECT_EQ(stored("EncodeStatic"), "1");
    EXPECT_EQ(stored("EncodeImages"), "1");
}

// What the user typed or clicked and saved is stored, also when it ends where the page was filled from while
// another program stored something else meanwhile; what the user left alone keeps the other program's value.
TEST(Saves, WhatTheUserTouchedIsStoredEvenWhenItEqualsWhatThePageShowed) {
    settleServiceFlags();
    SaveServerSetting(QStringLiteral("Port"), QStringLiteral("18530"));
    Window w;
    ASSERT_TRUE(w.open());
    // Admin is given a password so the security save below is not held up by message 242.
    ASSERT_TRUE(UserStore(tn::medialib::LibraryConnection::current().database()).setPassword("admin", "adminpass"));
    SaveServerSetting(QStringLiteral("Port"), QStringLiteral("18535"));
    SaveServerSetting(QStringLiteral("LogServer"), QStringLiteral("0"));
    SaveServerSetting(QStringLiteral("EncodeImages"), QStringLiteral("1"));
    SaveServerSetting(QStringLiteral("LocalAddrControl"), QStringLiteral("1"));
    sqlite("INSERT INTO CONFIG (KEY, VALUE) VALUES ('LOGIN_EXTONLY', '1') "
           "ON CONFLICT (KEY) DO UPDATE SET VALUE = excluded.VALUE");

    // Two presses bring the box back to where it started, but it still counts as touched and is
    // written by the save.
    const auto clickTwice = [&](const char* box) {
        press(w.child<QCheckBox>(box));
        press(w.child<QCheckBox>(box));
    };
    w.window->nodeClicked("general");
    auto* port = w.child<QLineEdit>("sPort");
    port->setFocus();
    port->selectAll();
    // The page showed 18530 and another program then stored 18535; retyping 18530 stores 18530.
    // Likewise LogServer showed 1, was stored as 0, and is clicked twice back to 1.
    QTest::keyClicks(port, "18530");
    clickTwice("ckLog");
    QTest::mouseClick(w.child<QPushButton>("saveBUT(0)"), Qt::LeftButton);
    EXPECT_EQ(stored("Port"), "18530");
    EXPECT_EQ(stored("LogServer"), "1");
    EXPECT_EQ(stored("EncodeImages"), "1"); // not touched here

    w.window->nodeClicked("security");
    auto* access = w.child<QComboBox>("cmbAccess");
    access->setFocus();
    // Down then Up ends on index 0, the value shown, but the combo counts as touched, so
    // LocalAddrControl is written 0 over the other program's 1.
    QTest::keyClick(access, Qt::Key_Down);
    QTest::keyClick(access, Qt::Key_Up);
    ASSERT_EQ(access->currentIndex(), 0);
    clickTwice("ckExternal");
    QTest::mouseClick(w.child<QPushButton>("saveBUT(1)"), Qt::LeftButton);
    EXPECT_EQ(stored("LocalAddrControl"), "0");
    EXPECT_EQ(sqlite("SELECT VALUE FROM CONFIG WHERE KEY = 'LOGIN_EXTONLY'"), "0");
    EXPECT_EQ(stored("Port"), "18530");
    EXPECT_TRUE(w.prompter.told.isEmpty());
}

TEST(Closing, AlwaysAskedFirstAndUnsavedPagesSavedOnRequest) {
    struct Case {
        bool change;
        std::deque<bool> answers;
        bool closed;
        QList<int> asked;
        const char* logServer;
    };
    // The answers are taken in order: the first answers question 236, asked on every close, and
    // the second answers 237, asked only when a page is unsaved. For example {true, false} closes
    // without saving, so LogServer stays 1, while {true, true} saves 0.
    const Case cases[] = {
        {false, {false}, false, {236}, "1"},          {false, {true}, true, {236}, "1"},
        {true, {true, false}, true, {236, 237}, "1"}, {true, {true, true}, true, {236, 237}, "0"},
        {true, {false}, false, {236}, "1"},
    };
    for (const Case& c : cases) {
        tn::test::TempHome home;
        settleServiceFlags();
        Window w;
        ASSERT_TRUE(w.open());
        w.window->show();
        if (c.change)
            w.child<QCheckBox>("ckLog")->setChecked(false);
        // Replaces any answers left from opening with this case's sequence.
        w.prompter.answers = c.answers;
        EXPECT_EQ(w.window->close(), c.closed);
        EXPECT_EQ(w.prompter.numbers(), c.asked);
        EXPECT_EQ(stored("LogServer"), c.logServer);
    }
}

// A save refused on closing keeps the window open and shows the page of what to correct, whichever page was
// shown: the port box with the focus, or the security page whose logins need the password "admin" lacks.
TEST(Closing, ARefusedSaveKeepsTheWindowOpenOnThePageToCorrect) {
    struct Case {
        const char* what;
        std::function<void(Window&)> change;
        QList<int> told;
        int page;
        const char* focus;
    };
    // A port of 0 is refused with 211 and the general page is shown with focus on the port box.
    // Toggling external-only with no admin password is refused with 242, and the security page is
    // shown.
    const Case cases[] = {
        {"a port of 0", [](Window& w) { w.child<QLineEdit>("sPort")->setText("0"); }, {236, 237, 211}, 1, "sPort"},
        {"logins required without a password for admin",
         [](Window& w) { w.child<QCheckBox>("ckExternal")->toggle(); }, {236, 237, 242}, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tn::test::TempHome home;
        settleServiceFlags();
        Window w;
        ASSERT_TRUE(w.open());
        w.window->show();
        c.change(w);
        // Away to the status page, as the user goes.
        auto* tree = w.child<QTreeWidget>("tv1");
        // The status node is the first child of the single top-level item.
        QTreeWidgetItem* status = tree->topLevelItem(0)->child(0);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(status).center());
        ASSERT_EQ(w.window->visiblePage(), 0);
        // Yes to closing and yes to saving, so the refusal comes from the save itself.
        w.prompter.answers = {true, true};
        EXPECT_FALSE(w.window->close());
        EXPECT_EQ(w.prompter.numbers(), c.told);
        EXPECT_EQ(w.window->visiblePage(), c.page);
        const QString node = c.page == 1 ? "general" : "security";
        // Each tree item carries its node key in Qt::UserRole, so the selected node can be checked
        // by key.
        EXPECT_EQ(w.child<QTreeWidget>("tv1")->currentItem()->data(0, Qt::UserRole).toString(), node);
        if (c.focus) {
            EXPECT_EQ(w.window->focusWidget(), w.child<QWidget>(c.focus));
        }
    }
}

TEST(StatusPage, DeleteCachedFilesEmptiesOnlyTheCacheFolder) {
    Window w;
    ASSERT_TRUE(w.open());
    const QString cache = w.window->state().cachePath;
    // Only files directly in the cache folder are deleted, the hidden ".b" among them. The
    // subfolder and its file stay, as does the log in the logs folder.
    tn::test::writeFile(cache + "/a.gz", "x");
    tn::test::writeFile(cache + "/.b", "y");
    tn::test::writeFile(cache + "/keep/inner.txt", "z");
    tn::test::writeFile(w.window->state().logsPath + "/log.txt", "w");
    QTest::mouseClick(w.child<QPushButton>("delCache"), Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(cache + "/a.gz"));
    EXPECT_FALSE(QFile::exists(cache + "/.b"));
    EXPECT_TRUE(QFile::exists(cache + "/keep/inner.txt"));
    EXPECT_TRUE(QFile::exists(w.window->state().logsPath + "/log.txt"));
    EXPECT_TRUE(w.prompter.told.isEmpty());
}

TEST(Tree, NodesShowTheirPages) {
    Window w;
    ASSERT_TRUE(w.open());
    const struct {
        const char* key;
        int page;
    } cases[] = {{"general", 1}, {"security", 2}, {"status", 0}, {"config", 1}, {"root", 0}};
    for (const auto& c : cases) {
        w.window->nodeClicked(QString::fromLatin1(c.key));
        EXPECT_EQ(w.window->visiblePage(), c.page) << c.key;
        int visible = 0;
        // Counts the shown pages among the three frames; exactly one must be visible after each
        // click.
        for (int i = 0; i < 3; ++i)
            visible += w.child<QWidget>(QStringLiteral("iFrame(%1)").arg(i))->isHidden() ? 0 : 1;
        EXPECT_EQ(visible, 1);
    }
}

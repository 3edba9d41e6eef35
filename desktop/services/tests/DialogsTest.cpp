// The small dialogs offscreen: option list, file summary, program options, about box and splash.
#include "desktop/services/AboutForm.h"
#include "desktop/services/AppInfo.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/ConfigForm.h"
#include "desktop/services/OptionForms.h"
#include "desktop/services/SplashForm.h"
#include "desktop/services/WindowServices.h"

#include "platform/registry/Testing.h"
#include "shared/lang/MUI.h"
#include "tests/support/TestHome.h"
#include "utility/controls/OvCheckBox.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tn::desktop;

namespace {

// Finds a push button by its object name; returns null when none has that name, so callers crash
// on a misspelt name rather than silently passing.
QPushButton* button(QWidget& w, const char* name) {
    return w.findChild<QPushButton*>(QString::fromLatin1(name));
}

// Shows the dialog modally and runs `act` once it is up.
void execWith(QDialog& d, const std::function<void()>& act) {
    // A zero-delay timer fires only once the modal loop of exec() below is running, so `act` sees
    // the dialog shown. Its context object `d` drops the call if the dialog is gone first.
    QTimer::singleShot(0, &d, act);
    d.exec();
}

// Reads a stored setting as text, with an empty string when the key is absent.
QString stored(const QString& path) {
    return ReadAppSetting(path, QString());
}

// Loads the built English language files (LCID 1033) from the build tree, for texts that must
// match with or without a language.
tn::lang::clsMUI english() {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    return mui;
}

} // namespace

TEST(OptionForm, AlternativesStackAndAnswer) {
    optionForm f;
    f.Add(QStringLiteral("Remove from the library"));
    f.Add(QStringLiteral("Remove and delete the files"));
    f.Add(QStringLiteral("Keep"));
    ASSERT_EQ(f.count(), 3);
    for (int i = 1; i < 3; ++i) {
        // Each alternative sits 24 below the one before (360 / 15), in one column with the first.
        EXPECT_EQ(f.opt(i)->y() - f.opt(i - 1)->y(), 360 / 15);
        EXPECT_EQ(f.opt(i)->x(), f.opt(0)->x());
    }
    EXPECT_TRUE(f.opt(0)->isChecked());
    EXPECT_EQ(f.OptionSelected(), 0);
    // The buttons sit 35 (525 / 15) below the last option, and the form ends 38 (570 / 15) below
    // them.
    EXPECT_EQ(button(f, "okBut")->y(), f.opt(2)->y() + 525 / 15);
    EXPECT_EQ(button(f, "cancelBUT")->y(), button(f, "okBut")->y());
    EXPECT_EQ(f.height(), button(f, "okBut")->y() + 570 / 15);

    // Indexes outside 0..count-1 are ignored in both directions, so the first option stays chosen.
    f.setOptionSelected(5); // out of range: no change
    f.setOptionSelected(-1);
    EXPECT_EQ(f.OptionSelected(), 0);
    f.setOptionSelected(2);
    EXPECT_EQ(f.OptionSelected(), 2);

    const struct {
        const char* press;
        int result;
    } cases[] = {{"okBut", 1}, {"cancelBUT", 2}, {nullptr, 0}};
    for (const auto& c : cases) {
        optionForm d;
        d.Add(QStringLiteral("a"));
        d.Add(QStringLiteral("b"));
        execWith(d, [&] {
            d.opt(1)->click();
            if (c.press)
                button(d, c.press)->click();
            else
                d.close(); // the window's close box
        });
        EXPECT_EQ(d.DialogResult, c.result) << (c.press ? c.press : "close box");
        // The option clicked before closing is kept whichever way the dialog ends.
        EXPECT_EQ(d.OptionSelected(), 1);
    }
}

// The option dialog as the list actions and the clean-up open it: its texts come from the loaded language,
// and Esc is its Cancel button (result 2, no choice), as Enter is OK.
TEST(OptionForm, ChooseOptionTakesTheLanguageAndEscCancels) {
    tn::test::TempHome home;
    QString text = QString::fromUtf8(tn::test::readFile(tn::test::sourceDir() + "/resources/lang/English.lang"));
    // The English source is turned into a German file by swapping its header and the two button
    // captions, so texts that come out of it prove the loaded language was used.
    text.replace(QStringLiteral("TNLF V1.0$1033$English"), QStringLiteral("TNLF V1.0$1031$Deutsch"));
    text.replace(QStringLiteral("optionForm.okBut.Caption=&OK"), QStringLiteral("optionForm.okBut.Caption=&Gut"));
    text.replace(QStringLiteral("optionForm.cancelBUT.Caption=&Cancel"),
                 QStringLiteral("optionForm.cancelBUT.Caption=&Abbrechen"));
    text.remove(u'\r').replace(u'\n', QStringLiteral("\r\n")); // the language source's line ends
    tn::test::writeFile(home.file("marked.lang"), text.toUtf8());
    const QString folder = home.file("Lang");
    QDir().mkpath(folder);
    tn::lang::clsMUI mui;
    // The edited source is encoded into the language folder before it is selected by LCID 1031.
    ASSERT_TRUE(mui.EncodeLangFile(home.file("marked.lang"), folder + "/Deutsch.lng"));
    mui.setLangFolder(folder);
    mui.setLCID(1031);
    ASSERT_EQ(mui.LCID(), 1031);

    const struct {
        int key;
        int choice;
    } cases[] = {{Qt::Key_Escape, -1}, {Qt::Key_Return, 1}};
    for (const auto& c : cases) {
        QStringList captions;
        // ChooseOption blocks in its own modal loop, so the checks run from a timer that finds the
        // dialog as the active modal widget.
        QTimer::singleShot(50, [&] {
            auto* d = qobject_cast<optionForm*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            captions << button(*d, "okBut")->text() << button(*d, "cancelBUT")->text() << d->windowTitle();
            // The click lands 6 pixels in from the left, at half the option's height.
            QTest::mouseClick(d->opt(1), Qt::LeftButton, {}, QPoint(6, d->opt(1)->height() / 2));
            QTest::keyClick(d, Qt::Key(c.key));
        });
        EXPECT_EQ(ChooseOption(nullptr, &mui, QStringLiteral("Delete"), {QStringLiteral("a"), QStringLiteral("b")}),
                  c.choice);
        EXPECT_EQ(captions, (QStringList{QStringLiteral("&Gut"), QStringLiteral("&Abbrechen"), QStringLiteral("Delete")}));
    }
    optionForm d;
    d.Add(QStringLiteral("a"));
    // On a bare form, Escape acts as Cancel and sets the result to 2.
    execWith(d, [&] { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_EQ(d.DialogResult, 2);
}

TEST(PropMForm, ScrollsSidewaysOnlyForWideNames) {
    const struct {
        QString name;
        bool scrolls;
    } cases[] = {
        {QStringLiteral("/m/a.mp3"), false},
        {QStringLiteral("/music/") + QString(40, u'x') + QStringLiteral("/a very long file name indeed.mp3"), true},
    };
    for (const auto& c : cases) {
        propMForm f;
        f.flist()->addItems({QStringLiteral("/m/b.mp3"), c.name});
        f.info(0)->setText(QStringLiteral("2"));
        bool closed = false;
        execWith(f, [&] {
            // Pending events are handled first so the list has laid out its items before the
            // scroll bar range is read.
            QCoreApplication::processEvents();
            EXPECT_EQ(f.flist()->horizontalScrollBar()->maximum() > 0, c.scrolls) << c.name.toStdString();
            button(f, "closeBut")->click();
            closed = true;
        });
        EXPECT_TRUE(closed);
        EXPECT_TRUE(f.isHidden());
    }
}

TEST(ConfigForm, BoxesShowAndSaveTheSettings) {
    tn::test::TempHome home;
    WriteAppSetting(QStringLiteral("PlayOptions\\PlayerProgram"), home.file("no-player"));
    AppSettings s;
    LoadAppSettings(s);
    s.MsgNewAudioCD = false;
    s.ShowLoadWindow = false;

    {   // OK without a change: the settings are written as they are, the logo is unchanged.
        configForm f(s);
        // Box 3 shows off because the stored player program does not exist, even if its stored
        // setting is on.
        const bool expected[8] = {false, true, true, false /* no player */, true, false, true, true};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(f.cfg_opt(i)->Value(), expected[i] ? 1 : 0) << i;
        execWith(f, [&] { button(f, "okBut")->click(); });
        EXPECT_EQ(f.DialogResult, 1);
        EXPECT_FALSE(f.LogoChanged);
        EXPECT_EQ(stored("WMsg\\NewAudioCD"), "0");
        EXPECT_EQ(stored("Misc\\ShowLoadWindow"), "0");
        // The stored choice stays 1 although its box shows 0: with no player the box's value is
        // not taken as the user's choice.
        EXPECT_EQ(stored("PlayOptions\\WinampMenu"), "1"); // the choice waits for the player
        EXPECT_TRUE(s.WinampMenuChoice);
    }
    {   // The logo switched off and on again is no change; another box is saved.
        configForm f(s);
        f.cfg_opt(6)->click();
        // Two clicks bring the logo box back to where it started, so OK reports no logo change.
        f.cfg_opt(6)->click();
        f.cfg_opt(7)->click();
        execWith(f, [&] { button(f, "okBut")->click(); });
        EXPECT_FALSE(f.LogoChanged);
        EXPECT_FALSE(s.CheckForUpdates);
        EXPECT_EQ(stored("Misc\\CheckForUpdates"), "0");
    }
    {   // Cancel after changes leaves memory and store alone.
        configForm f(s);
        f.cfg_opt(6)->click();
        // Box 1 is the database option that a later block reads from the machine-wide store.
        f.cfg_opt(1)->click();
        execWith(f, [&] { button(f, "cancelBUT")->click(); });
        EXPECT_EQ(f.DialogResult, 2);
        EXPECT_TRUE(s.ShowLogo);
        EXPECT_TRUE(s.DefragDatabaseOnLoad);
        EXPECT_EQ(stored("List\\ShowLogo"), "1");
    }
    {   // A logo change is reported; the machine-wide option goes to its own hive.
        configForm f(s);
        f.cfg_opt(6)->click();
        f.cfg_opt(1)->click();
        execWith(f, [&] { button(f, "okBut")->click(); });
        EXPECT_TRUE(f.LogoChanged);
        EXPECT_FALSE(s.ShowLogo);
        EXPECT_EQ(stored("List\\ShowLogo"), "0");
        // The third argument reads the machine-wide store, where this option is written instead of
        // the user's.
        EXPECT_EQ(ReadAppSetting(QStringLiteral("Misc\\DefragDatabaseOnLoad"), QString(), true), "0");
    }
}

TEST(ConfigForm, ASaveThatFailsIsReportedAndNotTakenForSaved) {
    tn::test::TempHome home;
    AppSettings s;
    LoadAppSettings(s);
    QStringList reports;
    // The last argument replaces the message box, so a failed save is collected as text instead of
    // shown.
    configForm f(s, nullptr, nullptr, [&](QWidget*, const QString& text, const QString&) { reports << text; });
    f.cfg_opt(6)->click();
    // From here every write to the settings store fails, so OK cannot save.
    tn::reg::testing::setReadOnly(true);
    execWith(f, [&] {
        button(f, "okBut")->click();
        EXPECT_TRUE(f.isVisible()); // still open: nothing was saved
        // Writes are allowed again before Cancel; the call after the dialog resets the flag too,
        // in case the callback never ran.
        tn::reg::testing::setReadOnly(false);
        button(f, "cancelBUT")->click();
    });
    tn::reg::testing::setReadOnly(false);
    ASSERT_EQ(reports.size(), 1);
    // The single report names the first key that could not be written.
    EXPECT_TRUE(reports[0].contains(QStringLiteral("MainWindow\\ShowToolBar"))) << reports[0].toStdString();
    EXPECT_EQ(f.DialogResult, 2);
    EXPECT_FALSE(f.LogoChanged);
    EXPECT_TRUE(s.ShowLogo);
}

TEST(AboutAndSplash, VersionLineTitleAndCredits) {
    AppInfo& info = appInfo();
    // The global application info is copied and restored at the end, so the version and beta flag
    // set here do not reach other tests.
    const AppInfo saved = info;
    info.AppVersion = QStringLiteral("1.0.1");
    const struct {
        bool beta;
        const char* line;
    } cases[] = {{true, "version 1.0.1 (Beta)"}, {false, "version 1.0.1"}};
    const tn::lang::clsMUI mui = english();
    ASSERT_GT(mui.LCID(), 0);
    for (const auto& c : cases) {
        info.IsBetaBuild = c.beta;
        // Each text is checked with no language and with English; both must give the same lines.
        for (const tn::lang::clsMUI* lang : {static_cast<const tn::lang::clsMUI*>(nullptr), &mui}) {
            aboutForm about(lang);
            EXPECT_EQ(about.versionText(), c.line);
            EXPECT_EQ(about.titleText(), "About Tunaro");
            EXPECT_EQ(about.creditsText(), "MP3 Encoding by LAME");
            frmSplash splash(lang);
            EXPECT_EQ(splash.versionText(), c.line);
            EXPECT_EQ(splash.act()->text(), QString());
        }
    }
    info = saved;

    aboutForm about;
    execWith(about, [&] { button(about, "closeBut")->click(); });
    EXPECT_TRUE(about.isHidden());
    EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
}

TEST(AboutAndSplash, SplashBar) {
    frmSplash splash;
    // Before any percentage is set the bar has no width.
    EXPECT_EQ(splash.barTwips(), 0); // hidden until a percentage is set
    const struct {
        int percent, twips;
    } cases[] = {{-5, 0}, {0, 0}, {150, 4650}, {100, 4650}, {50, 2325}, {1, 45}};
    for (const auto& c : cases) {
        splash.setPB(c.percent);
        EXPECT_EQ(splash.barTwips(), c.twips) << c.percent;
    }
    splash.show();
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
}

/*
 * Tests that clsMUI::SetFormLang applies language-file texts to a Qt window's controls by keys of
 * the form window.control.property, and that CaptureFormData and SaveLangFile produce a text that
 * gives a window its design texts back. MainForm builds one main window with a widget of each
 * kind, a control array, a menu and a child dialog. engineWith writes an English language file
 * into a temporary home and returns an engine that has loaded it. The capture test saves captured
 * texts, pads them to the minimum source length, writes them as a language file and loads that
 * into a second engine to localize a changed window.
 */
#include "shared/lang/LangFile.h"
#include "shared/lang/tests/LangTestUtil.h"
#include "shared/lang/MUI.h"
#include "tests/support/TestHome.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace tn::lang;
using tn::lang::test::Entries;

namespace {

// A main window with one control of every kind, a control array, a menu and a dialog of its own.
struct MainForm {
    // The window owns every widget below through Qt parenting, so the raw pointers stay valid only
    // while w lives; they are kept just for the assertions.
    std::unique_ptr<QMainWindow> w = std::make_unique<QMainWindow>();
    QMenu* mnuFile = nullptr;
    QAction* mnuFileExit = nullptr;
    QPushButton* cmdOK = nullptr;
    // Named opt(0) to opt(2) so a key can address one element of a control array, as in
    // mainForm.opt(2).Caption.
    QRadioButton* opt[3] = {};
    QLabel* lblInfo = nullptr;
    QLineEdit* txtName = nullptr;
    QGroupBox* fraOptions = nullptr;
    QTreeWidget* lvwFiles = nullptr;
    QTableWidget* grdTags = nullptr;
    QTabWidget* tabMain = nullptr;
    QTabBar* tbsView = nullptr;
    // Gets an empty object name, so the key "mainForm..Caption" can show that a control without a
    // name is never addressed.
    QCheckBox* unnamed = nullptr;
    // A child window of w with its own object name; its button is also named cmdOK, so the tests
    // can check that SetFormLang and CaptureFormData on the main window do not reach the dialog's
    // controls.
    QDialog* dlg = nullptr;
    QPushButton* dlgButton = nullptr;

    MainForm() {
        w->setObjectName(QStringLiteral("mainForm"));
        w->setWindowTitle(QStringLiteral("Design caption"));
        mnuFile = w->menuBar()->addMenu(QStringLiteral("&File"));
        mnuFile->setObjectName(QStringLiteral("mnuFile"));
        mnuFileExit = mnuFile->addAction(QStringLiteral("E&xit"));
        mnuFileExit->setObjectName(QStringLiteral("mnuFileExit"));

        auto* central = new QWidget(w.get());
        central->setObjectName(QStringLiteral("central"));
        auto* layout = new QVBoxLayout(central);
        // Names the widget and adds it to the central layout, which reparents it to central;
        // returning the same pointer keeps each member's concrete widget type.
        const auto add = [&](auto* widget, const char* name) {
            widget->setObjectName(QString::fromLatin1(name));
            layout->addWidget(widget);
            return widget;
        };
        cmdOK = add(new QPushButton(QStringLiteral("OK")), "cmdOK");
        cmdOK->setToolTip(QStringLiteral("Design tip"));
        for (int i = 0; i < 3; ++i)
            opt[i] = add(new QRadioButton(QStringLiteral("Option %1").arg(i)),
                         QStringLiteral("opt(%1)").arg(i).toLatin1().constData());
        lblInfo = add(new QLabel(QStringLiteral("Info")), "lblInfo");
        txtName = add(new QLineEdit(QStringLiteral("typed")), "txtName");
        fraOptions = add(new QGroupBox(QStringLiteral("Options")), "fraOptions");
        lvwFiles = add(new QTreeWidget, "lvwFiles");
        // Keys number list-view columns from 1: ColumnHeaders[1] is column 0 and ColumnHeaders[3]
        // is column 2.
        lvwFiles->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date")});
        grdTags = add(new QTableWidget(1, 2), "grdTags");
        grdTags->setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Value")});
        // Tab keys differ by widget: TabCaption[n] counts QTabWidget tabs from 0, while
        // Tabs[n].Caption counts QTabBar tabs from 1.
        tabMain = add(new QTabWidget, "tabMain");
        tabMain->addTab(new QWidget, QStringLiteral("General"));
        tabMain->addTab(new QWidget, QStringLiteral("Advanced"));
        tbsView = add(new QTabBar, "tbsView");
        tbsView->addTab(QStringLiteral("Artists"));
        tbsView->addTab(QStringLiteral("Albums"));
        unnamed = add(new QCheckBox(QStringLiteral("no name")), "");
        w->setCentralWidget(central);

        dlg = new QDialog(w.get());
        dlg->setObjectName(QStringLiteral("dlgChild"));
        dlgButton = new QPushButton(QStringLiteral("child"), dlg);
        dlgButton->setObjectName(QStringLiteral("cmdOK"));
    }
};

// Writes Lang/en.lng with LCID 1033 into the home; the project ID is set before the language is
// chosen, so the prefixed keys are in force when the file loads. The LCID check confirms the load,
// since a failed load leaves LCID at 0.
clsMUI engineWith(const tn::test::TempHome& home, const Entries& entries, const QString& projectId = {}) {
    const QString dir = home.file(QStringLiteral("Lang"));
    QDir().mkpath(dir);
    tn::lang::test::writeLang(dir + QStringLiteral("/en.lng"), 1033, QStringLiteral("English"), entries);
    clsMUI mui;
    mui.setProjectID(projectId);
    mui.setLangFolder(dir);
    mui.setLCID(1033);
    EXPECT_EQ(mui.LCID(), 1033);
    return mui;
}

} // namespace

TEST(MUIForms, AppliesControlKeysOfEveryKind) {
    tn::test::TempHome home;
    // "mainform.CMDOK.tooltiptext" checks that keys match regardless of case. The list-view
    // Caption, Tabs[0], the dlgChild key and the empty control name are keys that must have no
    // effect, and the empty TabCaption[1] text must not clear a tab.
    const clsMUI mui = engineWith(
        home, {{QStringLiteral("mainForm.Caption"), QStringLiteral("Tunaro")},
               {QStringLiteral("mainForm.mnuFile.Caption"), QStringLiteral("&Datei")},
               {QStringLiteral("mainForm.mnuFileExit.Caption"), QStringLiteral("&Beenden")},
               {QStringLiteral("mainForm.cmdOK.Caption"), QStringLiteral("Go")},
               {QStringLiteral("mainform.CMDOK.tooltiptext"), QStringLiteral("Go on")},
               {QStringLiteral("mainForm.opt(2).Caption"), QStringLiteral("Third")},
               {QStringLiteral("mainForm.lblInfo.Caption"), QStringLiteral("Two||lines")},
               {QStringLiteral("mainForm.txtName.Text"), QStringLiteral("default name")},
               {QStringLiteral("mainForm.fraOptions.Caption"), QStringLiteral("Choices")},
               {QStringLiteral("mainForm.lvwFiles.ColumnHeaders[1].Text"), QStringLiteral("File")},
               {QStringLiteral("mainForm.lvwFiles.ColumnHeaders[3].Text"), QStringLiteral("Modified")},
               {QStringLiteral("mainForm.lvwFiles.Caption"), QStringLiteral("not for list views")},
               {QStringLiteral("mainForm.grdTags.ColumnHeaders[2].Text"), QStringLiteral("Text")},
               {QStringLiteral("mainForm.tabMain.TabCaption[0]"), QStringLiteral("Main")},
               {QStringLiteral("mainForm.tabMain.TabCaption[1]"), QStringLiteral("")},
               {QStringLiteral("mainForm.tbsView.Tabs[2].Caption"), QStringLiteral("Records")},
               {QStringLiteral("mainForm.tbsView.Tabs[0].Caption"), QStringLiteral("none")},
               {QStringLiteral("dlgChild.cmdOK.Caption"), QStringLiteral("not applied")},
               {QStringLiteral("mainForm..Caption"), QStringLiteral("nameless")}});
    MainForm f;
    // SetFormLang is called through a const engine, so applying texts leaves the table as loaded.
    mui.SetFormLang(f.w.get());
    EXPECT_EQ(f.w->windowTitle(), QStringLiteral("Tunaro"));
    EXPECT_EQ(f.mnuFile->title(), QStringLiteral("&Datei"));
    EXPECT_EQ(f.mnuFileExit->text(), QStringLiteral("&Beenden"));
    EXPECT_EQ(f.cmdOK->text(), QStringLiteral("Go"));
    EXPECT_EQ(f.cmdOK->toolTip(), QStringLiteral("Go on"));
    // opt(0) has no key, so its design text stays.
    EXPECT_EQ(f.opt[0]->text(), QStringLiteral("Option 0"));
    EXPECT_EQ(f.opt[2]->text(), QStringLiteral("Third"));
    // "||" in a language text is read as CR LF.
    EXPECT_EQ(f.lblInfo->text(), QStringLiteral("Two\r\nlines"));
    EXPECT_EQ(f.txtName->text(), QStringLiteral("default name"));
    EXPECT_EQ(f.fraOptions->title(), QStringLiteral("Choices"));
    EXPECT_EQ(f.lvwFiles->headerItem()->text(0), QStringLiteral("File"));
    // Column 1 has no key and keeps its design header.
    EXPECT_EQ(f.lvwFiles->headerItem()->text(1), QStringLiteral("Size"));
    EXPECT_EQ(f.lvwFiles->headerItem()->text(2), QStringLiteral("Modified"));
    EXPECT_EQ(f.grdTags->horizontalHeaderItem(0)->text(), QStringLiteral("Tag"));
    EXPECT_EQ(f.grdTags->horizontalHeaderItem(1)->text(), QStringLiteral("Text"));
    EXPECT_EQ(f.tabMain->tabText(0), QStringLiteral("Main"));
    EXPECT_EQ(f.tabMain->tabText(1), QStringLiteral("Advanced")) << "an empty text does not clear";
    EXPECT_EQ(f.tbsView->tabText(0), QStringLiteral("Artists"));
    // Tabs[2] is the second tab; Tabs[0] matched nothing, so tab 0 keeps "Artists".
    EXPECT_EQ(f.tbsView->tabText(1), QStringLiteral("Records"));
    EXPECT_EQ(f.unnamed->text(), QStringLiteral("no name"));
    EXPECT_EQ(f.dlgButton->text(), QStringLiteral("child")) << "another window's control";
}

TEST(MUIForms, ProjectIdPrefixesTheKeys) {
    tn::test::TempHome home;
    // With project ID TNSRVCFG each key is looked up as "TNSRVCFG." plus the window key, so the
    // unprefixed mainForm.Caption is passed over.
    const clsMUI mui =
        engineWith(home,
                   {{QStringLiteral("mainForm.Caption"), QStringLiteral("desktop")},
                    {QStringLiteral("TNSRVCFG.mainForm.Caption"), QStringLiteral("Server settings")},
                    {QStringLiteral("TNSRVCFG.mainForm.cmdOK.Caption"), QStringLiteral("Apply")}},
                   QStringLiteral("TNSRVCFG"));
    MainForm f;
    mui.SetFormLang(f.w.get());
    EXPECT_EQ(f.w->windowTitle(), QStringLiteral("Server settings"));
    EXPECT_EQ(f.cmdOK->text(), QStringLiteral("Apply"));

    // An engine with no folder and no language: SetFormLang must leave every design text.
    clsMUI nothingLoaded;
    MainForm g;
    nothingLoaded.SetFormLang(g.w.get());
    EXPECT_EQ(g.w->windowTitle(), QStringLiteral("Design caption"));
}

TEST(MUIForms, CapturedTextsLocalizeAnotherWindow) {
    tn::test::TempHome home;
    MainForm source;
    source.txtName->clear(); // empty texts are not captured
    clsMUI author;
    // With no language file loaded, the author engine takes the window's texts into its own table,
    // and SaveLangFile writes them under the given LCID and name.
    author.CaptureFormData(source.w.get());
    const QString saved = home.file(QStringLiteral("captured.txt"));
    ASSERT_TRUE(author.SaveLangFile(saved, 1033, QStringLiteral("English")));
    const LangText text = parseLangText(QString::fromUtf8(tn::test::readFile(saved)));
    ASSERT_TRUE(text.valid);
    QStringList keys;
    for (const auto& e : text.entries)
        keys << e.key + u'=' + e.text;
    const QStringList expected = {
        QStringLiteral("mainForm.Caption=Design caption"),
        QStringLiteral("mainForm.mnuFile.Caption=&File"),
        QStringLiteral("mainForm.mnuFileExit.Caption=E&xit"),
        QStringLiteral("mainForm.central.ToolTipText="),
    };
    for (const QString& e : expected.mid(0, 3))
        EXPECT_TRUE(keys.contains(e)) << e.toStdString();
    // Captured keys number as SetFormLang reads them: ColumnHeaders and Tabs from 1, TabCaption
    // from 0, array elements by their index in parentheses.
    for (const QString& e : {QStringLiteral("mainForm.cmdOK.Caption=OK"),
                             QStringLiteral("mainForm.cmdOK.ToolTipText=Design tip"),
                             QStringLiteral("mainForm.opt(1).Caption=Option 1"),
                             QStringLiteral("mainForm.lvwFiles.ColumnHeaders[3].Text=Date"),
                             QStringLiteral("mainForm.grdTags.ColumnHeaders[1].Text=Tag"),
                             QStringLiteral("mainForm.tabMain.TabCaption[1]=Advanced"),
                             QStringLiteral("mainForm.tbsView.Tabs[1].Caption=Artists"),
                             QStringLiteral("mainForm.fraOptions.Caption=Options")})
        EXPECT_TRUE(keys.contains(e)) << e.toStdString();
    // Nothing is captured from the cleared text box, the child dialog, Qt's internal objects named
    // qt_..., or a list view's Caption.
    for (const QString& k : keys) {
        EXPECT_FALSE(k.startsWith(QLatin1String("mainForm.txtName"))) << k.toStdString();
        EXPECT_FALSE(k.contains(QLatin1String("dlgChild"))) << k.toStdString();
        EXPECT_FALSE(k.contains(QLatin1String("qt_"))) << k.toStdString();
        EXPECT_FALSE(k.contains(QLatin1String("lvwFiles.Caption"))) << k.toStdString();
    }

    // The captured text, made into a language file, gives a changed window its design texts back.
    QString padded = QString::fromUtf8(tn::test::readFile(saved)) + QStringLiteral("\r\n;") +
                     QString(kMinSourceChars, u'-');
    const QString dir = home.file(QStringLiteral("Lang"));
    QDir().mkpath(dir);
    tn::lang::test::writeLang(dir + QStringLiteral("/en.lng"), padded);
    clsMUI reader;
    // No project ID is set here, so the unprefixed captured keys match.
    reader.setLangFolder(dir);
    reader.setLCID(1033);
    ASSERT_EQ(reader.LCID(), 1033);
    MainForm target;
    // Each changed text must come back from the captured file: a button, a one-based tab, a header
    // column and the window title.
    target.cmdOK->setText(QStringLiteral("changed"));
    target.tbsView->setTabText(0, QStringLiteral("changed"));
    target.lvwFiles->headerItem()->setText(2, QStringLiteral("changed"));
    target.w->setWindowTitle(QStringLiteral("changed"));
    reader.SetFormLang(target.w.get());
    EXPECT_EQ(target.cmdOK->text(), QStringLiteral("OK"));
    EXPECT_EQ(target.tbsView->tabText(0), QStringLiteral("Artists"));
    EXPECT_EQ(target.lvwFiles->headerItem()->text(2), QStringLiteral("Date"));
    EXPECT_EQ(target.w->windowTitle(), QStringLiteral("Design caption"));
}

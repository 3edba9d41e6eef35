// Shows the list's popup, its Send to submenu (with two virtual folders) and the Selected Items tools on a
// real X server and saves what the screen shows, one PNG each, into the folder given; run under xvfb-run by
// the test of the same name.
#include "desktop/listactions/ListActions.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/ProgramPaths.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "tests/support/WindowShot.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// A list host with one fixed row, file 1 at /music/a.mp3, as the current row of virtual folder 1
// (node key "_mvf1"); its refill, tree, play and convert hooks do nothing, so the menus can be
// built and shown without a main window.
class OneItemList : public tn::desktop::ListHost {
public:
    // Set by main before ListActions is made; null until then.
    tn::medialib::NFMediaLibrary* lib = nullptr;
    const tn::lang::clsMUI* language = nullptr;
    QList<tn::desktop::ListItemRef> items() const override { return {{1, QStringLiteral("/music/a.mp3"), true}}; }
    int currentRow() const override { return 0; }
    int listKind() const override { return 4; }
    qint64 listVFolderID() const override { return 1; }
    QString selectedNodeKey() const override { return QStringLiteral("_mvf1"); }
    void refill(int) override {}
    void rebuildTree(int, const QString&) override {}
    void showNode(const QString&) override {}
    void selectOnly(int) override {}
    void playCurrent() override {}
    void convertSelected() override {}
    QWidget* owner() const override { return nullptr; }
    tn::medialib::NFMediaLibrary* library() const override { return lib; }
    const tn::lang::clsMUI* mui() const override { return language; }
};

} // namespace

int main(int argc, char** argv) {
    // The variable points at a temporary folder, removed when main returns, so the run touches no
    // real library.
    QTemporaryDir home;
    qputenv("TUNARO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // Checked after QApplication is made, since it takes its own options out of argc and argv.
    if (argc < 3) {
        std::fprintf(stderr, "usage: desklistactions_menu_shots LANGFOLDER FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(folder);

    tn::lang::clsMUI mui;
    mui.setLangFolder(QString::fromLocal8Bit(argv[1]));
    mui.setLCID(1033);
    tn::medialib::NFMediaLibrary lib;
    lib.setDatabase(tn::desktop::DatabasePath());
    // Two virtual folders give the Send to submenu entries to show.
    for (const char* name : {"Road Trip", "Sunday Morning"})
        lib.virtualFolders()->openByName(QString::fromLatin1(name), true);

    OneItemList list;
    list.lib = &lib;
    list.language = &mui;
    tn::desktop::AppSettings settings;
    QWidget window;
    window.setObjectName(QStringLiteral("mainForm"));
    // The window carries the object name "mainForm", and SetFormLang is called on it once the
    // actions exist.
    tn::desktop::ListActions actions(list, settings, tn::desktop::DefaultListPrompts(list), &window);
    mui.SetFormLang(&window);
    // The virtual-folder entries and the popup's state are set before any shot is taken.
    actions.BuildVirtualFolderMenu();
    actions.updatePopup();

    int failures = 0;
    failures += tn::test::shootWindow(*actions.popList(), folder, QStringLiteral("popList"), {80, 100});
    // Each menu is hidden before the next is shown, so no shot holds two menus.
    actions.popList()->hide();
    // The Send to entry, whose submenu holds the virtual folders.
    QMenu* sendTo = actions.entry(QStringLiteral("mLPop(5)"))->menu();
    failures += tn::test::shootWindow(*sendTo, folder, QStringLiteral("sendTo"), {80, 60});
    sendTo->hide();
    failures += tn::test::shootWindow(*actions.selectedItemsMenu(), folder, QStringLiteral("smList2"), {80, 100});
    // 2 was returned above for missing arguments; otherwise the sum of what the three shootWindow
    // calls returned.
    return failures;
}

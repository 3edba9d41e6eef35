#pragma once
// mainForm: the desktop's main window. Its start-up runs as queued steps on the event loop (so the splash
// paints and events are served between them), the library tree is built from the library, and the
// menus, toolbar, splitter and micro player are laid out around it. The file list is filled by FillFileList.
#include "desktop/main/LibraryTree.h"
#include "desktop/main/MainMenus.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;

namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class NFMediaLibrary;
}
namespace tn::microplayer {
class uPlayer;
}
namespace tn::controls {
class OvButton;
class OvGradFrame;
class OvProgressBar;
} // namespace tn::controls
namespace tn::utility {
class CdWatcher;
struct UnreadableImage;
}

namespace tn::desktop {

class TagWriter;

class CdPanel;
class DeskEngine;
class FileListModel;
class FileListView;
class frmSplash;
class popMsgClass;
struct TagEditResult;

// How the window talks to the user where it must wait for an answer; tests give their own.
struct MainFormPrompts {
    // A message box: icon 16 critical, 48 exclamation, 64 information.
    std::function<void(QWidget* owner, const QString& text, const QString& title, int icon)> message;
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget* owner, const QString& text, const QString& title)> ask;
    // Shows the clean-up choice (options as given) and returns the chosen index, or -1 for Cancel.
    std::function<int(QWidget* owner, const QString& caption, const QStringList& options)> choose;
};
MainFormPrompts BoxPrompts();

// A refused settings, data or temporary folder is also said in a message box: tndesk started from a menu has
// no terminal for its standard error. Called once, right after the application object is made.
void ShowFolderRefusalsInABox();

class mainForm : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` is the command line without the program; `engine` (may be null: nothing is available) is
    // taken over by the window.
    explicit mainForm(const QStringList& arguments, DeskEngine* engine = nullptr,
                      MainFormPrompts prompts = BoxPrompts());
    ~mainForm() override;

    // Queues the start-up steps; startedUp tells the outcome (false: the program ends at once).
    void StartUp();
    // Releases everything in order; the window then closes without asking.
    void Shutdown();
    bool isShutDown() const { return shutDown_; }
    // Started with "/debug": the start-up shows the system check alone and ends (startedUp(false)).
    bool isDebugRun() const { return debugRun_; }

    // Builds the whole tree (section 0) or one section, then selects the node of `keyPath` or the node that
    // was selected. Calls made while a build runs are queued and joined into one.
    void BuildLibraryTree(int section, const QString& keyPath = {});
    // Asks for a build on the event loop; requests made before it runs coalesce into one build.
    void requestTreeBuild(int section, const QString& keyPath = {});
    // The tree as text, one node a line: indentation by depth, key (NUL shown as "|"), text, image and colour.
    QString TreeDump() const;
    QTreeWidgetItem* nodeByKey(const QString& key) const;
    static QString nodeKey(const QTreeWidgetItem* item);
    QString keyPathOf(const QTreeWidgetItem* item) const;
    int treeBuilds() const { return treeBuilds_; }

    // Node handling of the tree.
    void tv1_NodeClick(QTreeWidgetItem* node);
    void DescribeSelectedNode();
    // Applies a new label to the selected node (artist, album or virtual folder).
    void tv1_AfterLabelEdit(const QString& newText);
    // Applies a new label to the node of that key, the one the editor was opened on, whichever node is
    // selected by the time the edit ends; nothing when no node has the key any more.
    void tv1_AfterLabelEdit(const QString& editedKey, const QString& newText);
    bool canEditLabel(const QTreeWidgetItem* node) const;
    // Which popup entries show for the node; indexes of popAction.
    QList<int> popupEntriesFor(const QTreeWidgetItem* node) const;
    void popAction_Click(int index);
    // Drops the list's files (library ids) on a node, or an album node on an artist node.
    void DropFiles(QTreeWidgetItem* target, const QList<qint64>& ids);
    void DropAlbum(QTreeWidgetItem* album, QTreeWidgetItem* artist);
    // A drag moves over `node` (null: no node under the pointer): a valid target is highlighted, and after
    // more than 2 seconds on it (counted from the rounded second it got the highlight) dragTimer expands it.
    void tv1_OLEDragOver(QTreeWidgetItem* node, bool fromList);
    void dragTimer_Timer();
    QTreeWidgetItem* dragHighlight() const;
    QTimer* dragTimer() const { return dragTimer_; }
    // The clock of the hover wait in milliseconds (monotonic); tests set their own.
    void setDragClock(std::function<qint64()> clock) { dragClock_ = std::move(clock); }

    // The one way to show files. The query's sql may be "$LastQuery$" (the last query again) or "?" and a
    // search text; its kind LK_NONE keeps the list's kind. A query the database refuses leaves the list
    // empty with a message. A call made while a fill runs (from a handler or a message box it shows) is
    // joined into one fill that runs when it ends.
    void FillFileList(const ListQuery& query);
    // Asks for a fill on the event loop; requests made before it runs coalesce into one (the last wins).
    void requestFileList(const ListQuery& query);
    // The last query shown (for a search the "?"-text, as "$LastQuery$" repeats it).
    const ListQuery& lastQuery() const { return lastQuery_; }
    int listKind() const { return listKind_; }
    qint64 listVFolderID() const { return listVFolderID_; }
    int fileListFills() const { return fileListFills_; }
    FileListModel* fileListModel() const { return listModel_; }
    // The list's selected items, first to last: their library ids, full paths and rows.
    QList<qint64> selectedIds() const;
    QStringList selectedPaths() const;
    QList<int> selectedRows() const;
    // The item that plays on a double-click: the focused item when selected, else the first selected; -1 none.
    int currentListRow() const;
    bool HasMultipleSelection() const;
    bool dragFromList() const;
    // Rebuilds the column headers from the settings.
    void SetupListColumns();
    // The shown columns' widths back into the settings (at shutdown, before they are saved).
    void StoreColumnWidths();
    void llist_ColumnClick(int section);
    void ClearSortIcons();
    // List events and commands.
    void llist_DblClick();
    void llist_KeyUp(int key);
    void sBut_Click();
    void smList_Click(int index);
    void mConvert_Click();
    // Plays a file, or a CD track of a drive (cdTrack above 0), in the micro player, showing it first.
    void PlayInMicroPlayer(const QString& media, const QString& title, qint32 cdTrack);
    // Seams: how a file is handed to its default program (play with the outside player off), and the
    // converter (shown with the files; true when it changed the library). The list actions set the converter;
    // tests give their own.
    void setOpenFileHandler(std::function<bool(const QString& path)> open) { openFile_ = std::move(open); }
    void setConverter(std::function<bool(QWidget* owner, const QStringList& files)> convert) {
        converter_ = std::move(convert);
    }
    QMenu* listMenu() const { return listMenu_; }
    // The List menu's "Selected Items" submenu; the list actions put their tools in it.
    QMenu* selectedItemsMenu() const { return selItemsMenu_; }
    QLineEdit* sText() const { return sText_; }

    // Menus and commands.
    void smFile_Click(int index);
    void smView_Click(int index);
    void smLibrary_Click(int index);
    void mmHelp_Click(int index);
    void smLang_Click(int index);
    void toolbarBut_Click(int index);
    void RefreshLibraryContents(bool forced);
    // RefreshLibraryContents without its warning, for a caller that says so itself (the first-run wizard,
    // which goes on with the library's own refresh): true when the engine was asked.
    bool AskEngineRefresh(bool forced);
    QAction* menuEntry(const QString& name) const; // by control name, as "smView(3)"

    // Layout.
    void Form_Resize();
    void mmPic_Resize();
    void ShowToolbar(bool show);
    bool IsToolbarVisible() const;
    // The splitter moved by dx pixels (a drag step).
    void splitterMove(int dx);

    QTreeWidget* tv1() const { return tv1_; }
    FileListView* llist() const { return llist_; }
    CdPanel* acdFrame() const { return acdFrame_; }
    // The watcher's news: the audio-CD section is built again; an arrival may be announced.
    void CDSniff_AudioCdIN();
    void CDSniff_AudioCdOUT();
    // A disc image of the drive list that cannot be read is named, with why, once; those found together share
    // one pop-up.
    void CDSniff_ImageUnreadable(const tn::utility::UnreadableImage& image);
    QWidget* mmPic() const { return mmPic_; }
    QLabel* divLabel() const { return divLabel_; }
    microplayer::uPlayer* MicroPlayer() const { return microPlayer_; }
    controls::OvProgressBar* mainPBar() const { return mainPBar_; }
    QString statusText(int panel) const;
    medialib::NFMediaLibrary* MediaLib() const { return mediaLib_.get(); }
    const lang::clsMUI* MUI() const { return mui_.get(); }
    DeskEngine* engine() const { return engine_; }
    QMenu* tvMenu() const { return tvMenu_; }
    const TreeTexts& treeTexts() const { return texts_; }

Q_SIGNALS:
    void startedUp(bool ok);
    void treeBuilt();
    void fileListRequested(const tn::desktop::ListQuery& query);
    void fileListFilled();
    // The right button over the list with an item selected: the list's popup menu belongs here.
    void listContextMenuRequested(const QPoint& globalPos);
    // A popup action asked for by a key: 7 (Delete) when the list has items.
    void listActionRequested(int index);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void buildMenus();
    void runNextStep();
    void runSystemCheckOnly();
    bool loadLanguage();
    bool step(int index);
    void splash(int percent, const QString& text = {});
    void loadTexts();
    void indexCompleted(qint32 scanned, qint32 added, qint32 updated, qint32 removed, bool fromEngine);
    void progress(int percent);
    void stateText(const QString& message);
    void setStatus(int panel, const QString& text);
    void removeNode(QTreeWidgetItem* item);
    void renameNode(QTreeWidgetItem* node, const QString& newText);
    // Names the files a tree edit could not write, each with the system's reason or the likely ones.
    void reportRename(const TagEditResult& result);
    // A node name equal to the placeholder text stands for the empty tag; tagName gives the tag it stands for.
    bool isPlaceholder(const QString& name) const;
    QString tagName(const QString& name) const;
    // The one rule of what may be dropped where (files from the list, or an album from the tree).
    bool isDropTarget(const QTreeWidgetItem* node, bool fromList) const;
    void showCdPanel(bool show);
    // The lists' background logo as the settings say.
    void applyListLogo();
    void removeChildren(QTreeWidgetItem* item);
    QTreeWidgetItem* addNode(const TreeNodeData& data, int topLevelIndex = -1);
    void addNodes(const std::vector<TreeNodeData>& nodes);
    void selectAfterBuild(const QString& path, bool expanded, int section);
    void sortChildren(QTreeWidgetItem* item);
    void newVirtualFolder();
    // The filter editor on a stored filter, or on a new one (id 0).
    void editFilter(qint64 id);
    void cleanUp();
    bool openDocument(const QString& path, const QString& what, const QString& title);
    QStringList cdNames() const;
    QIcon icon(const QString& key) const;
    void setSelectedImage(QTreeWidgetItem* item, bool expanded);
    void wireCdPanel();
    void highlightDropNode(const QString& key);

    QStringList arguments_;
    bool devMode_ = false, debugRun_ = false;
    DeskEngine* engine_;
    MainFormPrompts prompts_;
    std::unique_ptr<lang::clsMUI> mui_;
    std::unique_ptr<medialib::NFMediaLibrary> mediaLib_;
    // Writes the tags of files dropped on the tree, off the window's thread.
    TagWriter* tagWriter_;
    std::unique_ptr<popMsgClass> popMsg_;
    std::unique_ptr<utility::CdWatcher> cdSniff_;
    // Unreadable disc images found by one look at the drives, named together in one pop-up.
    QStringList unreadableImages_;
    QPointer<frmSplash> splash_;
    qint64 splashShownMs_ = 0;
    int nextStep_ = 0;
    bool started_ = false, shutDown_ = false, layoutLocked_ = false, firstRun_ = false;
    bool refreshRequested_ = false, dragging_ = false, windowBuilt_ = false;
    int dragX_ = 0;
    TreeTexts texts_;
    QString serverUtilityPath_, serverHelpPath_;

    // Tree builds: the one running, and what was asked while it ran or before the queued one started.
    bool building_ = false, buildQueued_ = false;
    int pendingSections_ = 0; // bit n: section n
    QString pendingPath_;
    int treeBuilds_ = 0;
    QHash<QString, QTreeWidgetItem*> nodes_; // folded key -> node
    QHash<QString, QIcon> icons_;

    ListQuery lastQuery_;
    int listKind_ = LK_LIBRARY;
    QString listNodeKey_; // the node whose files (or CD) the list shows
    qint64 listVFolderID_ = 0;
    bool filling_ = false, fillQueued_ = false;
    std::optional<ListQuery> pendingFill_, requestedFill_;
    int fileListFills_ = 0;
    std::function<bool(const QString&)> openFile_;
    std::function<bool(QWidget*, const QStringList&)> converter_;
    void buildFileList();
    void fillNow(const ListQuery& query);

    // The tree's drop highlight (a key, so a rebuild cannot leave it dangling) and the hover wait.
    QString dragHighlight_;
    qint64 dragHoverSince_ = 0; // whole seconds of dragClock_
    QTimer* dragTimer_ = nullptr;
    std::function<qint64()> dragClock_;

    // Controls, named by their control names.
    controls::OvGradFrame* toolbarBg_;
    controls::OvButton* toolbarBut_[Toolbar::Count];
    QWidget* work_;
    QWidget* mmPic_;
    QTreeWidget* tv1_;
    microplayer::uPlayer* microPlayer_;
    QWidget* sFrame_;
    QLineEdit* sText_;
    QPushButton* sBut_;
    QLabel* divLabel_;
    FileListView* llist_;
    FileListModel* listModel_;
    CdPanel* acdFrame_;
    QLabel* panel_[5];
    controls::OvProgressBar* mainPBar_;
    QMenu* tvMenu_;
    QList<QAction*> popAction_;
    QList<QAction*> smFile_, smView_, smLibrary_, mmHelp_, smLang_, smList_;
    QMenu* listMenu_ = nullptr;
    QMenu* selItemsMenu_ = nullptr;
    QMenu* langMenu_ = nullptr;
};

} // namespace tn::desktop

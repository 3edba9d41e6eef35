#pragma once
// The file list's actions: the popup menu popList (play, outside player, delete, copy to the clipboard,
// browse the folder, move within a virtual folder, properties), the Selected Items tools smList2 (set
// artist, album, year or genre, number tracks, tags from the CD database, rename by pattern) and the Send to
// submenu (new format, copy to a folder, add to a virtual folder). The list, the tree and every dialog are
// reached through seams, so the actions run on any list and in tests.
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QPoint;
class QWidget;

namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class NFMediaLibrary;
}

namespace tn::desktop {

class CopyErrorPrompter;
class fileCopyForm;
class propMForm;
class TagWriter;
class UnwrittenFiles;
struct FileEdit;
struct AppSettings;

// One item of the list: its library id, its file and whether it is selected.
struct ListItemRef {
    qint64 id = 0;
    QString path;
    bool selected = false;
};

// What the actions need of the file list and the tree.
class ListHost {
public:
    virtual ~ListHost() = default;
    // Every item, in the list's shown order.
    virtual QList<ListItemRef> items() const = 0;
    // Row of the list's current selected item; -1 when none is selected.
    virtual int currentRow() const = 0;
    // The kind of the list's source (4 virtual folder, 5 search) and the virtual folder it shows.
    virtual int listKind() const = 0;
    virtual qint64 listVFolderID() const = 0;
    // The key of the tree's selected node; "" when none.
    virtual QString selectedNodeKey() const = 0;
    // Fills the list again from its last query; `kind` 0 keeps the list's kind.
    virtual void refill(int kind) = 0;
    // Rebuilds a section of the tree (0 all, 1 library) and selects the node of `nodeKey` ("_art" + artist,
    // "_alb" + artist + NUL + album) when it exists.
    virtual void rebuildTree(int section, const QString& nodeKey = {}) = 0;
    // Runs the tree's node click for the node of that key; nothing when there is none.
    virtual void showNode(const QString& nodeKey) = 0;
    // Makes `row` the one selected and current item.
    virtual void selectOnly(int row) = 0;
    // Plays the current selected item as a double-click does (and counts the play).
    virtual void playCurrent() = 0;
    // Hands the selected files to the converter (Send to, New Format).
    virtual void convertSelected() = 0;
    // The window that owns the dialogs.
    virtual QWidget* owner() const = 0;
    // The library and the language engine; either may be null (before the window started up).
    virtual medialib::NFMediaLibrary* library() const = 0;
    virtual const lang::clsMUI* mui() const { return nullptr; }
};

// What the properties window reports after it closed.
struct PropertiesOutcome {
    bool tagsChanged = false, artistChanged = false, albumChanged = false;
};

// A disc chosen in the CD database.
struct CdDiscInfo {
    QString artist, album, year, genreDesc, category;
    QStringList tracks; // titles, track 1 first
};

// The dialogs and the outside world, one function each; ListPrompts() gives the program's own.
struct ListPrompts {
    // A message box: icon 16 critical, 48 exclamation, 64 information.
    std::function<void(QWidget* owner, const QString& text, const QString& title, int icon)> message;
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget* owner, const QString& text, const QString& title)> ask;
    // Yes/No/Cancel: 0 Yes, 1 No, 2 Cancel.
    std::function<int(QWidget* owner, const QString& text, const QString& title)> askYesNoCancel;
    // optionForm: the chosen option's index, -1 when not confirmed.
    std::function<int(QWidget* owner, const QString& caption, const QStringList& options)> choose;
    // The folder browser: the confirmed folder, "" when cancelled.
    std::function<QString(QWidget* owner, const QString& title)> browseFolder;
    // selForm with the offered values; the value to apply, nothing when cancelled.
    std::function<std::optional<QString>(QWidget* owner, const QStringList& values)> pickValue;
    // selForm with the genre list; the genre number (255 none), nothing when cancelled.
    std::function<std::optional<int>(QWidget* owner)> pickGenre;
    // fnameForm: the file-name pattern as typed, nothing when cancelled.
    std::function<std::optional<QString>(QWidget* owner)> pickPattern;
    // propForm on one file.
    std::function<PropertiesOutcome(QWidget* owner, const QString& path)> properties;
    // propMForm, filled; shown modally.
    std::function<void(propMForm& form)> summary;
    // The CD-database lookup for tracks of these lengths (whole seconds); the chosen disc, nothing when
    // the lookup failed or was cancelled.
    std::function<std::optional<CdDiscInfo>(QWidget* owner, const QList<qint64>& durations)> cddbLookup;
    // fileCopyForm, filled; runs its queue modally.
    std::function<void(fileCopyForm& form)> runCopies;
    // The copy window's question about a failed copy; null for its own message box.
    CopyErrorPrompter* copyErrors = nullptr;
    // The shell: a folder in the file manager.
    std::function<void(const QString& folder)> openFolder;
    // The outside player with the files (one a line); enqueue adds them to its playlist.
    std::function<bool(const QString& files, bool enqueue)> outsidePlayer;
    std::function<bool(const QStringList& files)> copyToClipboard;
};
// The program's dialogs and message boxes, with the host's library and language engine.
ListPrompts DefaultListPrompts(const ListHost& host);

// Which popup entries show: the outside player's entries follow its flag, Move Up and Move Down show while
// the list holds a virtual folder; the virtual-folder entries of Send to show while the tree shows virtual
// folders and there is at least one.
struct PopupState {
    bool outsidePlayerMenu = false;
    bool virtualFolderList = false;
};
// Visibility of mLPop(0) .. mLPop(15).
QList<bool> PopupVisibility(const PopupState& state);

class ListActions : public QObject {
    Q_OBJECT
public:
    // Nothing is taken over; host and settings must outlive the actions. The menus are made as children of
    // `menuParent` (the main window, so its language applies to their entries by control name); the tools
    // go into `selectedItemsMenu` when one is given.
    ListActions(ListHost& host, const AppSettings& settings, ListPrompts prompts, QWidget* menuParent = nullptr,
                QMenu* selectedItemsMenu = nullptr);
    ~ListActions() override;

    // The popup of the list and the Selected Items submenu.
    QMenu* popList() const { return popList_; }
    QMenu* selectedItemsMenu() const { return smList2_; }
    QAction* entry(const QString& controlName) const;

    // Shows the popup at a global position when an item is selected; the outside player's entries and
    // Move Up/Down are brought in line first.
    void popupAt(const QPoint& globalPos);
    void updatePopup();
    // The popup's handler, also for the Delete key (index 7).
    void mLPop_Click(int index);
    // The Selected Items tools.
    void smList2_Click(int index);
    // Send to: a folder (optionally a new subfolder of that name), a virtual folder.
    void SendToFolder(const QString& subfolder);
    void mVFItem_Click(int index);
    // The virtual-folder entries of Send to, from the library's folders.
    void BuildVirtualFolderMenu();

    bool HasMultipleSelection() const;

    // What the last delete or rename could not do, one line each (also shown after a delete).
    const QStringList& lastFailures() const { return failures_; }

Q_SIGNALS:
    // A Selected Items tool's tag edits have ended: the list is filled again and what failed was named.
    void tagsWritten();
    // Rename files with ID3 has ended, the same way.
    void filesRenamed();

private:
    void toOutsidePlayer(bool enqueue);
    void deleteSelected();
    void copyToClipboard();
    void browseFolder();
    void move(int step);
    void properties();
    void setField(int index);
    void setGenre();
    void numberTracks();
    void tagsFromCdDatabase();
    void renameByPattern();
    // Writes the tool's edits off the window's thread; then fills the list again (and rebuilds the library
    // section of the tree) and names the files that could not be written.
    void writeTags(const QList<FileEdit>& edits, bool rebuildTree);
    // The node of the item's artist or album, of the kind the tree shows ("_art" + artist, "_alb" + artist +
    // NUL + album); "" when it shows another kind of node.
    QString nodeOf(qint64 id) const;
    QList<ListItemRef> selected() const;
    QString text(int number, const QString& english, const QVariantList& params = {}) const;
    void buildMenus(QWidget* parent, QMenu* selectedItemsMenu);

    ListHost& host_;
    const AppSettings& settings_;
    ListPrompts prompts_;
    // The window that parents the menus may go first.
    QPointer<QMenu> popList_, sendTo_, smList2_;
    QList<QAction*> mLPop_, smList2Entries_, mVFItem_;
    QAction* mConvert_ = nullptr;
    QAction* mSendTo_ = nullptr;
    QAction* blkVFItem_ = nullptr;
    QStringList failures_;
    TagWriter* writer_;
};

} // namespace tn::desktop

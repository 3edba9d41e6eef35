#pragma once
// The entries of the main window's menu arrays and its toolbar buttons by index: an entry's index is its
// place in its menu (separators count) and the number its menu's click handler receives.
namespace tn::desktop {

struct FileMenu {
    enum { Preferences = 0, Language = 1, ServerSeparator = 2, ManageServer = 3, Exit = 5 };
};

struct ViewMenu {
    enum {
        Library = 0,
        Filters = 1,
        Rating = 2,
        VirtualFolders = 3,
        ListColumns = 5,
        MicroPlayer = 7,
        ToolBar = 8
    };
};

struct ListMenu {
    enum { SelectAll = 0, InvertSelection = 1, SelectedItems = 3 };
};

struct LibraryMenu {
    enum { RefreshContents = 0, EditMediaFolders = 1, CleanUp = 3 };
};

struct HelpMenu {
    enum { CheckForUpdates = 0, SystemInformation = 1, ServerSeparator = 2, ServerHelp = 3, About = 5 };
};

// The toolbar's buttons; each runs a menu command (toolbarBut_Click).
struct Toolbar {
    enum {
        EditMediaFolders = 0,
        RefreshContents = 1,
        MicroPlayer = 2,
        ListColumns = 3,
        Preferences = 4,
        SystemInformation = 5,
        About = 6,
        ManageServer = 7,
        Count = 8
    };
};

} // namespace tn::desktop

#pragma once
// The list actions on the main window: its file list and tree as the actions' host, the popup on the list's
// right click and Delete key, the Selected Items tools in the List menu, the tree popup's Send To
// Folder/Disk, the virtual-folder entries rebuilt with the tree, and the converter behind Send to, New Format.
#include "desktop/listactions/ListActions.h"

#include <functional>

namespace tn::desktop {

class mainForm;

// Made once the window is built, before it starts up (so its language reaches the menus); lives as long as
// the window. `adjust` may replace some of the program's dialogs (tests do).
ListActions* AttachListActions(mainForm& form, const std::function<void(ListPrompts&)>& adjust = {});

} // namespace tn::desktop

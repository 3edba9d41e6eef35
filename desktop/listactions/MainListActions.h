#pragma once
// The list actions on the main window: its file list and tree as the actions' host, the popup on the list's
// right click and Delete key, the Selected Items tools in the List menu, the tree popup's Send To
// Folder/Disk, and the virtual-folder entries rebuilt with the tree.
#include "desktop/listactions/ListActions.h"

#include <memory>

namespace tn::desktop {

class mainForm;

// Made once the window is built; lives as long as the window (it is one of its children).
ListActions* AttachListActions(mainForm& form, ListPrompts prompts = DefaultListPrompts());

} // namespace tn::desktop

#pragma once
// The pictures of the tree nodes (16 x 16, by image key) and of the toolbar buttons, drawn in code.
#include <QPixmap>
#include <QString>

namespace tn::desktop {
QPixmap TreePicture(const QString& key);
QPixmap ToolbarPicture(int index);
} // namespace tn::desktop

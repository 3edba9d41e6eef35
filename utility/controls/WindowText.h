#pragma once
// Texts of the utility windows: numbered texts from the language engine, with the English text when no
// language is loaded or the number has no text; control texts through the engine's control keys.
#include <QString>

class QWidget;
namespace tn::lang {
class clsMUI;
}

namespace tn::controls {

QString windowText(const tn::lang::clsMUI* mui, int number, const QString& english);
// Applies the loaded language to a window and its controls; nothing without a language.
void localizeWindow(const tn::lang::clsMUI* mui, QWidget* window);

} // namespace tn::controls

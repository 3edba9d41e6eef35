/*
 * Wraps an optional language engine: with none, or with an empty numbered text, the English text
 * comes back; localising needs both engine and window.
 */
#include "utility/controls/WindowText.h"

#include "shared/lang/MUI.h"

namespace tn::controls {

QString windowText(const tn::lang::clsMUI* mui, int number, const QString& english) {
    if (!mui)
        return english;
    const QString t = mui->Text(number);
    return t.isEmpty() ? english : t;
}

void localizeWindow(const tn::lang::clsMUI* mui, QWidget* window) {
    if (mui && window)
        mui->SetFormLang(window);
}

} // namespace tn::controls

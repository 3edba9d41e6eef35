#pragma once
// The one way the dialogs make their parts: a named control at a place, a label, a button, and the OK/Cancel
// pair with its row. Names are the control names the language engine localizes by.
#include <QRect>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace tn::controls {

class OvButton;

// A control of type W on `parent`, named, at `at` (pixels).
template <class W>
W* MakeControl(QWidget* parent, const QString& name, const QRect& at) {
    auto* c = new W(parent);
    c->setObjectName(name);
    c->setGeometry(at);
    return c;
}
QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, const QRect& at);
OvButton* MakeButton(QWidget* parent, const QString& name, const QString& caption, const QRect& at);

// "&OK" (the default button) and "&Cancel" of a dialog. Their object names, "okBut" and "cancelBUT" (the
// case differs), are the control names every dialog's design gives them, and the language files' keys
// (optionForm.okBut.Caption, configForm.cancelBUT.Caption) depend on them; the members carry the same names.
struct OkCancel {
    QPushButton* okBut;
    QPushButton* cancelBUT;
};
OkCancel MakeOkCancel(QWidget* dialog);
// The pair at the right end of a row, for dialogs laid out by layouts.
QHBoxLayout* OkCancelRow(const OkCancel& buttons);

} // namespace tn::controls

/*
 * Factory helpers for dialog controls. MakeLabel and MakeButton build on the MakeControl template
 * to create a named, placed control and then set its text. MakeOkCancel creates the OK and Cancel
 * buttons, and OkCancelRow places that pair in a horizontal layout.
 */
#include "utility/controls/DialogParts.h"

#include "utility/controls/OvButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tn::controls {

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, const QRect& at) {
    auto* l = MakeControl<QLabel>(parent, name, at);
    l->setText(text);
    return l;
}

OvButton* MakeButton(QWidget* parent, const QString& name, const QString& caption, const QRect& at) {
    auto* b = MakeControl<OvButton>(parent, name, at);
    b->setCaption(caption);
    return b;
}

OkCancel MakeOkCancel(QWidget* dialog) {
    auto* ok = new QPushButton(QStringLiteral("&OK"), dialog);
    ok->setObjectName(QStringLiteral("okBut"));
    // Makes OK the dialog's default button, the one pressed by Enter.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelBUT"));
    return {ok, cancel};
}

QHBoxLayout* OkCancelRow(const OkCancel& buttons) {
    auto* row = new QHBoxLayout;
    // The stretch comes first, so both buttons sit at the right end of the row.
    row->addStretch();
    row->addWidget(buttons.okBut);
    row->addWidget(buttons.cancelBUT);
    return row;
}

} // namespace tn::controls

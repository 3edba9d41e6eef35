/*
 * Builds the fixed-size "Select Printer" window by hand and keeps the chosen name in selected_. OK
 * copies the combo's current text and accepts. Cancel, and any other rejection, clears the name,
 * so SelectedPrinter is non-empty only after OK on a selected entry.
 */
#include "utility/dialogs/PrinterForm.h"

#include "utility/controls/WindowText.h"

#include <QComboBox>
#include <QPushButton>

namespace tn::dialogs {

PrinterForm::PrinterForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("bprnForm"));
    setWindowTitle(QStringLiteral("Select Printer"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(318, 126);
    pCombo_ = new QComboBox(this);
    pCombo_->setObjectName(QStringLiteral("pCombo"));
    pCombo_->setGeometry(14, 27, 289, pCombo_->sizeHint().height());
    okBT_ = new QPushButton(QStringLiteral("&OK"), this);
    okBT_->setObjectName(QStringLiteral("okBT"));
    okBT_->setGeometry(123, 82, 88, 25);
    okBT_->setDefault(true);
    cancelBT_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelBT_->setObjectName(QStringLiteral("cancelBT"));
    cancelBT_->setGeometry(214, 82, 88, 25);
    connect(okBT_, &QPushButton::clicked, this, [this] {
        // With no entry selected (index -1), OK stores an empty text, which callers read as no
        // choice.
        selected_ = pCombo_->currentIndex() >= 0 ? pCombo_->currentText() : QString();
        accept();
    });
    connect(cancelBT_, &QPushButton::clicked, this, &QDialog::reject);
    // rejected is emitted for Cancel as well as for Escape and closing the window, so every way
    // out except OK clears the answer.
    connect(this, &QDialog::rejected, this, [this] { selected_.clear(); });
}

void PrinterForm::setLanguage(const tn::lang::clsMUI* mui) { tn::controls::localizeWindow(mui, this); }

void PrinterForm::setPrinters(const QStringList& names, const QString& defaultName) {
    // Cleared so that a form filled again does not keep an earlier answer.
    selected_.clear();
    pCombo_->clear();
    pCombo_->addItems(names);
    okBT_->setEnabled(!names.isEmpty());
    // Example: names {"Office Laser", "Photo"} with default "office laser" give index 0.
    int index = -1;
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].compare(defaultName, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    // An index of -1 leaves the combo with no current entry.
    pCombo_->setCurrentIndex(index);
}

} // namespace tn::dialogs

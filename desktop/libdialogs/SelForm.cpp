#include "desktop/libdialogs/SelForm.h"

#include "desktop/services/Helpers.h"
#include "utility/controls/DialogParts.h"
#include "utility/controls/WindowText.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tn::desktop {

selForm::selForm(const tn::lang::clsMUI* mui, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("selForm"));
    setWindowTitle(QStringLiteral("Select"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Frame1_ = new QGroupBox(this);
    Frame1_->setObjectName(QStringLiteral("Frame1"));
    sList_ = new QListWidget(Frame1_);
    sList_->setObjectName(QStringLiteral("sList"));
    Value_ = new QLineEdit(Frame1_);
    Value_->setObjectName(QStringLiteral("Value"));
    auto* inner = new QVBoxLayout(Frame1_);
    inner->addWidget(sList_, 1);
    inner->addWidget(Value_);

    const tn::controls::OkCancel pair = tn::controls::MakeOkCancel(this);
    okBut_ = pair.okBut;
    cancelBUT_ = pair.cancelBUT;
    okBut_->setEnabled(false);
    QHBoxLayout* buttons = tn::controls::OkCancelRow(pair);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(Frame1_, 1);
    outer->addLayout(buttons);
    resize(320, 340);

    // Only a click or Enter on an entry picks it: the list taking the focus (which makes a row current) or
    // the arrow keys moving in it leave the typed value alone. Enter then goes on to the default button.
    connect(sList_, &QListWidget::itemClicked, this, &selForm::pick);
    connect(sList_, &QListWidget::itemActivated, this, &selForm::pick);
    connect(sList_, &QListWidget::itemDoubleClicked, this, [this] {
        pick();
        if (sList_->count() > 0 && okBut_->isEnabled())
            accept();
    });
    // Once available OK stays so, also when the text is emptied again.
    connect(Value_, &QLineEdit::textChanged, this, [this] { okBut_->setEnabled(true); });
    connect(okBut_, &QPushButton::clicked, this, &selForm::accept);
    connect(cancelBUT_, &QPushButton::clicked, this, &selForm::reject);
    tn::controls::localizeWindow(mui, this);
}

QString selForm::ValueTag() const {
    return Value_->property("Tag").toString();
}

void selForm::setValueTag(const QString& tag) {
    Value_->setProperty("Tag", tag);
}

void selForm::pick() {
    QListWidgetItem* item = sList_->currentItem();
    if (sList_->count() == 0 || !item)
        return;
    Value_->setText(item->text());
    setValueTag(QString::number(item->data(Qt::UserRole).toLongLong()));
    // A pick is a choice even when the value box already held that text (the empty genre entry).
    okBut_->setEnabled(true);
}

void selForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (firstActivation_) {
        firstActivation_ = false;
        SelectAllAndFocus(Value_);
    }
}

void selForm::accept() {
    DialogResult = 1;
    hide();
}

void selForm::reject() {
    DialogResult = 2;
    hide();
}

} // namespace tn::desktop

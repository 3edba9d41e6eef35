/*
 * Modal dialog that collects a file-name pattern and does not close on OK until the pattern holds
 * one of the tags HasNameTag looks for. The constructor builds the labels, the pattern box and the
 * OK/Cancel row, and installs the dialog as the box's event filter. showEvent focuses and selects
 * the box on the first show only, and the filter reselects it on each later focus. accept and
 * reject set DialogResult and hide the window instead of calling the QDialog versions, so the
 * caller checks DialogResult and then reads the text through Result().
 */
#include "desktop/libdialogs/FnameForm.h"

#include "desktop/services/Helpers.h"
#include "utility/controls/DialogParts.h"
#include "utility/controls/WindowText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tn::desktop {

// Case-insensitive substring test, so "%t" counts and so does a tag buried in other text. An empty
// pattern returns false. For example, "Track %n" matches on the first check, while "Disc 1" fails
// all five checks and returns false.
bool HasNameTag(const QString& pattern) {
    for (const char* tag : {"%N", "%T", "%A", "%B", "%Y"})
        if (pattern.contains(QLatin1String(tag), Qt::CaseInsensitive))
            return true;
    return false;
}

fnameForm::fnameForm(const tn::lang::clsMUI* mui, QWidget* parent, Report reportMissingTags)
    : QDialog(parent), report_(std::move(reportMissingTags)) {
    setObjectName(QStringLiteral("fnameForm"));
    setWindowTitle(QStringLiteral("Set Filename"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // A caller that passes an empty Report still gets a warning box, so accept can call report_
    // without checking it first.
    if (!report_)
        report_ = [](QWidget* parent, const QString& text, const QString& title) {
            QMessageBox::warning(parent, title, text);
        };

    auto* label1 = new QLabel(QStringLiteral("Please use the folowing tags to build the filename"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    auto* label2 = new QLabel(
        QStringLiteral("%N - Track Number   %T - Title   %A - Artist   %B - Album   %Y - Year"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    auto* label3 =
        new QLabel(QStringLiteral("(example: \"Track %N - %T\" => \"Track 01 - Unchained Melody\")"), this);
    label3->setObjectName(QStringLiteral("Label3"));
    QFont small = label3->font();
    small.setItalic(true);
    label3->setFont(small);
    // The preset pattern already holds tags, so OK is accepted as soon as the window opens.
    Result_ = new QLineEdit(QStringLiteral("%A - %N - %T"), this);
    Result_->setObjectName(QStringLiteral("Result"));
    Result_->installEventFilter(this);

    const tn::controls::OkCancel pair = tn::controls::MakeOkCancel(this);
    okBut_ = pair.okBut;
    cancelBUT_ = pair.cancelBUT;
    QHBoxLayout* buttons = tn::controls::OkCancelRow(pair);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(label1);
    outer->addWidget(label2);
    outer->addWidget(label3);
    outer->addSpacing(6);
    outer->addWidget(Result_);
    outer->addSpacing(6);
    outer->addLayout(buttons);

    // This handler only ever enables OK. Whether the pattern is usable is checked in accept, not
    // here.
    connect(Result_, &QLineEdit::textChanged, this, [this] { okBut_->setEnabled(true); });
    connect(okBut_, &QPushButton::clicked, this, &fnameForm::accept);
    connect(cancelBUT_, &QPushButton::clicked, this, &fnameForm::reject);
    tn::controls::localizeWindow(mui, this);
}

void fnameForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus and selection are set only on the first show. After that, eventFilter reselects the
    // text whenever the box regains focus.
    if (firstActivation_) {
        firstActivation_ = false;
        SelectAllAndFocus(Result_);
    }
}

bool fnameForm::eventFilter(QObject* watched, QEvent* event) {
    // The whole pattern is selected whenever the box gets the focus; after the event, since a mouse click
    // would place the cursor over the selection.
    if (watched == Result_ && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, Result_, [box = Result_] { box->selectAll(); });
    return QDialog::eventFilter(watched, event);
}

void fnameForm::accept() {
    // A tagless pattern keeps the window open and leaves DialogResult as it was, so the user can
    // correct it. For example, "Song" reports and returns, while "Song %Y" passes.
    if (!HasNameTag(Result_->text())) {
        report_(this,
                QStringLiteral("You must use at least one of the available tags (%N, %T, %A, %B or %Y)."),
                QStringLiteral("Tags missing"));
        return;
    }
    DialogResult = 1;
    hide();
}

// Cancel and Escape, which QDialog routes to reject, both leave the result at 2.
void fnameForm::reject() {
    DialogResult = 2;
    hide();
}

} // namespace tn::desktop

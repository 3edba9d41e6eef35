/*
 * Two modal dialogs. optionForm starts with one radio button. Add uses that button for the first
 * caption and clones a new one below it for each later caption, moving OK, Cancel and the window's
 * bottom edge down each time. OK and Cancel record DialogResult and hide the dialog, so the caller
 * reads the choice afterwards. propMForm uses layouts: a tab bar, a framed list, and three
 * caption/value rows that the caller fills through its accessors. Both dialogs call localizeWindow
 * last, after every child has its object name.
 */
#include "desktop/services/OptionForms.h"

#include "utility/controls/DialogParts.h"
#include "utility/controls/Twips.h"
#include "utility/controls/WindowText.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace tn::desktop {

namespace {
using tn::controls::px;
constexpr int kOptLeft = px(240), kOptTop = px(240), kOptWidth = px(4200), kOptHeight = px(300);
constexpr int kButtonWidth = px(1215), kButtonHeight = px(375);
} // namespace

optionForm::optionForm(const tn::lang::clsMUI* mui, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("optionForm"));
    setWindowTitle(QStringLiteral("Please select"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* first = new QRadioButton(QStringLiteral("option"), this);
    first->setObjectName(QStringLiteral("opt(0)"));
    first->setGeometry(kOptLeft, kOptTop, kOptWidth, kOptHeight);
    opt_ << first;
    const tn::controls::OkCancel pair = tn::controls::MakeOkCancel(this);
    okBut_ = pair.okBut;
    cancelBUT_ = pair.cancelBUT;
    // The window width is the option width plus equal margins on both sides.
    const int width = kOptLeft * 2 + kOptWidth;
    // The buttons are right-aligned: Cancel ends px(240) from the right edge, and OK sits left of
    // it with about px(120) between them.
    okBut_->setGeometry(width - 2 * kButtonWidth - px(360), kOptTop + px(525), kButtonWidth, kButtonHeight);
    cancelBUT_->setGeometry(width - kButtonWidth - px(240), kOptTop + px(525), kButtonWidth, kButtonHeight);
    setFixedSize(width, okBut_->y() + px(570));
    // Both buttons hide rather than close, so the dialog and its checked option stay readable. Any
    // other way of closing leaves DialogResult at 0.
    connect(okBut_, &QPushButton::clicked, this, [this] {
        DialogResult = 1;
        hide();
    });
    connect(cancelBUT_, &QPushButton::clicked, this, [this] {
        DialogResult = 2;
        hide();
    });
    tn::controls::localizeWindow(mui, this);
}

void optionForm::Add(const QString& caption) {
    // The constructor's button serves the first alternative, so the first Add only sets its text.
    // Each later Add clones the previous button's geometry px(360) lower.
    if (count_ > 0) {
        QRadioButton* prev = opt_[count_ - 1];
        auto* next = new QRadioButton(this);
        next->setObjectName(QStringLiteral("opt(%1)").arg(count_));
        next->setGeometry(prev->x(), prev->y() + px(360), prev->width(), prev->height());
        opt_ << next;
    }
    QRadioButton* o = opt_[count_];
    o->setText(caption);
    o->show();
    // A long caption widens the window instead of being cut.
    const int needed = qMax(kOptWidth, o->sizeHint().width());
    // For a short caption, needed equals kOptWidth and nothing grows. For a long caption, every
    // button widens so they stay aligned, and the window grows by just the shortfall, keeping a
    // kOptLeft margin on the right.
    if (needed > o->width()) {
        for (QRadioButton* r : opt_)
            r->resize(needed, r->height());
        const int grow = needed + 2 * kOptLeft - width();
        if (grow > 0) {
            okBut_->move(okBut_->x() + grow, okBut_->y());
            cancelBUT_->move(cancelBUT_->x() + grow, cancelBUT_->y());
            setFixedSize(width() + grow, height());
        }
    } else {
        // The new button takes the common width, which an earlier long caption may already have
        // widened.
        o->resize(opt_[0]->width(), o->height());
    }
    opt_[0]->setChecked(true);
    // OK moves below the newest option, Cancel follows OK's height, and the height is taken again
    // from OK's new position.
    okBut_->move(okBut_->x(), o->y() + px(525));
    ++count_;
    cancelBUT_->move(cancelBUT_->x(), okBut_->y());
    setFixedSize(width(), okBut_->y() + px(570));
    // Tab order follows the alternatives.
    if (count_ > 1)
        setTabOrder(opt_[count_ - 2], o);
    setTabOrder(o, okBut_);
}

void optionForm::keyPressEvent(QKeyEvent* event) {
    // Only Esc with no modifier goes through the Cancel button, which sets DialogResult 2 instead
    // of QDialog's reject path. Other keys go to QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelBUT_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

qint32 optionForm::OptionSelected() const {
    // Radio buttons sharing a parent are auto-exclusive, so at most one is checked.
    for (int i = 0; i < opt_.size(); ++i)
        if (opt_[i]->isChecked())
            return i;
    // Also 0 when nothing is checked, which cannot be told apart from the first option.
    return 0;
}

void optionForm::setOptionSelected(qint32 index) {
    if (index >= 0 && index < opt_.size())
        opt_[index]->setChecked(true);
}

propMForm::propMForm(const tn::lang::clsMUI* mui, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("propMForm"));
    setWindowTitle(QStringLiteral("Properties"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* tabs = new QTabBar(this);
    tabs->setObjectName(QStringLiteral("TabStrip1"));
    tabs->addTab(QStringLiteral("General"));
    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    auto* inner = new QVBoxLayout(frame);
    flist_ = new QListWidget(frame);
    flist_->setObjectName(QStringLiteral("flist"));
    // Long names make the list scroll sideways instead of being cut.
    flist_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    flist_->setTextElideMode(Qt::ElideNone);
    flist_->setMinimumSize(px(5400), px(2400));
    inner->addWidget(flist_);
    auto* grid = new QGridLayout;
    // info_[i] is placed beside caps[i], so info(0..2) matches "Files:", "Size:" and "Duration:".
    const char* caps[3] = {"Files:", "Size:", "Duration:"};
    for (int i = 0; i < 3; ++i) {
        auto* cap = new QLabel(QString::fromLatin1(caps[i]), frame);
        cap->setObjectName(QStringLiteral("cap(%1)").arg(i));
        info_[i] = new QLabel(frame);
        info_[i]->setObjectName(QStringLiteral("info(%1)").arg(i));
        grid->addWidget(cap, i, 0);
        grid->addWidget(info_[i], i, 1);
    }
    // The value column takes all spare width.
    grid->setColumnStretch(1, 1);
    inner->addLayout(grid);
    auto* closeBut = new QPushButton(QStringLiteral("&Close"), this);
    closeBut->setObjectName(QStringLiteral("closeBut"));
    closeBut->setDefault(true);
    // Close only hides the dialog, so the caller keeps the object.
    connect(closeBut, &QPushButton::clicked, this, &QWidget::hide);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeBut);
    auto* outer = new QVBoxLayout(this);
    // Zero spacing keeps the tab bar directly on the frame.
    outer->setSpacing(0);
    outer->addWidget(tabs);
    outer->addWidget(frame);
    outer->addSpacing(8);
    outer->addLayout(buttons);
    tn::controls::localizeWindow(mui, this);
}

} // namespace tn::desktop

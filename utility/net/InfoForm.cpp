/*
 * Runs the wait window of an information query: a 32×32 picture label, a status line and a Cancel
 * button, laid out at a fixed size. A 250 ms timer steps through the animation frames while
 * guiStart has the window busy, and guiStop rewinds to the first frame with status "Idle". The
 * Cancel button, the title-bar close button and Escape all lead to cancel, which acts only while
 * the button is visible and enabled, disables it and emits CancelRequested. Status texts come from
 * the language set with setLanguage, with English fallbacks.
 */
#include "utility/net/InfoForm.h"

#include "utility/controls/WindowText.h"
#include "utility/net/Animation.h"
#include "utility/net/NetTexts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tn::net {

InfoForm::InfoForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ovInfoForm"));
    setWindowTitle(QStringLiteral("Please wait"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    rImg_ = new QLabel(this);
    rImg_->setObjectName(QStringLiteral("rImg"));
    rImg_->setFixedSize(32, 32);
    stt_ = new QLabel(QStringLiteral("Idle"), this);
    stt_->setObjectName(QStringLiteral("stt"));
    stt_->setMinimumWidth(200);
    cancelBut_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelBut_->setObjectName(QStringLiteral("cancelBut"));
    // Without this, the dialog would make Cancel its default button and Enter would cancel the
    // query.
    cancelBut_->setAutoDefault(false);
    connect(cancelBut_, &QPushButton::clicked, this, &InfoForm::cancel);
    auto* row = new QHBoxLayout;
    row->addWidget(rImg_);
    row->addWidget(stt_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelBut_);
    auto* all = new QVBoxLayout(this);
    all->addLayout(row);
    all->addLayout(buttons);
    all->setSizeConstraint(QLayout::SetFixedSize);
    timer1_.setInterval(250);
    // The frame index wraps, so the frame after the last one is frame 0.
    connect(&timer1_, &QTimer::timeout, this, [this] { showPicture((picture_ + 1) % kAnimationFrames); });
    showPicture(0);
}

void InfoForm::setLanguage(const tn::lang::clsMUI* mui) {
    mui_ = mui;
    tn::controls::localizeWindow(mui, this);
}

void InfoForm::guiStart() {
    // Stopping first rewinds any running animation, so each start begins on the first frame.
    guiStop();
    stt_->setText(tn::controls::windowText(mui_, kTextSendingRequest, QStringLiteral("Sending request...")));
    timer1_.start();
}

void InfoForm::guiStop() {
    timer1_.stop();
    showPicture(0);
    stt_->setText(tn::controls::windowText(mui_, kTextIdle, QStringLiteral("Idle")));
}

QString InfoForm::status() const { return stt_->text(); }

void InfoForm::showPicture(int index) {
    picture_ = index;
    rImg_->setPixmap(animationFrame(index));
}

void InfoForm::cancel() {
    // When QueryServer has hidden or disabled the button, closing the window or pressing Escape
    // cancels nothing.
    if (!cancelBut_->isVisible() || !cancelBut_->isEnabled())
        return;
    stt_->setText(tn::controls::windowText(mui_, kTextCanceling, QStringLiteral("Canceling...")));
    cancelBut_->setEnabled(false);
    Q_EMIT CancelRequested();
}

void InfoForm::closeEvent(QCloseEvent* e) {
    // Closing the window stops the animation; the query itself is ended only by Cancel.
    timer1_.stop();
    e->ignore();
    cancel();
}

// Escape would otherwise hide the dialog; here it goes through the same guard as the button.
void InfoForm::reject() { cancel(); }

} // namespace tn::net

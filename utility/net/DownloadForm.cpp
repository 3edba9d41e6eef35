/*
 * Builds the download progress dialog: caption labels with selectable value labels in a grid, the
 * animation picture beside them, a hidden progress bar and a Cancel button. Owners fill it through
 * setInfo and the bar accessor, and drive the picture with startAnimation and stopAnimation. While
 * the blind timer runs, they get BlindRefresh once a second. Cancel, the close button and Escape
 * all lead to askToCancel, which emits CancelProcess once the user confirms. After that the button
 * stays disabled and the user can no longer close the dialog; only its owner can hide it.
 */
#include "utility/net/DownloadForm.h"

#include "utility/controls/OvProgressBar.h"
#include "utility/controls/WindowText.h"
#include "utility/net/Animation.h"
#include "utility/net/NetTexts.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tn::net {

DownloadForm::DownloadForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dwForm"));
    setWindowTitle(QStringLiteral("Download"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* grid = new QGridLayout;
    // The order matches the Info enum, so captions[i] labels tInfo_[i].
    static const char* const captions[InfoCount] = {"File:", "Size:", "Status:", "Speed:", "Elapsed:", "Remaining:"};
    for (int i = 0; i < InfoCount; ++i) {
        auto* caption = new QLabel(QString::fromLatin1(captions[i]), this);
        caption->setObjectName(QStringLiteral("Label(%1)").arg(i));
        tInfo_[i] = new QLabel(QStringLiteral("???"), this);
        tInfo_[i]->setObjectName(QStringLiteral("tInfo(%1)").arg(i));
        tInfo_[i]->setMinimumWidth(240);
        tInfo_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(caption, i, 0);
        grid->addWidget(tInfo_[i], i, 1);
    }
    vImg_ = new QLabel(this);
    vImg_->setObjectName(QStringLiteral("vImg"));
    vImg_->setFixedSize(32, 32);
    // Shows frame 0 so the label has a picture before the timer first fires.
    showPicture(0);

    pbar_ = new tn::controls::OvProgressBar(this);
    pbar_->setObjectName(QStringLiteral("pbar"));
    pbar_->ReadProperties(tn::controls::PropertyBag(), true);
    pbar_->setTheme(1);
    pbar_->setOrientation(0);
    pbar_->setFixedHeight(16);
    // The bar stays hidden until its owner shows it, which happens only when progress can be
    // measured.
    pbar_->hide();

    cancelBut_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelBut_->setObjectName(QStringLiteral("cancelBut"));
    cancelBut_->setAutoDefault(false);
    connect(cancelBut_, &QPushButton::clicked, this, &DownloadForm::askToCancel);

    auto* top = new QHBoxLayout;
    top->addWidget(vImg_, 0, Qt::AlignTop);
    top->addLayout(grid, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelBut_);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(pbar_);
    all->addLayout(buttons);
    all->setSizeConstraint(QLayout::SetFixedSize);

    animTimer_.setInterval(250);
    blindTimer_.setInterval(1000);
    connect(&animTimer_, &QTimer::timeout, this, [this] {
        // Steps backward, wrapping from 0 to 7; at 250 ms per step, a full round of eight frames
        // takes two seconds.
        showPicture(picture_ == 0 ? kAnimationFrames - 1 : picture_ - 1);
    });
    connect(&blindTimer_, &QTimer::timeout, this, &DownloadForm::BlindRefresh);
}

void DownloadForm::setLanguage(const tn::lang::clsMUI* mui) {
    mui_ = mui;
    tn::controls::localizeWindow(mui, this);
}

// Out-of-range indexes are ignored here, and info returns an empty string for them.
void DownloadForm::setInfo(int which, const QString& text) {
    if (which >= 0 && which < InfoCount)
        tInfo_[which]->setText(text);
}

QString DownloadForm::info(int which) const {
    return which >= 0 && which < InfoCount ? tInfo_[which]->text() : QString();
}

void DownloadForm::startAnimation() {
    picture_ = 0;
    animTimer_.start();
}

void DownloadForm::stopAnimation() { animTimer_.stop(); }

void DownloadForm::showPicture(int index) {
    picture_ = index;
    vImg_->setPixmap(animationFrame(index));
}

void DownloadForm::askToCancel() {
    const auto answer = QMessageBox::question(
        this, tn::controls::windowText(mui_, kTextCancelDownloadTitle, QStringLiteral("Cancel Download")),
        tn::controls::windowText(mui_, kTextCancelDownloadQuestion, QStringLiteral("Do you want to cancel this download?")),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button, so pressing Enter keeps the download running.
    if (answer != QMessageBox::Yes)
        return;
    // The disabled button records that cancelling was confirmed; closeEvent and reject check it,
    // so the question is never asked twice.
    cancelBut_->setEnabled(false);
    blindTimer_.stop();
    Q_EMIT CancelProcess();
}

void DownloadForm::closeEvent(QCloseEvent* e) {
    // The window stays while its download runs; closing it asks, as the Cancel button does.
    e->ignore();
    if (cancelBut_->isEnabled())
        askToCancel();
}

// Does not call the base reject, so Escape never closes the dialog by itself.
void DownloadForm::reject() {
    if (cancelBut_->isEnabled())
        askToCancel();
}

} // namespace tn::net

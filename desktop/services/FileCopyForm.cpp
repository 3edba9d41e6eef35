/*
 * Runs a queue of copies one at a time, each on its own worker thread, while the dialog shows the
 * two paths and a percentage. Add fills four parallel lists, and the first show starts the run.
 * startNext launches copyFileSafely for the next entry, and the worker posts progress and the
 * outcome back to the GUI thread. There copyDone records the outcome, asks about failures and
 * calls startNext again. The atomic cancel flag is shared with the worker; endRun waits for the
 * worker, sets DialogResult, hides the window and emits finished.
 */
#include "desktop/services/FileCopyForm.h"

#include "desktop/services/FileCopy.h"
#include "desktop/services/Helpers.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/controls/WindowText.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace tn::desktop {

namespace {

class BoxPrompter : public CopyErrorPrompter {
public:
    Answer ask(QWidget* parent, const QString& text, const QString& title) override {
        const auto b = QMessageBox::critical(parent, title, text,
                                             QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore,
                                             QMessageBox::Retry);
        // Any button other than Abort or Ignore, including the default, counts as Retry.
        return b == QMessageBox::Abort ? Abort : b == QMessageBox::Ignore ? Ignore : Retry;
    }
};

} // namespace

fileCopyForm::fileCopyForm(const tn::lang::clsMUI* mui, CopyErrorPrompter* prompter, QWidget* parent)
    : QDialog(parent), mui_(mui), prompter_(prompter) {
    if (!prompter_) {
        // The dialog owns the message-box prompter only when the caller gave none. A prompter that
        // is passed in is held by pointer and must outlive the dialog.
        ownPrompter_ = std::make_unique<BoxPrompter>();
        prompter_ = ownPrompter_.get();
    }
    setObjectName(QStringLiteral("fileCopyForm"));
    setWindowTitle(QStringLiteral("File Copy"));
    setModal(true);
    auto* grid = new QGridLayout;
    const char* captions[2] = {"Source", "Target"};
    const char* names[2] = {"Label1", "Label3"};
    for (int i = 0; i < 2; ++i) {
        auto* label = new QLabel(QString::fromLatin1(captions[i]), this);
        label->setObjectName(QString::fromLatin1(names[i]));
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        cFile_[i] = new QLabel(this);
        cFile_[i]->setObjectName(QStringLiteral("cFile(%1)").arg(i));
        cFile_[i]->setMinimumWidth(kPathPixels);
        // Plain text, so paths are shown as they are and not read as markup.
        cFile_[i]->setTextFormat(Qt::PlainText);
        grid->addWidget(label, i, 0);
        grid->addWidget(cFile_[i], i, 1);
    }
    bar_ = new tn::controls::OvProgressBar(this);
    bar_->setObjectName(QStringLiteral("PBar"));
    bar_->setMinimumHeight(16);
    grid->addWidget(bar_, 2, 0, 1, 2);
    cancelBUT_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelBUT_->setObjectName(QStringLiteral("cancelBUT"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelBUT_);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(buttons);
    connect(cancelBUT_, &QPushButton::clicked, this, [this] {
        cancelBUT_->setEnabled(false);
        // copyFileSafely reads the flag before its next block, and startNext reads it before
        // starting another entry.
        cancel_ = true;
    });
    tn::controls::localizeWindow(mui_, this);
    cFile_[0]->clear();
    cFile_[1]->clear();
}

fileCopyForm::~fileCopyForm() {
    // The worker captures this and reads cancel_, so it is stopped and waited for before the
    // members are destroyed.
    cancel_ = true;
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
}

void fileCopyForm::Add(const QString& source, const QString& target, bool replaceExisting) {
    replace_ << replaceExisting;
    sources_ << source;
    targets_ << target;
    outcomes_ << QString();
}

void fileCopyForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only the first show starts the run; showing the dialog again after a hide does nothing.
    if (!firstActivation_)
        return;
    firstActivation_ = false;
    running_ = true;
    // Once the window is painted.
    QTimer::singleShot(0, this, [this] {
        current_ = -1;
        startNext();
    });
}

void fileCopyForm::closeEvent(QCloseEvent* e) {
    // The window's close box counts as Cancel while copying.
    if (running_) {
        cancelBUT_->click();
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void fileCopyForm::startNext() {
    // The previous worker has already posted its outcome, so the wait only lets its thread finish
    // before it is deleted.
    if (worker_) {
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
    if (cancel_ || current_ + 1 >= sources_.size()) {
        endRun();
        return;
    }
    ++current_;
    const QString source = sources_[current_], target = targets_[current_];
    const ExistingTarget existing = replace_[current_] ? ExistingTarget::Replace : ExistingTarget::Keep;
    cFile_[0]->setText(CompactPath(source, kPathPixels, 0));
    cFile_[1]->setText(CompactPath(target, kPathPixels, 0));
    bar_->setValue(0);
    QPointer<fileCopyForm> self(this);
    worker_ = QThread::create([self, this, source, target, existing] {
        int lastPercent = -1;
        const CopyOutcome outcome = copyFileSafely(source, target, cancel_, [&](qint64 done, qint64 total) {
            // Only changes of the whole percent are posted, so a 10 MiB file read in 1 MiB blocks
            // posts 10, 20 and so on up to 100. A source of size 0 counts as 100.
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            if (percent == lastPercent)
                return;
            lastPercent = percent;
            // The QPointer drops the update if the dialog is gone by the time the queued call
            // runs.
            QMetaObject::invokeMethod(this, [self, percent] {
                if (self)
                    self->bar_->setValue(percent);
            }, Qt::QueuedConnection);
        }, existing);
        QMetaObject::invokeMethod(this, [self, outcome] {
            if (self)
                self->copyDone(outcome);
        }, Qt::QueuedConnection);
    });
    worker_->start();
}

void fileCopyForm::copyDone(const CopyOutcome& outcome) {
    switch (outcome.kind) {
    case CopyOutcome::Copied:
        outcomes_[current_] = QStringLiteral("copied");
        // Set here as well because an empty source reports no progress at all.
        bar_->setValue(100);
        break;
    case CopyOutcome::SameFile:
        outcomes_[current_] = QStringLiteral("same");
        break;
    case CopyOutcome::Cancelled:
        outcomes_[current_] = QStringLiteral("cancelled");
        break;
    case CopyOutcome::Failed: {
        outcomes_[current_] = QStringLiteral("failed");
        const QString title = tn::controls::windowText(mui_, 7, QStringLiteral("File Copy")) + u' ' +
                              QString::number(outcome.errorNumber);
        const QString text = sources_[current_] + QStringLiteral("\n\n") + outcome.errorText;
        switch (prompter_->ask(this, text, title)) {
        case CopyErrorPrompter::Abort:
            endRun();
            return;
        case CopyErrorPrompter::Retry:
            // Stepping back makes startNext copy the same entry again. Its outcome stays "failed"
            // until that attempt ends.
            --current_;
            break;
        case CopyErrorPrompter::Ignore:
            outcomes_[current_] = QStringLiteral("ignored");
            break;
        }
        break;
    }
    }
    startNext();
}

void fileCopyForm::endRun() {
    if (worker_) {
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
    running_ = false;
    // An Abort without Cancel still gives 1.
    DialogResult = cancel_ ? 2 : 1;
    hide();
    Q_EMIT finished();
}

} // namespace tn::desktop

#pragma once
// fileCopyForm: copies a queue of files one after the other while showing the current source and target
// and the progress of the copy. Cancel stops at once (the file being copied is left as it was); a failed
// copy asks the user to abort, retry or ignore.
#include <QDialog>
#include <QStringList>

#include <atomic>
#include <memory>

class QLabel;
class QPushButton;
class QThread;

namespace tn::lang {
class clsMUI;
}
namespace tn::controls {
class OvProgressBar;
}

namespace tn::desktop {

struct CopyOutcome;

// How the window asks about a failed copy: a message box in the program, a script in tests.
class CopyErrorPrompter {
public:
    enum Answer { Abort, Retry, Ignore };
    virtual ~CopyErrorPrompter() = default;
    virtual Answer ask(QWidget* parent, const QString& text, const QString& title) = 0;
};

class fileCopyForm : public QDialog {
    Q_OBJECT
public:
    explicit fileCopyForm(const tn::lang::clsMUI* mui = nullptr, CopyErrorPrompter* prompter = nullptr,
                          QWidget* parent = nullptr);
    ~fileCopyForm() override;

    // Queues one copy; call before the window is shown. Without `replaceExisting` a file that has the
    // target's name stays and the copy counts as failed.
    void Add(const QString& source, const QString& target, bool replaceExisting = true);

    // 2 when the user cancelled the run, 1 otherwise.
    int DialogResult = 1;
    // What became of each queued copy, in queue order, once the run is over: "copied", "same", "failed",
    // "ignored", "cancelled" or "" (not reached).
    QStringList outcomes() const { return outcomes_; }

    static constexpr int kPathPixels = 370;

Q_SIGNALS:
    void finished();

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void startNext();
    void copyDone(const CopyOutcome& outcome);
    void endRun();

    const tn::lang::clsMUI* mui_;
    CopyErrorPrompter* prompter_;
    std::unique_ptr<CopyErrorPrompter> ownPrompter_;
    QStringList sources_, targets_, outcomes_;
    QList<bool> replace_;
    int current_ = -1;
    bool firstActivation_ = true;
    bool running_ = false;
    std::atomic<bool> cancel_{false};
    QThread* worker_ = nullptr;
    QLabel* cFile_[2];
    QPushButton* cancelBUT_;
    tn::controls::OvProgressBar* bar_;
};

} // namespace tn::desktop

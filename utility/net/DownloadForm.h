#pragma once
// The progress window of a download: file, size, status, speed, elapsed and remaining time, a progress bar,
// an animation and the Cancel button, which asks before it cancels.
#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;
namespace tn::controls {
class OvProgressBar;
}
namespace tn::lang {
class clsMUI;
}

namespace tn::net {

class DownloadForm : public QDialog {
    Q_OBJECT
public:
    enum Info { FileInfo = 0, SizeInfo, StatusInfo, SpeedInfo, ElapsedInfo, RemainingInfo, InfoCount };

    explicit DownloadForm(QWidget* parent = nullptr);

    void setLanguage(const tn::lang::clsMUI* mui);
    void setInfo(int which, const QString& text);
    QString info(int which) const;
    tn::controls::OvProgressBar* bar() const { return pbar_; }
    QPushButton* cancelButton() const { return cancelBut_; }
    // The animation picture shown now, 0 to 7.
    int picture() const { return picture_; }

    void startAnimation();
    void stopAnimation();
    void startBlindTimer() { blindTimer_.start(); }
    void stopBlindTimer() { blindTimer_.stop(); }

Q_SIGNALS:
    void CancelProcess();
    void BlindRefresh();

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void askToCancel();
    void showPicture(int index);

    const tn::lang::clsMUI* mui_ = nullptr;
    QLabel* tInfo_[InfoCount] = {};
    QLabel* vImg_ = nullptr;
    tn::controls::OvProgressBar* pbar_ = nullptr;
    QPushButton* cancelBut_ = nullptr;
    QTimer animTimer_, blindTimer_;
    int picture_ = 0;
};

} // namespace tn::net

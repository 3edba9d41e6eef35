#pragma once
// The wait window of an information query: "Please wait", an animation, a status line and a Cancel button.
#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;
namespace tn::lang {
class clsMUI;
}

namespace tn::net {

class InfoForm : public QDialog {
    Q_OBJECT
public:
    explicit InfoForm(QWidget* parent = nullptr);

    void setLanguage(const tn::lang::clsMUI* mui);
    // Status "Sending request..." and the animation running.
    void guiStart();
    // Animation stopped on its first picture, status "Idle".
    void guiStop();
    QString status() const;
    int picture() const { return picture_; }
    QPushButton* cancelButton() const { return cancelBut_; }

Q_SIGNALS:
    void CancelRequested();

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void showPicture(int index);
    void cancel();

    const tn::lang::clsMUI* mui_ = nullptr;
    QLabel* stt_;
    QLabel* rImg_;
    QPushButton* cancelBut_;
    QTimer timer1_;
    int picture_ = 0;
};

} // namespace tn::net

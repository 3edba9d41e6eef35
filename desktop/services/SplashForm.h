#pragma once
// frmSplash: the logo, the version, what the program is doing and a progress bar, shown while the desktop
// starts and shuts down.
#include <QWidget>

class QLabel;
class QFrame;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

class frmSplash : public QWidget {
    Q_OBJECT
public:
    explicit frmSplash(const tn::lang::clsMUI* mui = nullptr);

    // The progress in percent, clamped to 0..100; 0 hides the bar.
    void setPB(int percent);
    // The action line.
    QLabel* act() const { return act_; }
    QString versionText() const;
    // The bar's width in twips (4650 at 100 percent); 0 while hidden.
    int barTwips() const;

    static constexpr int kFullBarTwips = 4650;

protected:
    void showEvent(QShowEvent*) override;

private:
    QLabel* vrs_;
    QLabel* act_;
    QFrame* shape1_;
    bool firstActivation_ = true;
};

} // namespace tn::desktop

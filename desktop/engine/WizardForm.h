#pragma once
// The first-run wizard: welcome, the media folders, the first scan by the indexing engine, done.
#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class NFMediaLibrary;
}

namespace tn::desktop {

class IndexEngineForm;

class wizForm : public QDialog {
    Q_OBJECT
public:
    enum Page { Welcome = 0, Folders = 1, ReadyToScan = 2, Scanning = 3, Finished = 4 };

    // The scan goes to the engine when it can be asked, else to the library's own refresh. The ends of
    // refreshes reach the wizard from both; either may be null.
    wizForm(IndexEngineForm* engine, tn::medialib::NFMediaLibrary& library, const tn::lang::clsMUI& mui,
            QWidget* parent = nullptr);

    // The main window's refresh request (forced for the first scan); true when the request went out. While
    // unset the wizard asks the engine itself.
    std::function<bool(bool forced)> refreshLibrary;

    int page() const { return page_; }
    // The end of a library refresh: moves on from the scanning page, once; on any other page it is news of
    // some other run and changes nothing.
    void LibRefreshComplete();

    QLabel* scanPC() const { return scanPC_; }

private:
    void nextClicked();
    void ShowStep();
    void showPage(int page);
    void startScan();
    bool runLibraryRefresh();
    void scanFailed();

    IndexEngineForm* engine_;
    tn::medialib::NFMediaLibrary& library_;
    const tn::lang::clsMUI& mui_;
    int page_ = Welcome;
    bool scanEnded_ = false;
    bool engineScan_ = false;
    QWidget* wFrame_[5];
    QLabel* lbl_[4];
    QLabel* scanPC_;
    QPushButton* nextBUT_;
    QPushButton* closeBut_;
};

} // namespace tn::desktop

#pragma once
// The editor of the library's watched media folders: lists them with their last scan, adds one picked in
// the folder browser after checking it against those already watched, and removes the selected one, its
// files' library rows too when the user wants.
#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class NFMediaLibrary;
}
namespace tn::controls {
class OvButton;
}

namespace tn::desktop {

class mmFoldersForm : public QDialog {
    Q_OBJECT
public:
    // Works on the library's watched folders; the library must stay open while the window lives.
    mmFoldersForm(tn::medialib::NFMediaLibrary& library, const tn::lang::clsMUI& mui,
                  QWidget* parent = nullptr);

    // True once a folder was added or removed.
    bool FoldersChanged = false;

    // Picks a folder; "" when the user cancelled. The folder browser unless replaced.
    std::function<QString(const QString& title)> browseFolder;

    QTreeWidget* flist() const { return flist_; }

    void addFolder();
    void removeFolder();

private:
    void FillFolderList();
    void updateRemoveButton();

    tn::medialib::NFMediaLibrary& library_;
    const tn::lang::clsMUI& mui_;
    QTreeWidget* flist_;
    tn::controls::OvButton* addBUT_;
    tn::controls::OvButton* killBUT_;
    QPushButton* cancelBUT_;
};

} // namespace tn::desktop

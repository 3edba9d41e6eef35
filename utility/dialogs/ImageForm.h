#pragma once
// The window "Select Image": drive, folder and file lists, a file-type list and a live preview.
#include <QDialog>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
namespace tn::lang {
class clsMUI;
}

namespace tn::dialogs {

class ImgContainer;

class ImageForm : public QDialog {
    Q_OBJECT
public:
    explicit ImageForm(QWidget* parent = nullptr);

    void setLanguage(const tn::lang::clsMUI* mui);
    QString SelectedPath() const { return selected_; }

    // The "drives": mounted file systems by their root folder, "/" first.
    void setDrives(const QStringList& roots);
    QString drive() const { return driveTag_; }
    // Opens a drive; one that cannot be read puts the list back on the drive held before. True when opened.
    bool selectDrive(int index);
    QString folder() const { return folder_; }
    // Shows a folder: its subfolders, its files of the chosen type; clears the chosen file and the preview.
    void setFolder(const QString& path);
    // Picks a file of the file list by name, as a click does.
    void clickFile(const QString& name);

    QComboBox* drives() const { return drive1_; }
    QListWidget* folders() const { return dir1_; }
    QListWidget* files() const { return file1_; }
    QComboBox* patterns() const { return cmbPatt_; }
    ImgContainer* preview() const { return preview_; }
    QPushButton* okButton() const { return okBT_; }

private:
    void fillFiles();
    void patternChosen(int index);
    void fileClicked(QListWidgetItem* item);

    QComboBox* drive1_;
    QListWidget* dir1_;
    QListWidget* file1_;
    QComboBox* cmbPatt_;
    ImgContainer* preview_;
    QPushButton* okBT_;
    QPushButton* cancelBT_;
    QString folder_, driveTag_, fileTag_, selected_;
    QStringList patterns_;
};

} // namespace tn::dialogs

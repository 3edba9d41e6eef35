/*
 * Builds the Select Image dialog: a drive combo, a folder list, a file list filtered by the chosen
 * pattern, and a preview of the clicked file. setFolder is the hub: drive changes and folder
 * activations call it, and it relists the subfolders and then the files through fillFiles.
 * Relisting clears the chosen file and disables OK, so OK is enabled only after a file of the
 * current listing is clicked. OK copies that path to selected_, and any rejection clears it.
 */
#include "utility/dialogs/ImageForm.h"

#include "utility/controls/WindowText.h"
#include "utility/dialogs/DialogTexts.h"
#include "utility/dialogs/ImgContainer.h"

#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>

namespace tn::dialogs {

ImageForm::ImageForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("bimgForm"));
    setWindowTitle(QStringLiteral("Select Image"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(533, 346);

    drive1_ = new QComboBox(this);
    drive1_->setObjectName(QStringLiteral("Drive1"));
    drive1_->setGeometry(5, 4, 255, 21);
    dir1_ = new QListWidget(this);
    dir1_->setObjectName(QStringLiteral("Dir1"));
    dir1_->setGeometry(5, 27, 255, 141);
    file1_ = new QListWidget(this);
    file1_->setObjectName(QStringLiteral("File1"));
    file1_->setGeometry(4, 169, 257, 136);
    cmbPatt_ = new QComboBox(this);
    cmbPatt_->setObjectName(QStringLiteral("cmbPatt"));
    cmbPatt_->setGeometry(268, 4, 260, 21);
    preview_ = new ImgContainer(this);
    preview_->setObjectName(QStringLiteral("ImgContainer1"));
    preview_->setGeometry(268, 27, 260, 278);
    okBT_ = new QPushButton(QStringLiteral("&OK"), this);
    okBT_->setObjectName(QStringLiteral("okBT"));
    okBT_->setGeometry(327, 312, 98, 28);
    okBT_->setDefault(true);
    okBT_->setEnabled(false);
    cancelBT_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelBT_->setObjectName(QStringLiteral("cancelBT"));
    cancelBT_->setGeometry(430, 312, 98, 28);

    // patterns_ parallels the combo entries: each holds the space-separated wildcards for the
    // entry at the same index.
    patterns_ = {QStringLiteral("*.gif *.jpg *.jpeg *.bmp *.ico"), QStringLiteral("*")};
    cmbPatt_->addItems({QStringLiteral("Supported Image Files"), QStringLiteral("All Files")});

    connect(okBT_, &QPushButton::clicked, this, [this] {
        selected_ = fileTag_;
        accept();
    });
    connect(cancelBT_, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::rejected, this, [this] { selected_.clear(); });
    connect(cmbPatt_, &QComboBox::currentIndexChanged, this, &ImageForm::patternChosen);
    connect(drive1_, &QComboBox::activated, this, &ImageForm::selectDrive);
    connect(dir1_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Each folder item keeps its name, or "..", in its user data, resolved here against the
        // current folder.
        setFolder(QDir(folder_).absoluteFilePath(item->data(Qt::UserRole).toString()));
    });
    connect(file1_, &QListWidget::itemClicked, this, &ImageForm::fileClicked);
    connect(file1_, &QListWidget::itemActivated, this, &ImageForm::fileClicked);

    // "/" comes first, then each valid mounted volume root not already listed.
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (v.isValid() && !roots.contains(v.rootPath()))
            roots << v.rootPath();
    }
    // driveTag_ is still empty here, so no entry is selected until the lines below pick the drive
    // of the current folder, or else the first entry.
    setDrives(roots);
    // The lists start at the process's current folder, on the drive that holds it.
    const QString cwd = QDir::currentPath();
    const QString root = QStorageInfo(cwd).rootPath();
    driveTag_ = root.isEmpty() ? QStringLiteral("/") : root;
    const int at = drive1_->findText(driveTag_);
    drive1_->setCurrentIndex(at < 0 ? 0 : at);
    setFolder(cwd);
}

void ImageForm::setLanguage(const tn::lang::clsMUI* mui) {
    tn::controls::localizeWindow(mui, this);
    cmbPatt_->setItemText(0, tn::controls::windowText(mui, kTextSupportedImages, QStringLiteral("Supported Image Files")));
    cmbPatt_->setItemText(1, tn::controls::windowText(mui, kTextAllFiles, QStringLiteral("All Files")));
}

void ImageForm::setDrives(const QStringList& roots) {
    // Signals are blocked so refilling does not count as choosing a drive; the entry matching
    // driveTag_ is reselected, or none if it is gone.
    const QSignalBlocker block(drive1_);
    drive1_->clear();
    drive1_->addItems(roots);
    const int at = drive1_->findText(driveTag_);
    drive1_->setCurrentIndex(at);
}

bool ImageForm::selectDrive(int index) {
    const QString root = drive1_->itemText(index);
    const QDir dir(root);
    // A missing or unreadable drive changes nothing else: the combo moves back to the last good
    // drive and false is returned.
    if (root.isEmpty() || !dir.exists() || !dir.isReadable()) {
        const QSignalBlocker block(drive1_);
        drive1_->setCurrentIndex(drive1_->findText(driveTag_));
        return false;
    }
    driveTag_ = root;
    const QSignalBlocker block(drive1_);
    drive1_->setCurrentIndex(index);
    setFolder(root);
    return true;
}

void ImageForm::setFolder(const QString& path) {
    const QDir dir(path);
    // A folder that does not exist is ignored, and the lists keep their contents.
    if (!dir.exists())
        return;
    folder_ = dir.absolutePath();
    dir1_->clear();
    // The root gets no ".." entry; subfolders follow by name, ignoring case.
    if (!dir.isRoot()) {
        auto* up = new QListWidgetItem(QStringLiteral(".."), dir1_);
        up->setData(Qt::UserRole, QStringLiteral(".."));
    }
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        auto* item = new QListWidgetItem(name, dir1_);
        item->setData(Qt::UserRole, name);
    }
    fillFiles();
}

void ImageForm::fillFiles() {
    file1_->clear();
    // With no current entry, -1 is raised to 0 so the first pattern list applies.
    const QStringList filters = patterns_.value(std::max(0, cmbPatt_->currentIndex())).split(QLatin1Char(' '));
    // QDir::match ignores case, so "SONG.JPG" is offered as "song.jpg" is.
    QStringList names;
    for (const QString& name : QDir(folder_).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        if (QDir::match(filters, name))
            names << name;
    }
    file1_->addItems(names);
    // A new listing drops the earlier choice: OK stays disabled and the preview empty until a file
    // is clicked.
    fileTag_.clear();
    okBT_->setEnabled(false);
    preview_->setImagePath(QString());
}

void ImageForm::patternChosen(int) {
    // Nothing is listed before a folder has been set.
    if (!folder_.isEmpty())
        fillFiles();
}

void ImageForm::fileClicked(QListWidgetItem* item) {
    if (!item)
        return;
    QString path = folder_;
    // The slash is added only when missing, so folder / and a.gif give /a.gif, not //a.gif.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += item->text();
    preview_->setImagePath(path);
    fileTag_ = path;
    okBT_->setEnabled(true);
}

void ImageForm::clickFile(const QString& name) {
    // Only an exact text match counts; the first match is selected and handled as a click, and no
    // match changes nothing.
    const auto found = file1_->findItems(name, Qt::MatchExactly);
    if (!found.isEmpty()) {
        file1_->setCurrentItem(found.first());
        fileClicked(found.first());
    }
}

} // namespace tn::dialogs

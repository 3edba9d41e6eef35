/*
 * A dialog that lists the library's watched folders with their last scan times and lets the user
 * add or remove one through the library's WatchedFolders object. Every add or remove finishes by
 * refilling the list from the library, so the list always shows what the library holds rather than
 * what was typed. Adding first compares the pick against the listed folders in normalized form.
 * FoldersChanged tells the caller, once the dialog is closed, whether anything was changed.
 * Callers may replace browseFolder; it defaults to the system folder browser.
 */
#include "desktop/engine/MediaFoldersForm.h"

#include "medialib/folders/WatchedFolders.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "shared/textpath/TextPath.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/Twips.h"
#include "utility/dialogs/WinDialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

namespace tn::desktop {

namespace {

using tn::controls::px;

// A folder as the list compares it: trimmed, single separators, one trailing "/". Paths keep their case:
// the file system tells folders of other case apart.
QString normalFolder(const QString& path) {
    return tn::textpath::NormalizePath(path, true);
}

// An invalid time, or any date on or before 30 December 1899, shows as never scanned.
bool neverScanned(const QDateTime& lastScan) {
    return !lastScan.isValid() || lastScan.date() <= QDate(1899, 12, 30);
}

// The default button is Yes unless the caller passes another one.
QMessageBox::StandardButton ask(QWidget* parent, const QString& text, const QString& title,
                                QMessageBox::StandardButton defaultButton = QMessageBox::Yes) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton);
}

// Gives an empty string when the browse is cancelled, and addFolder treats that as no pick.
QString browseWithDialog(const QString& title) {
    tn::dialogs::ovkWinDialog dialog;
    dialog.setTitle(title);
    return dialog.BrowseFolder(nullptr) ? dialog.Result().toString() : QString();
}

} // namespace

mmFoldersForm::mmFoldersForm(tn::medialib::NFMediaLibrary& library, const tn::lang::clsMUI& mui,
                             QWidget* parent)
    : QDialog(parent), browseFolder(browseWithDialog), library_(library), mui_(mui) {
    setObjectName(QStringLiteral("mmFoldersForm"));
    setWindowTitle(QStringLiteral("Media Folders"));
    setFixedSize(px(7800), px(5160));

    auto* label1 =
        new QLabel(QStringLiteral("These are the folders whose music files the library holds. The "
                                  "indexing engine looks into them for new, changed and removed files."),
                   this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setWordWrap(true);
    label1->setGeometry(px(120), px(120), px(7560), px(600));

    flist_ = new QTreeWidget(this);
    flist_->setObjectName(QStringLiteral("flist"));
    flist_->setColumnCount(2);
    flist_->setHeaderLabels({QStringLiteral("Folder"), QStringLiteral("Last scan")});
    flist_->setRootIsDecorated(false);
    flist_->setSelectionMode(QAbstractItemView::SingleSelection);
    flist_->setGeometry(px(120), px(780), px(7560), px(3240));
    flist_->header()->resizeSection(0, px(5100));
    connect(flist_, &QTreeWidget::itemSelectionChanged, this, &mmFoldersForm::updateRemoveButton);

    addBUT_ = new tn::controls::OvButton(this);
    addBUT_->setObjectName(QStringLiteral("addBUT"));
    addBUT_->setCaption(QStringLiteral("&Add..."));
    addBUT_->setGeometry(px(120), px(4200), px(1560), px(420));
    connect(addBUT_, &QAbstractButton::clicked, this, &mmFoldersForm::addFolder);

    killBUT_ = new tn::controls::OvButton(this);
    killBUT_->setObjectName(QStringLiteral("killBUT"));
    killBUT_->setCaption(QStringLiteral("&Remove"));
    killBUT_->setGeometry(px(1800), px(4200), px(1560), px(420));
    connect(killBUT_, &QAbstractButton::clicked, this, &mmFoldersForm::removeFolder);

    cancelBUT_ = new QPushButton(QStringLiteral("&Close"), this);
    cancelBUT_->setObjectName(QStringLiteral("cancelBUT"));
    cancelBUT_->setGeometry(px(6120), px(4200), px(1560), px(420));
    // Closing only hides the window; the caller reads FoldersChanged and then lets it go.
    connect(cancelBUT_, &QPushButton::clicked, this, &QDialog::reject);

    // The language is applied only when one is loaded, that is, when its LCID is above 0.
    if (mui_.LCID() > 0)
        mui_.SetFormLang(this);
    FillFolderList();
    // Starts out false; only a successful add or a confirmed remove sets it.
    FoldersChanged = false;
}

void mmFoldersForm::FillFolderList() {
    // The button is disabled first so that the early return with no folder list leaves it disabled
    // and the list empty.
    killBUT_->setEnabled(false);
    flist_->clear();
    tn::medialib::WatchedFolders* folders = library_.mediaFolders();
    if (!folders)
        return;
    folders->refresh(); // the engine writes the scan times
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    for (int i = 0; i < folders->count(); ++i) {
        auto* item = new QTreeWidgetItem(flist_);
        // The folder's library ID is kept as "k" followed by the number, for example "k12".
        item->setData(0, Qt::UserRole, QStringLiteral("k%1").arg(folders->itemID(i)));
        item->setText(0, folders->itemPath(i));
        const QDateTime scan = folders->itemLastScan(i);
        item->setText(1, neverScanned(scan) ? mui_.Text(178)
                                            : scan.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setIcon(0, icon);
    }
    // Selecting the first row enables Remove whenever the list has any folder.
    if (flist_->topLevelItemCount() > 0)
        flist_->setCurrentItem(flist_->topLevelItem(0));
    updateRemoveButton();
}

void mmFoldersForm::updateRemoveButton() {
    killBUT_->setEnabled(!flist_->selectedItems().isEmpty());
}

void mmFoldersForm::addFolder() {
    // An unset browseFolder counts as a cancelled pick.
    const QString picked = browseFolder ? browseFolder(mui_.Text(140)) : QString();
    if (picked.trimmed().isEmpty())
        return;
    const QString folder = normalFolder(picked);
    // Adding the root "/" needs a confirmation; any answer but Yes stops the add.
    if (folder == u"/" && ask(this, mui_.Text(92), mui_.Text(93)) != QMessageBox::Yes)
        return;

    QString message;
    // Both sides end in "/", so the prefix test only matches at a folder boundary. For example,
    // "/music/rock/" under a watched "/music/" gets text 95, while "/musicbox/" does not match.
    // The loop stops at the first message.
    for (int i = 0; i < flist_->topLevelItemCount() && message.isEmpty(); ++i) {
        const QString watched = normalFolder(flist_->topLevelItem(i)->text(0));
        if (watched == folder)
            message = mui_.Text(94);
        else if (folder.size() > watched.size() && folder.startsWith(watched))
            message = mui_.Text(95, {watched});
    }
    if (!message.isEmpty()) {
        QMessageBox::information(this, mui_.Text(96), message);
        return;
    }
    tn::medialib::WatchedFolders* folders = library_.mediaFolders();
    // If there is no folder list or the library refuses the add, an error box is shown. The list
    // is refilled in either case.
    if (folders && folders->add(folder))
        FoldersChanged = true;
    else
        QMessageBox::critical(this, mui_.Text(98), mui_.Text(97));
    // The library drops watched folders that lie inside the new one.
    FillFolderList();
}

void mmFoldersForm::removeFolder() {
    const QList<QTreeWidgetItem*> selected = flist_->selectedItems();
    if (selected.isEmpty())
        return;
    // The path is passed to remove as it is displayed, without normalizing it.
    const QString folder = selected.first()->text(0);
    if (ask(this, mui_.Text(99), mui_.Text(100)) != QMessageBox::Yes)
        return;
    // The second question defaults to No, so pressing Enter keeps the folder's files in the
    // library.
    const bool removeFiles = ask(this, mui_.Text(101), mui_.Text(102), QMessageBox::No) == QMessageBox::Yes;
    if (tn::medialib::WatchedFolders* folders = library_.mediaFolders())
        folders->remove(folder, removeFiles);
    FillFolderList();
    // This is set after any confirmed removal, even when the library gave no folder list.
    FoldersChanged = true;
}

} // namespace tn::desktop

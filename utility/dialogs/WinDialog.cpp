/*
 * Runs one modal dialog per Browse call and stores its answer in result_. The folder and computer
 * browsers go through browseDirectory. The open and save dialogs go through browseFile, which
 * takes its mode and options from fileDialogSetup over flags_ and its filter list from nameFilters
 * over filter_. Printer, image and colour choices use this library's own forms. The title,
 * starting folder, starting colour and language must be set before the Browse call.
 */
#include "utility/dialogs/WinDialog.h"

#include "utility/dialogs/ColorForm.h"
#include "utility/dialogs/FileDialogRules.h"
#include "utility/dialogs/ImageForm.h"
#include "utility/dialogs/PrinterForm.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrinterInfo>

namespace tn::dialogs {

ovkWinDialog::ovkWinDialog(QObject* parent) : QObject(parent) {}

void ovkWinDialog::setFlags(const QString& text) {
    if (const auto n = parseFlags(text))
        flags_ = *n;
}

bool ovkWinDialog::browseDirectory(QWidget* owner, const QString& start) {
    QFileDialog dialog(owner, title_);
    dialog.setObjectName(QStringLiteral("folderBrowser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QFileInfo info(start);
    // A start that is not an existing folder leaves the dialog at its own default folder.
    if (!start.isEmpty() && info.isDir()) {
        // The folder itself is selected, seen from its parent.
        const QDir dir(info.absoluteFilePath());
        // The root has no parent to be seen from, so it is opened directly instead.
        if (dir.isRoot()) {
            dialog.setDirectory(dir);
        } else {
            dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        }
    }
    QString answer;
    if (dialog.exec() == QDialog::Accepted)
        answer = dialog.selectedFiles().value(0);
    // Stored even when empty, so a cancelled folder browse replaces the earlier answer.
    result_ = answer;
    return !answer.isEmpty();
}

bool ovkWinDialog::BrowseFolder(QWidget* owner) { return browseDirectory(owner, initFolder_); }

bool ovkWinDialog::BrowseComputer(QWidget* owner) {
    // Opens the first existing of these folders. Example: with no /mnt but an existing /media, the
    // browser opens at / with /media selected.
    for (const char* mounts : {"/mnt", "/media", "/net"}) {
        if (QFileInfo(QString::fromLatin1(mounts)).isDir())
            return browseDirectory(owner, QString::fromLatin1(mounts));
    }
    return browseDirectory(owner, QDir::rootPath());
}

bool ovkWinDialog::browseFile(bool save) {
    QFileDialog dialog(nullptr, title_);
    dialog.setObjectName(save ? QStringLiteral("saveDialog") : QStringLiteral("openDialog"));
    const FileDialogSetup setup = fileDialogSetup(flags_, save);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(setup.mode);
    // setOptions replaces every option, so DontUseNativeDialog is added again here; otherwise the
    // non-native choice made above would be lost.
    dialog.setOptions(setup.options | QFileDialog::DontUseNativeDialog);
    if (setup.showHidden)
        dialog.setFilter(dialog.filter() | QDir::Hidden);
    const QStringList filters = nameFilters(filter_);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!initFolder_.isEmpty())
        dialog.setDirectory(initFolder_);
    // On Cancel or an empty selection, result_ keeps its earlier value.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // One file answers with its full path; several answer with the folder and then each name,
    // separated by NUL characters.
    result_ = multiSelectResult(dialog.selectedFiles());
    return true;
}

bool ovkWinDialog::BrowseOpenFile() { return browseFile(false); }

bool ovkWinDialog::BrowseSaveFile(QString*) { return browseFile(true); }

bool ovkWinDialog::BrowsePrinter(QWidget*) {
    PrinterForm form;
    form.setLanguage(mui_);
    if (!title_.isEmpty())
        form.setWindowTitle(title_);
    // The list and the default name come from Qt's printer information at the time of the call.
    form.setPrinters(QPrinterInfo::availablePrinterNames(), QPrinterInfo::defaultPrinterName());
    // The exec result is not used; an empty selected name already means Cancel or no choice.
    form.exec();
    if (form.SelectedPrinter().isEmpty())
        return false;
    result_ = form.SelectedPrinter();
    return true;
}

bool ovkWinDialog::BrowseImage() {
    ImageForm form;
    form.setLanguage(mui_);
    form.exec();
    if (form.SelectedPath().isEmpty())
        return false;
    result_ = form.SelectedPath();
    return true;
}

bool ovkWinDialog::BrowseColor() {
    ColorForm form;
    form.setLanguage(mui_);
    form.setColor(initColor_);
    if (!title_.isEmpty())
        form.setWindowTitle(title_);
    form.exec();
    if (!form.ColorChosen())
        return false;
    // Here result_ holds a colour value instead of a text.
    result_ = form.Color();
    return true;
}

} // namespace tn::dialogs

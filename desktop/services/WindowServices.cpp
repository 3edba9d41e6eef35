/*
 * Sets and restores the main window's minimum size, builds clipboard data for lists of files, and
 * wraps the modal message boxes, the option dialog and failure reports. HookMainWindow and
 * UnhookMainWindow share one static Hook that holds the window through a QPointer, together with
 * the minimum size it had. Only one window can be hooked until UnhookMainWindow resets the Hook.
 * File names become percent-encoded file URIs, offered together with plain text in several
 * clipboard formats.
 */
#include "desktop/services/WindowServices.h"

#include "desktop/services/OptionForms.h"
#include "platform/filenames/FileNames.h"
#include "shared/lang/MUI.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

namespace tn::desktop {

namespace {

// The QPointer becomes null if the window is destroyed, so UnhookMainWindow then restores nothing
// and only resets.
struct Hook {
    QPointer<QWidget> window;
    QSize previous;
};

Hook& hook() {
    static Hook h;
    return h;
}

// file:// and the name's bytes, with everything outside the unreserved set and "/" percent-encoded.
QByteArray fileUri(const QString& name) {
    // A relative name is resolved against the current directory before it is encoded.
    const QString absolute = QDir::isAbsolutePath(name) ? name : QFileInfo(name).absoluteFilePath();
    return "file://" + tn::filenames::encodeName(absolute).toPercentEncoding("/");
}

} // namespace

void HookMainWindow(QWidget* mainWindow) {
    // A second hook while one is held is ignored.
    if (!mainWindow || hook().window)
        return;
    hook().window = mainWindow;
    hook().previous = mainWindow->minimumSize();
    // Only raises the minimum: a window that already needs 800 by 300 ends up at 800 by 400.
    mainWindow->setMinimumSize(qMax(kMainMinWidth, hook().previous.width()),
                               qMax(kMainMinHeight, hook().previous.height()));
}

void UnhookMainWindow() {
    if (QWidget* w = hook().window)
        w->setMinimumSize(hook().previous);
    hook() = Hook{};
}

QMimeData* FileListMimeData(const QStringList& names) {
    // The GNOME form starts with "copy" and adds each URI on its own line. The URI list ends every
    // entry with CRLF. The plain text joins the original names with newlines and has no trailing
    // one.
    QByteArray uris, gnome("copy"), plain;
    for (const QString& name : names) {
        if (name.isEmpty())
            continue;
        const QByteArray uri = fileUri(name);
        uris += uri + "\r\n";
        gnome += '\n' + uri;
        plain += (plain.isEmpty() ? "" : "\n") + name.toUtf8();
    }
    // Empty only when every name was empty.
    if (uris.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), uris);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    data->setData(QStringLiteral("text/plain;charset=utf-8"), plain);
    data->setData(QStringLiteral("text/plain"), plain);
    return data;
}

bool CopyFilesToClipboard(const QStringList& names) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    QMimeData* data = FileListMimeData(names);
    if (!data) {
        // An empty list clears the clipboard, so a later paste does not bring back earlier
        // contents.
        clipboard->clear();
        return false;
    }
    clipboard->setMimeData(data); // the clipboard owns it from here
    return true;
}

QString FailureReport(const tn::lang::clsMUI* mui, int heading, const QString& english,
                      const QStringList& failures) {
    constexpr int kShown = 20;
    // At most 20 failures are listed. With 25 failures, 20 lines are kept plus one counting the
    // other 5, taken from text 7185 or the English fallback.
    QStringList lines = failures.mid(0, kShown);
    if (failures.size() > kShown) {
        const qsizetype more = failures.size() - kShown;
        const QString line = mui ? mui->Text(7185, {more}) : QString();
        lines << (line.isEmpty() ? QStringLiteral("... and %1 more").arg(more) : line);
    }
    const QString joined = lines.join(u'\n');
    // The language text is used when mui gives a non-empty one. Otherwise the English text has
    // "||" turned into line breaks and %1 replaced by the lines.
    if (const QString text = mui ? mui->Text(heading, {joined}) : QString(); !text.isEmpty())
        return text;
    QString text = english;
    return text.replace(QStringLiteral("||"), QStringLiteral("\n")).replace(QStringLiteral("%1"), joined);
}

void ShowMessageBox(QWidget* owner, const QString& text, const QString& title, int icon) {
    // Any value other than 16 or 48, including 0, shows an information box.
    const QMessageBox::Icon kind = icon == 16   ? QMessageBox::Critical
                                   : icon == 48 ? QMessageBox::Warning
                                                : QMessageBox::Information;
    QMessageBox box(kind, title, text, QMessageBox::Ok, owner);
    box.exec();
}

bool AskYesNo(QWidget* owner, const QString& text, const QString& title) {
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

int ChooseOption(QWidget* owner, const tn::lang::clsMUI* mui, const QString& caption, const QStringList& options) {
    optionForm form(mui, owner);
    form.setWindowTitle(caption);
    for (const QString& o : options)
        form.Add(o);
    form.exec();
    // Any DialogResult other than 1 counts as cancelled and gives -1.
    return form.DialogResult == 1 ? int(form.OptionSelected()) : -1;
}

} // namespace tn::desktop

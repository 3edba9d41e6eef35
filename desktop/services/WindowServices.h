#pragma once
// The main window's minimum size, file lists on the clipboard, and the plain message boxes.
#include <QString>
#include <QStringList>

class QMimeData;
class QWidget;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

constexpr int kMainMinWidth = 600, kMainMinHeight = 400; // pixels

// Keeps the window from being made smaller than 600 by 400 pixels, until UnhookMainWindow gives it back the
// minimum it had.
void HookMainWindow(QWidget* mainWindow);
void UnhookMainWindow();

// The clipboard contents for a list of files: a URI list (text/uri-list), the copied-files form GNOME file
// managers paste ("copy" and the URIs), and the paths as plain text, one a line. Blank names are skipped;
// nullptr when none is left. Names are encoded as the file system encodes them.
QMimeData* FileListMimeData(const QStringList& names);
// Puts the files on the clipboard for a file manager to paste; false (and an emptied clipboard) when no name
// was given.
bool CopyFilesToClipboard(const QStringList& names);

// A modal message box; `icon` as the windows pass it: 16 critical, 48 exclamation, anything else information.
void ShowMessageBox(QWidget* owner, const QString& text, const QString& title, int icon);
// The text of a report of what an action could not do: the language text `heading` (the English text
// without a language; its %1 takes the lines, "||" breaks a line) over one line per failure, the first 20
// and then a line that counts the rest.
QString FailureReport(const tn::lang::clsMUI* mui, int heading, const QString& english,
                      const QStringList& failures);
// A modal Yes/No question; true for Yes.
bool AskYesNo(QWidget* owner, const QString& text, const QString& title);
// A modal choice among `options` (the option dialog, its texts from `mui` when one is given); the chosen
// index, or -1 when cancelled.
int ChooseOption(QWidget* owner, const tn::lang::clsMUI* mui, const QString& caption, const QStringList& options);

} // namespace tn::desktop

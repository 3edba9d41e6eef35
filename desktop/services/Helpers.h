#pragma once
// Small text, file-name and folder helpers that many desktop windows share.
#include <QString>
#include <QVariant>

#include <functional>

class QTreeWidgetItem;
class QWidget;

namespace tn::desktop {

// "HH:mm:ss" of the whole seconds; a value that is not a number, or is negative, counts as 0. Hours go on
// past 24, so a long total keeps its days.
QString FormatDuration(const QVariant& seconds);
// "512 bytes", "1.5 KB", "1 MB" in the user's number format; octets gives "octets", "Ko".
QString FormatSize(const QVariant& bytes, bool octets = false);
// "128 Kbps"
QString FormatBitrate(const QVariant& bitsPerSecond);

// Selects the whole text of a line or text edit and gives it the focus; anything else is left alone.
void SelectAllAndFocus(QWidget* control);

// The text after the last "/"; the whole text when it holds none ("" for a path ending in "/").
QString FileNamePart(const QString& path);
// The folder of a path: up to and including the last "/"; "" when it holds none.
QString FolderOf(const QString& path);
// False for a name that is blank, or holds a control character, one of " * / : < > ? \ |, or text that
// cannot be stored (a lone surrogate).
bool IsValidFileName(const QString& name);
// As IsValidFileName, and the trimmed name must not begin with ".".
bool IsValidFolderName(const QString& name);
// The text between two double quotes; nothing inside is escaped.
QString DQuote(const QString& text);

// Whether a folder can take files: an absolute path that is a folder, or a missing one that can be made (it
// is made and removed again). One trailing "/" is ignored.
bool IsUsableFolder(const QString& path);

// Sets the text colour (0x00BBGGRR) of a list row and all its columns.
void SetListItemColor(QTreeWidgetItem* item, qint32 color);

// Keeps a window above the others without taking the focus, and shows it.
void MakeTopMost(QWidget* window);

// The path as the file system stores it: each existing component; a missing last component leaves its
// parent followed by "/".
QString LongPath(const QString& path);

// The path shortened with "..." to fit `pixelWidth` pixels in the application font, else (pixelWidth below 1)
// to at most maxChars - 1 characters, else unchanged. The file name is kept as long as it fits; the folders
// give way first.
QString CompactPath(const QString& path, int pixelWidth, int maxChars);
// The shortening rule itself, with any measure of "fits".
QString CompactPathWith(const QString& path, const std::function<bool(const QString&)>& fits);

} // namespace tn::desktop

#pragma once
// Seven modal dialogs behind one small object: set the inputs, call a Browse member, read Result on True.
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <cstdint>

class QWidget;
namespace tn::lang {
class clsMUI;
}

namespace tn::dialogs {

class ovkWinDialog : public QObject {
    Q_OBJECT
public:
    explicit ovkWinDialog(QObject* parent = nullptr);

    void setInitFolder(const QString& folder) { initFolder_ = folder; }
    void setInitColor(int32_t color) { initColor_ = color; }
    // Decimal or "&H" hexadecimal; a text that is not a number leaves the flags as they were.
    void setFlags(const QString& text);
    int32_t flags() const { return flags_; }
    void setFilter(const QString& filter) { filter_ = filter; }
    void setTitle(const QString& title) { title_ = title; }
    // The answer of the last dialog: a text, or a colour value for the colour window; invalid before any.
    QVariant Result() const { return result_; }

    // The folder browser always stores its answer, an empty text after Cancel.
    bool BrowseFolder(QWidget* owner = nullptr);
    bool BrowseImage();
    bool BrowseOpenFile();
    bool BrowseSaveFile(QString* retFilePath = nullptr);
    bool BrowsePrinter(QWidget* owner = nullptr);
    // Network computers are reached here through their mounted shares: a folder browser over the mount
    // folders, answering the chosen share's path (empty after Cancel, stored like the folder browser's).
    bool BrowseComputer(QWidget* owner = nullptr);
    bool BrowseColor();

    void setLanguage(const tn::lang::clsMUI* mui) { mui_ = mui; }

private:
    bool browseFile(bool save);
    bool browseDirectory(QWidget* owner, const QString& start);

    const tn::lang::clsMUI* mui_ = nullptr;
    QString initFolder_, filter_, title_;
    int32_t flags_ = 0, initColor_ = 0;
    QVariant result_;
};

} // namespace tn::dialogs

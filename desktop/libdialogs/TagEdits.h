#pragma once
// Tag edits of the library dialogs: the fields a user changed, written to one file or to several, each
// file first and its library row only after it; and the genre list in a combo box or a list box.
#include "medialib/metaedit/MetaEdit.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QListWidget;

namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class NFMediaLibrary;
}

namespace tn::desktop {

// A file to edit: its library id, or (id below 1) its path alone, for a file outside the library. With an id
// the path only names the file in a report (the row's path is read when it is empty).
struct TagTarget {
    qint64 id = 0;
    QString path;
};

// The fields the user changed; a field left empty (nullopt) is not touched in any file. Texts are written
// with the blanks around them removed.
struct TagChanges {
    std::optional<QString> album, artist, title, track, year;
    // Genre number (255 none) and name, written together.
    std::optional<int> genre;
    QString genreDesc;
    // 0 to 5; stored in the row only (a file outside the library keeps none).
    std::optional<int> rating;

    bool isEmpty() const { return !album && !artist && !title && !track && !year && !genre && !rating; }
};

// What a set of edits did.
struct TagEditResult {
    // Every file of which at least one field could not be written (missing, read-only, in use, not a tag
    // format, refused by the system), once, with the first reason the system gave; its row keeps the old
    // values of those fields.
    QList<medialib::UnwrittenFile> unwritten;
    // The fields the failure concerned (each listed once), so a window can keep them marked as unsaved.
    QList<medialib::ID3TAG_ID> failedFields;
    bool ratingFailed = false;
    // Written into at least one file.
    bool albumWritten = false, artistWritten = false;
    bool ok() const { return unwritten.isEmpty() && !ratingFailed; }
};

// Writes the changed fields, in the order album, artist, genre, title, track, year, into every target's
// file and, where the file took it, into its row; then the rating. Fields that were not changed are left as
// each file has them.
TagEditResult applyTagChanges(medialib::NFMediaLibrary& library, const QList<TagTarget>& targets,
                              const TagChanges& changes);

// The files a run of edits did not write, each once with the first reason given for it, and the report of them.
class UnwrittenFiles {
public:
    // Notes one write of `editor` into the file at `path`: nothing when it was written; else the file, as the
    // editor names it with its reason, or by `path` when the editor named none.
    void note(bool written, const medialib::clsMetaEdit& editor, const QString& path);
    void add(const QList<medialib::UnwrittenFile>& files);
    bool isEmpty() const { return files_.isEmpty(); }
    const QList<medialib::UnwrittenFile>& files() const { return files_; }
    // The language text `heading` (`english` without a language; "%1" takes the lines) over one line per
    // file: its path and the system's reason, or the likely ones where the system gave none.
    QString report(const lang::clsMUI* mui, int heading, const QString& english) const;
    // The report of tag edits (the files keep their old tags) and the title of its message.
    QString tagsReport(const lang::clsMUI* mui) const;
    static QString tagsTitle(const lang::clsMUI* mui);

private:
    QList<medialib::UnwrittenFile> files_;
};

// The library's genre list (by name, each with its number as item data; with `addEmpty255` an empty first
// entry standing for no genre) in a combo box or a list box. The item data is Qt::UserRole.
void fillGenreList(medialib::NFMediaLibrary& library, QComboBox* box, bool addEmpty255);
void fillGenreList(medialib::NFMediaLibrary& library, QListWidget* box, bool addEmpty255);

} // namespace tn::desktop

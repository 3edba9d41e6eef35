#pragma once
// Tag edits of the library dialogs: the fields a user changed, written to one file or to several, each
// file first and its library row only after it, off the window's thread; and the genre list in a combo box or
// a list box.
#include "medialib/metaedit/MetaEdit.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QComboBox;
class QListWidget;
class QThread;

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

// One field of an edit and its value.
struct TagField {
    medialib::ID3TAG_ID tag;
    QString value;
};

// What to write into one file: its fields in order, then the rating of its row. Fields go into the file one
// by one (a field the file refuses leaves the others written), or `together` in one edit of the file.
struct FileEdit {
    TagTarget target;
    QList<TagField> fields;
    std::optional<int> rating;
    bool together = false;
};

// The edits of `changes` for each target, fields in the order album, artist, genre, title, track, year, the
// texts trimmed; a target named by id alone gets its row's path.
QList<FileEdit> tagEdits(medialib::NFMediaLibrary& library, const QList<TagTarget>& targets,
                         const TagChanges& changes);

// What a set of edits did.
struct TagEditResult {
    // Every file of which at least one field could not be written (missing, read-only, held by another
    // program, not a tag format, refused by the system), once, with the first reason given for it; its row
    // keeps the old values of those fields.
    QList<medialib::UnwrittenFile> unwritten;
    // The fields the failure concerned (each listed once), so a window can keep them marked as unsaved.
    QList<medialib::ID3TAG_ID> failedFields;
    // Why a rating could not be stored; empty when it was (or none was asked for).
    QString ratingFailure;
    // Files written whose rows the library did not store (another program held it), with its reason: each is
    // noted for the next refresh, which reads it again. Their fields count among the failed ones too.
    QList<medialib::UnwrittenFile> rowsBehind;
    // Written into at least one file.
    bool albumWritten = false, artistWritten = false;
    // Why the library itself refused the edit (not open, a statement failed), with no file to name.
    QString libraryError;
    bool ok() const {
        return unwritten.isEmpty() && ratingFailure.isEmpty() && rowsBehind.isEmpty() && libraryError.isEmpty();
    }
};

// The reasons the edits give of their own, in the user's language: a library that could not be opened, a
// rating whose row is gone.
struct TagEditTexts {
    QString closed, noRow;
    static TagEditTexts of(const lang::clsMUI* mui);
};

// Writes the edits through the calling thread's library connection: each file, and its row only where the
// file took the fields; then the file's rating. A file another program still holds after the edit's short wait
// is left alone with all its fields. Fields not in an edit are left as each file has them.
TagEditResult writeTagEdits(const QList<FileEdit>& edits, const TagEditTexts& texts);

// Tag edits off the window's thread: one thread of its own, made with the writer, takes the edits in the
// order given; each result comes back on the writer's thread.
class TagWriter : public QObject {
    Q_OBJECT
public:
    explicit TagWriter(QObject* parent = nullptr);
    // Waits for the edit in hand.
    ~TagWriter() override;

    // Writes the edits into the library at `database` (the path its file has); `done` runs with the result
    // unless `context` is gone by then.
    void write(const QString& database, const QList<FileEdit>& edits, const TagEditTexts& texts,
               QObject* context, std::function<void(const TagEditResult&)> done);
    // The same for edits of another shape: `job` runs on the writer's thread, on its connection to the library
    // at `database`.
    void run(const QString& database, std::function<TagEditResult()> job, QObject* context,
             std::function<void(const TagEditResult&)> done);

private:
    struct Pending {
        QPointer<QObject> context;
        std::function<void(const TagEditResult&)> done;
    };
    void finish(quint64 id, const TagEditResult& result);

    QThread* thread_;
    QObject* worker_; // lives on thread_
    quint64 next_ = 0;
    QHash<quint64, Pending> pending_;
};

// The files a run of edits did not write, each once with the first reason given for it, and the report of them.
class UnwrittenFiles {
public:
    void add(const QList<medialib::UnwrittenFile>& files);
    bool isEmpty() const { return files_.isEmpty(); }
    const QList<medialib::UnwrittenFile>& files() const { return files_; }
    // The language text `heading` (`english` without a language; "%1" takes the lines) over one line per
    // file: its path and the system's reason, or the likely ones where the system gave none.
    QString report(const lang::clsMUI* mui, int heading, const QString& english) const;
    // The title of the message of tag edits.
    static QString tagsTitle(const lang::clsMUI* mui);
    // A reason as the user reads it: the edit's own for a file another program held in the user's language.
    static QString reasonText(const lang::clsMUI* mui, const QString& reason);

private:
    QList<medialib::UnwrittenFile> files_;
};

// What tag edits left undone, for a message: the files not written under the language text `heading`
// (`english` without a language; "%1" takes the lines), the files written whose rows the library did not
// store, and a library that refused the whole edit. Empty when nothing was left undone (ratings aside).
QString TagEditReport(const lang::clsMUI* mui, const TagEditResult& result, int heading, const QString& english);
// The same for tag edits, whose files not written keep their old tags.
QString TagsReport(const lang::clsMUI* mui, const TagEditResult& result);

// What the user is told of a rating the library did not store, and why.
QString RatingFailureText(const lang::clsMUI* mui, const QString& reason);

// The library's genre list (by name, each with its number as item data; with `addEmpty255` an empty first
// entry standing for no genre) in a combo box or a list box. The item data is Qt::UserRole.
void fillGenreList(medialib::NFMediaLibrary& library, QComboBox* box, bool addEmpty255);
void fillGenreList(medialib::NFMediaLibrary& library, QListWidget* box, bool addEmpty255);

} // namespace tn::desktop

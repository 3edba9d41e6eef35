/*
 * Turns the fields a user changed into one edit per file, writes those edits (each file first,
 * then its library row) on a thread of their own, and turns what went wrong into messages in the
 * user's language. tagEdits builds the same field list for every target. writeTagEdits runs the
 * edits through clsMetaEdit on the calling thread's library connection and gathers unwritten
 * files, rows not stored and failed fields into a TagEditResult. TagWriter queues each job on its
 * worker thread and hands the result back on its own thread, matched by a sequence number. The
 * report functions fall back to English when no language text is found.
 */
#include "desktop/libdialogs/TagEdits.h"

#include "desktop/services/WindowServices.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "utility/controls/WindowText.h"

#include <QComboBox>
#include <QListWidget>
#include <QThread>

#include <algorithm>

namespace tn::desktop {

using medialib::ID3TAG_ID;

namespace {

// Adapters through which the library fills a Qt widget with its genre list, one entry per call,
// using Qt::UserRole for the number.
class ComboGenres final : public medialib::GenreListTarget {
public:
    explicit ComboGenres(QComboBox* box) : box_(box) {}
    void clear() override { box_->clear(); }
    void addItem(const QString& text) override { box_->addItem(text); }
    void setItemData(int index, int data) override { box_->setItemData(index, data, Qt::UserRole); }

private:
    QComboBox* box_;
};

class ListGenres final : public medialib::GenreListTarget {
public:
    explicit ListGenres(QListWidget* box) : box_(box) {}
    void clear() override { box_->clear(); }
    void addItem(const QString& text) override { box_->addItem(text); }
    // An index past the end of the list is ignored, because item() then gives null.
    void setItemData(int index, int data) override {
        if (QListWidgetItem* item = box_->item(index))
            item->setData(Qt::UserRole, data);
    }

private:
    QListWidget* box_;
};

} // namespace

QList<FileEdit> tagEdits(medialib::NFMediaLibrary& library, const QList<TagTarget>& targets,
                         const TagChanges& changes) {
    QList<TagField> fields;
    // Only fields the user changed are added, trimmed; an empty optional adds nothing.
    const auto add = [&](ID3TAG_ID tag, const std::optional<QString>& value) {
        if (value)
            fields.append({tag, value->trimmed()});
    };
    add(medialib::TAG_ALBUM, changes.album);
    add(medialib::TAG_ARTIST, changes.artist);
    // A genre becomes two fields, number and name. For example, genre 17 with name " Rock " gives
    // {TAG_GENRE, "17"} and {TAG_GENRESTRING, "Rock"}.
    if (changes.genre) {
        fields.append({medialib::TAG_GENRE, QString::number(*changes.genre)});
        fields.append({medialib::TAG_GENRESTRING, changes.genreDesc.trimmed()});
    }
    add(medialib::TAG_TITLE, changes.title);
    add(medialib::TAG_TRACK, changes.track);
    add(medialib::TAG_YEAR, changes.year);
    QList<FileEdit> edits;
    // The target is a copy, so filling its path leaves the caller's list untouched. Only targets
    // with a row (id 1 or more) carry the rating.
    for (TagTarget target : targets) {
        if (target.path.isEmpty() && target.id >= 1)
            target.path = library.LibData(target.id, medialib::LIB_FILEPATH).toString();
        edits.append({target, fields, target.id >= 1 ? changes.rating : std::nullopt});
    }
    return edits;
}

TagEditTexts TagEditTexts::of(const lang::clsMUI* mui) {
    // A missing language, or an empty text for the key, gives the English text.
    const auto text = [mui](int key, const char* english) {
        const QString t = mui ? mui->Text(key) : QString();
        return t.isEmpty() ? QString::fromLatin1(english) : t;
    };
    return {text(7108, "the library could not be opened"), text(7109, "the library no longer lists this file")};
}

TagEditResult writeTagEdits(const QList<FileEdit>& edits, const TagEditTexts& texts) {
    TagEditResult result;
    medialib::clsMetaEdit id3;
    id3.startRun();
    db::Database& db = medialib::LibraryConnection::current().database();
    UnwrittenFiles unwritten, behind;
    const auto failed = [&](const QList<TagField>& fields) {
        for (const TagField& f : fields)
            if (!result.failedFields.contains(f.tag))
                result.failedFields.append(f.tag);
    };
    for (const FileEdit& edit : edits) {
        // The name used in reports is the path, or the id as decimal text when no path is known.
        const QString name = edit.target.path.isEmpty() ? QString::number(edit.target.id) : edit.target.path;
        const bool byRow = edit.target.id >= 1;
        // A file that refused an edit itself (one another program holds was waited for once, briefly) is not
        // tried again for its other fields.
        bool refused = byRow && !db.isOpen();
        // With the database closed, every field of a row target fails without being tried, and the
        // file gets one line carrying texts.closed.
        if (refused)
            unwritten.add({{name, texts.closed}});
        const auto write = [&](const QList<TagField>& fields) {
            if (refused) {
                failed(fields);
                return;
            }
            QList<medialib::TagValue> values;
            for (const TagField& f : fields)
                values.append({f.tag, f.value});
            const bool written = byRow ? id3.SetFields(edit.target.id, values) : id3.SetFields(edit.target.path, values);
            // Any whole-file refusal marks the file refused, so its later fields are skipped.
            for (const medialib::UnwrittenFile& f : id3.unwritten())
                refused = refused || f.wholeFile;
            unwritten.add(id3.unwritten());
            // A failure that named no file is still reported under this file's name, with the
            // library's error as the reason.
            if (!written && id3.unwritten().isEmpty())
                unwritten.add({{name, id3.libraryError()}});
            behind.add(id3.rowsBehind());
            // A field also counts as failed when the file took it but the row was not stored. The
            // window then keeps it marked.
            if (!written || !id3.rowsBehind().isEmpty())
                failed(fields);
            // albumWritten and artistWritten follow the file alone, so they are set even when the
            // row fell behind.
            for (const TagField& f : written ? fields : QList<TagField>()) {
                result.albumWritten = result.albumWritten || f.tag == medialib::TAG_ALBUM;
                result.artistWritten = result.artistWritten || f.tag == medialib::TAG_ARTIST;
            }
        };
        // A together edit makes one SetFields call. Otherwise there is one call per field, so
        // three fields make three calls, and a refused field leaves the others written.
        if (edit.together) {
            if (!edit.fields.isEmpty())
                write(edit.fields);
        } else {
            for (const TagField& f : edit.fields)
                write({f});
        }
        // A rating goes to rows only. It is clamped to 0 to 5 (7 becomes 5). If no single row
        // changed, the row is gone and texts.noRow is given.
        if (edit.rating && byRow) {
            QString why;
            if (!db.isOpen()) {
                why = texts.closed;
            } else {
                const db::Error e = db.run(QStringLiteral("UPDATE FILES SET RATING = ? WHERE ID = ?"),
                                           qint64(std::clamp(*edit.rating, 0, 5)), edit.target.id);
                why = e.isError() ? medialib::refusalReason(e) : db.changes() != 1 ? texts.noRow : QString();
            }
            // Only the first rating failure of the run is kept.
            if (result.ratingFailure.isEmpty())
                result.ratingFailure = why;
        }
    }
    // Both lists hold each path once, with the first non-empty reason given for it.
    result.unwritten = unwritten.files();
    result.rowsBehind = behind.files();
    return result;
}

TagWriter::TagWriter(QObject* parent)
    : QObject(parent), thread_(new QThread(this)), worker_(new QObject) {
    thread_->setObjectName(QStringLiteral("tag edits"));
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
}

TagWriter::~TagWriter() {
    // quit ends the thread's event loop, and wait blocks until the thread has stopped.
    thread_->quit();
    thread_->wait();
}

void TagWriter::write(const QString& database, const QList<FileEdit>& edits, const TagEditTexts& texts,
                      QObject* context, std::function<void(const TagEditResult&)> done) {
    run(database, [edits, texts] { return writeTagEdits(edits, texts); }, context, std::move(done));
}

void TagWriter::run(const QString& database, std::function<TagEditResult()> job, QObject* context,
                    std::function<void(const TagEditResult&)> done) {
    // The number is raised before it is used, so ids start at 1; the worker carries it back to
    // find the callback.
    const quint64 id = ++next_;
    pending_.insert(id, {context, std::move(done)});
    QMetaObject::invokeMethod(
        worker_,
        [this, id, database, job = std::move(job)] {
            // The thread's own connection, opened on its first edit and again when the library moved.
            medialib::LibraryConnection& connection = medialib::LibraryConnection::current();
            // The connection is reopened only when it is closed or points at another file. An
            // empty database keeps whatever connection the thread has.
            if (!database.isEmpty() && (!connection.isOpen() || connection.path() != database))
                connection.open(database);
            const TagEditResult result = job();
            // The result is posted back to the writer's thread; done is never called on the worker
            // thread.
            QMetaObject::invokeMethod(this, [this, id, result] { finish(id, result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void TagWriter::finish(quint64 id, const TagEditResult& result) {
    // take removes the entry in every case. A destroyed context leaves the QPointer null, and the
    // callback is dropped.
    const Pending p = pending_.take(id);
    if (p.context && p.done)
        p.done(result);
}

void UnwrittenFiles::add(const QList<medialib::UnwrittenFile>& files) {
    // Files are matched by path. A repeated file only fills a reason still empty, so an empty
    // reason followed by "held" ends as "held".
    for (const medialib::UnwrittenFile& f : files) {
        const auto known = std::find_if(files_.begin(), files_.end(),
                                        [&](const medialib::UnwrittenFile& u) { return u.path == f.path; });
        if (known == files_.end())
            files_.append(f);
        else if (known->reason.isEmpty())
            known->reason = f.reason;
    }
}

QString UnwrittenFiles::report(const lang::clsMUI* mui, int heading, const QString& english) const {
    QString likely = mui ? mui->Text(7103) : QString();
    if (likely.isEmpty())
        likely = QStringLiteral("not written (the file may be missing, read-only or in use)");
    QStringList lines;
    for (const medialib::UnwrittenFile& f : files_)
        lines << f.path + QStringLiteral(": ") + (f.reason.isEmpty() ? likely : reasonText(mui, f.reason));
    return FailureReport(mui, heading, english, lines);
}

QString UnwrittenFiles::reasonText(const lang::clsMUI* mui, const QString& reason) {
    // Reasons the code knows map to language texts. Any other reason, or a missing text, is shown
    // as the system gave it.
    const int number = reason == files::heldReason()                ? 7107
                       : reason == files::heldHereReason()          ? 7132
                       : reason == medialib::libraryHeldReason() ? 7190
                                                                    : 0;
    const QString text = mui && number ? mui->Text(number) : QString();
    return text.isEmpty() ? reason : text;
}

QString TagsReport(const lang::clsMUI* mui, const TagEditResult& result) {
    return TagEditReport(mui, result, 7105, QStringLiteral("These files could not be written and keep their old tags:||%1"));
}

// The parts are joined by a blank line; the result is empty when there are no unwritten files, no
// rows behind and no library error.
QString TagEditReport(const lang::clsMUI* mui, const TagEditResult& result, int heading, const QString& english) {
    QStringList parts;
    UnwrittenFiles unwritten, behind;
    unwritten.add(result.unwritten);
    behind.add(result.rowsBehind);
    if (!unwritten.isEmpty())
        parts << unwritten.report(mui, heading, english);
    if (!behind.isEmpty())
        parts << behind.report(mui, 7111,
                               QStringLiteral("These files were written, but the library could not store what they "
                                              "now hold; the next refresh reads them again:||%1"));
    if (!result.libraryError.isEmpty()) {
        const QString why = UnwrittenFiles::reasonText(mui, result.libraryError);
        const QString text = mui ? mui->Text(7112, {why}) : QString();
        parts << (text.isEmpty() ? QStringLiteral("The library refused the change: %1.").arg(why) : text);
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString UnwrittenFiles::tagsTitle(const lang::clsMUI* mui) {
    return tn::controls::windowText(mui, 7106, QStringLiteral("Tags"));
}

QString RatingFailureText(const lang::clsMUI* mui, const QString& reason) {
    const QString why = UnwrittenFiles::reasonText(mui, reason);
    const QString text = mui ? mui->Text(7406, {why}) : QString();
    return text.isEmpty() ? QStringLiteral("The rating could not be stored in the library: %1.").arg(why) : text;
}

void fillGenreList(medialib::NFMediaLibrary& library, QComboBox* box, bool addEmpty255) {
    // Nothing is filled when the box is null or the library has no Id3 object.
    if (!box || !library.Id3())
        return;
    ComboGenres target(box);
    library.Id3()->fillGenreList(&target, addEmpty255);
}

void fillGenreList(medialib::NFMediaLibrary& library, QListWidget* box, bool addEmpty255) {
    if (!box || !library.Id3())
        return;
    ListGenres target(box);
    library.Id3()->fillGenreList(&target, addEmpty255);
}

} // namespace tn::desktop

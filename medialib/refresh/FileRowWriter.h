#pragma once
// Turns one audio file on disk into its library row (table FILES) and feeds the word table with its texts.
#include "medialib/refresh/FileFacts.h"
#include "medialib/refresh/MediaReaders.h"
#include "medialib/words/SoundexWords.h"
#include "platform/db/Database.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace tn::medialib {

// The rows a run read before it started writing: path to its stored DATETIME text and SIZE, and the file's
// facts when the run has looked at the file already.
struct KnownRow {
    DateText date;
    bool statted = false;
    FileFacts facts;
    qint64 size = -1;
};

// Whether a row that holds this date and size holds the file as it is: the same date and the same size (a
// copy that kept its date may have been caught half done). A row without a date is left alone.
bool rowIsCurrent(const DateText& date, qint64 size, const FileFacts& file);
// Known rows by their paths' bytes, as the rows and the file system hold them (filenames::encodeName of the
// path's text). Filled once, then only read (by several threads at once): its rows lie in one block and its
// index in another, where a general hash would allocate and move its nodes again and again as it grows.
class KnownRows {
public:
    void reserve(qsizetype rows);
    // Adds the row of `path`, or replaces the one it has.
    void insert(const QByteArray& path, const KnownRow& row);
    const KnownRow* find(QByteArrayView path) const;
    qsizetype size() const { return qsizetype(rows_.size()); }

private:
    static size_t hashOf(QByteArrayView path);
    void rehash(size_t slots);

    std::vector<std::pair<QByteArray, KnownRow>> rows_;
    // Open addressing over a power of two: positions in rows_ plus 1, 0 for a free slot; at most half full.
    std::vector<quint32> slots_;
};

// The DATETIME of a row whose file could not be read (no permission: the zero date): no file has it, so the
// next run reads the file again.
const DateText& unreadDate();

// One file's part of a row write that needs no database: its names, facts and tags. Several threads may
// prepare files at once (each with its own readers); the writer then stores them one by one.
struct PreparedFile {
    enum class State { Rejected, Unchanged, Write, NeedsLookup };
    State state = State::Rejected;
    QString path, name, title, type;
    FileFacts facts;
    bool exists = false;
    // The row holds no date of a file read (the file could not be read when it was written): read it again,
    // and write the row only once it can be.
    bool unread = false;
    bool mediaRead = false;
    MediaFacts media;
};

class FileRowWriter {
public:
    enum class Outcome {
        Rejected,  // no regular file, or not an MP3, WMA or WAV file: nothing touched
        Unchanged, // the row holds the file's date already
        Added,
        Updated,
        Failed, // the row could not be stored: see lastError()
    };

    explicit FileRowWriter(db::Database& db);

    // Rows known to the caller, read before the writing began (the writer never changes them, so other
    // threads may prepare files against them meanwhile); without them each path is looked up in the database.
    void setKnownRows(const KnownRows* rows) { known_ = rows; }
    // Runs before the first statement that writes a row (a run opens its batch transaction there); an error
    // stops that file's write.
    void setBeforeWrite(std::function<db::Error()> beforeWrite) { beforeWrite_ = std::move(beforeWrite); }

    // Inserts the row of the file at `path` (trimmed of spaces) when it has none, or rewrites it when the
    // file's date differs from the stored one or `forceUpdate` is set. The row is stored first, then the
    // words of its file title and tags; a failed word insert keeps the row. Columns the refresh does not own
    // (ID, RATING, PLAYCOUNT, LASTPLAY, DATE_ADDED) keep their values.
    Outcome write(const QString& path, bool forceUpdate);
    // The two halves of write(): prepare() reads the file (with `readers` when given; `known` is only read),
    // commit() stores the row on the writer's connection.
    static PreparedFile prepare(const QString& path, bool forceUpdate, const KnownRows* known,
                                MediaReaders* readers);
    // True when prepare() against `known` would leave the file alone (not a media file, or its row holds
    // its date) and can tell so without looking at the disk: a run skips such files without preparing them.
    static bool settledWithoutDisk(const QString& path, bool forceUpdate, const KnownRows& known);
    // The same for a media file (an MP3, WMA or WAV name, trimmed) whose known row is `row` (nullptr: none).
    static bool settledByRow(const KnownRow* row, bool forceUpdate);
    Outcome commit(PreparedFile& file, bool forceUpdate);
    const KnownRows* knownRows() const { return known_; }
    // The same with the counters of a run: true unless the file was rejected or the row could not be
    // stored; `added` or `updated` gain 1 when a row was inserted or rewritten.
    bool add2Lib(const QString& path, bool forceUpdate = false, qint32* added = nullptr,
                 qint32* updated = nullptr);

    const db::Error& lastError() const { return lastError_; }
    // The last error of the word pass; the row was stored all the same.
    const db::Error& lastWordError() const { return lastWordError_; }

private:
    db::Error store(const QString& path, const QString& name, const QString& title, const QString& type,
                    const FileFacts& facts, const MediaFacts& media);
    void words(const QString& text, QString& remembered);

    db::Database& db_;
    const KnownRows* known_ = nullptr;
    // Rows written while known rows are set: a path found twice is written once.
    QHash<QString, DateText> written_;
    std::function<db::Error()> beforeWrite_;
    MediaReaders readers_;
    SoundexWordWriter words_;
    db::Statement lookup_, upsert_;
    db::Error lastError_, lastWordError_;
    // The texts last handed to the word pass: the files of one album repeat them.
    QString lastFileTitle_, lastAlbum_, lastArtist_, lastTitle_;
};

} // namespace tn::medialib

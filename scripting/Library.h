#pragma once
// The scripting engine's view of the media library: whether it is ready, its database connection on this
// thread, and one file's record looked up the way pages name files. This is the one place that knows how the
// library is opened, so it can move onto the library's root object later without touching the members.
#include "platform/db/Database.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace tn::scripting {

// One file's library record with its display texts.
struct AudioItem {
    QString path, name, title, type, sizeDesc;
    qint64 size = 0;
    QString album, artist, year, track, genreDesc, id3Title;
    int genre = 255;
    int bitrate = 0;
    QString bitrateDesc;
    double duration = 0;
    QString durationDesc;
    int frequency = 0;
    QString frequencyDesc;
    qint64 id = 0;
    QDateTime dateTime, dateAdded, lastReview, lastPlay;
    int rating = 0;
    int playCount = 0;
};

class Library {
public:
    // Opens the library database at `path` on this thread's library connection; ready() tells whether it
    // opened. Nothing is created when the file is missing.
    explicit Library(const QString& path);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool ready() const;
    // This thread's connection (only while ready()).
    db::Database& database();

    // The record of one file: a whole number selects the ID, a text holding "/" the full path, a text
    // holding "." the file name, any other text the file title. Not found, not ready or an empty key: an
    // empty record (zero numbers, genre 255, zero dates).
    AudioItem item(const QVariant& key);

private:
    QString path_;
    bool opened_ = false;
};

// Reads one FILES row (by column name) into a record.
AudioItem audioItemFromRow(const db::Statement& row);

} // namespace tn::scripting

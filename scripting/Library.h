#pragma once
// The scripting engine's view of the media library: whether it is ready, its database connection on this
// thread, and one file's record looked up the way pages name files. The library is opened through its root
// object, which pages also reach as TnS.Lib.
#include "platform/db/Database.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>

namespace tn::medialib {
class NFMediaLibrary;
}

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
    // opened, held() whether another program kept it from opening. Nothing is created when the file is missing.
    explicit Library(const QString& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool ready() const;
    bool held() const { return held_; }
    // This thread's connection (only while ready()).
    db::Database& database();
    // The library's root object, open on the same database.
    medialib::NFMediaLibrary& root() { return *root_; }

    // The record of one file: a whole number selects the ID, a text holding "/" the full path, a text
    // holding "." the file name, any other text the file title. Not found, not ready or an empty key: an
    // empty record (zero numbers, genre 255, zero dates).
    AudioItem item(const QVariant& key);

private:
    std::unique_ptr<medialib::NFMediaLibrary> root_;
    bool opened_ = false;
    bool held_ = false;
};

// Reads one FILES row (by column name) into a record.
AudioItem audioItemFromRow(const db::Statement& row);

} // namespace tn::scripting

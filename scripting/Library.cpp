/*
 * Opens a media library for scripts and reads its FILES rows into AudioItem records. The
 * constructor records whether the database opened and, on failure, whether its open error was
 * held. item then finds one row by a key whose form picks the column, and audioItemFromRow turns a
 * row into a record with its display texts.
 */
#include "scripting/Library.h"

#include "medialib/library/LibraryConnection.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/vbrt/OleDate.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/textpath/TextPath.h"

namespace tn::scripting {

Library::Library(const QString& path) : root_(std::make_unique<medialib::NFMediaLibrary>()) {
    root_->setDatabase(path);
    // Read once here; ready() also asks again, so a library that later stops being ready reads as
    // not ready.
    opened_ = root_->Ready();
    held_ = !opened_ && medialib::LibraryConnection::current().openError().isHeld();
}

Library::~Library() = default;

bool Library::ready() const {
    return opened_ && root_->Ready();
}

db::Database& Library::database() {
    return *root_->DBConnection();
}

namespace {

QDateTime dateOrZero(const db::Statement& row, const char* column) {
    QDateTime d = row.dateTime(column);
    // Missing or unreadable dates become the zero date, so every date of a record is valid.
    return d.isValid() ? d : vb::zeroDate();
}

} // namespace

AudioItem audioItemFromRow(const db::Statement& row) {
    AudioItem it;
    it.id = row.int64("ID");
    it.path = row.text("FULLPATH");
    it.name = row.text("FILENAME");
    it.title = row.text("FILETITLE");
    it.type = row.text("TYPE");
    it.size = row.int64("SIZE");
    it.sizeDesc = textpath::SizeText(it.size);
    it.album = row.text("MD_ALBUM");
    it.artist = row.text("MD_ARTIST");
    it.year = row.text("MD_YEAR");
    it.track = row.text("MD_TRACK");
    it.genreDesc = row.text("MD_GENREDESC");
    it.id3Title = row.text("MD_TITLE");
    // A null or out-of-range genre id becomes 255.
    it.genre = row.isNull("MD_GENREID") ? 255 : row.integer("MD_GENREID");
    if (it.genre < 0 || it.genre > 255)
        it.genre = 255;
    it.bitrate = row.integer("BITRATE");
    // The bitrate field keeps a negative value; only its text shows 0.
    it.bitrateDesc = textpath::FormatBitrate(it.bitrate < 0 ? 0 : it.bitrate);
    it.duration = row.real("DURATION");
    it.durationDesc = textpath::FormatDuration(it.duration);
    it.frequency = row.integer("FREQUENCY");
    it.frequencyDesc = textpath::FormatFrequency(it.frequency);
    it.dateTime = dateOrZero(row, "DATETIME");
    it.dateAdded = dateOrZero(row, "DATE_ADDED");
    it.lastReview = dateOrZero(row, "LAST_REVIEW");
    it.lastPlay = dateOrZero(row, "LASTPLAY");
    it.rating = row.integer("RATING");
    it.playCount = row.integer("PLAYCOUNT");
    return it;
}

AudioItem Library::item(const QVariant& key) {
    AudioItem empty;
    // The empty item's dates match what dateOrZero gives for missing ones.
    empty.dateTime = empty.dateAdded = empty.lastReview = empty.lastPlay = vb::zeroDate();
    if (!ready())
        return empty;
    const QString text = key.toString().trimmed();
    if (text.isEmpty())
        return empty;
    QString column;
    QVariant value = text;
    bool whole = false;
    const qlonglong id = text.toLongLong(&whole);
    // The key's form picks the column: "42" (after trimming) looks up the ID, "/m/a.mp3" a
    // FULLPATH, "a.mp3" a FILENAME, and "Intro" a FILETITLE.
    if (whole) {
        column = QStringLiteral("ID");
        value = id;
    } else if (text.contains(u'/')) {
        column = QStringLiteral("FULLPATH");
    } else if (text.contains(u'.')) {
        column = QStringLiteral("FILENAME");
    } else {
        column = QStringLiteral("FILETITLE");
    }
    // Only one of four fixed column names enters the text, and the key is bound as a parameter;
    // ORDER BY ID picks the lowest ID when several rows match.
    auto st = database().query(QStringLiteral("SELECT * FROM FILES WHERE %1 = ? ORDER BY ID LIMIT 1").arg(column),
                               value);
    if (!st.ok() || !st->next())
        return empty;
    return audioItemFromRow(*st);
}

} // namespace tn::scripting

/*
 * Builds the script's read-only view of one library record. The constructor takes the record and,
 * once, reads the file's birth (or status-change), modification and access times from disk into
 * long-date texts. describe exposes the record's fields and those texts as properties.
 */
#include "scripting/LibItem.h"

#include "platform/filenames/FileNames.h"
#include "platform/vbrt/VbRuntime.h"

#include <QDateTime>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>

namespace tn::scripting {

using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

LibItem::LibItem(AudioItem item) : HostObject(describe()), item_(std::move(item)) {
    // With no path, the three dates stay empty.
    if (item_.path.isEmpty())
        return;
    // By the name's own bytes, so a file whose name is not valid UTF-8 has its dates too.
    struct statx st {};
    // A failed statx, such as for a file that is gone, leaves all three dates empty.
    if (statx(AT_FDCWD, tn::filenames::encodeName(item_.path).constData(), 0,
              STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME, &st) != 0)
        return;
    // Only whole seconds are kept; the nanoseconds are dropped, and a long date would not show
    // them anyway.
    const auto when = [](const statx_timestamp& t) { return QDateTime::fromSecsSinceEpoch(t.tv_sec); };
    // Not every file system keeps a birth time; the last status change stands in for it there.
    created_ = longDate(when((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime));
    modified_ = longDate(when(st.stx_mtime));
    accessed_ = longDate(when(st.stx_atime));
}

QString LibItem::fileLocation() const {
    const qsizetype slash = item_.path.lastIndexOf(u'/');
    // "/music/a/b.mp3" gives "/music/a/".
    return slash < 0 ? QString() : item_.path.left(slash + 1);
}

QString LibItem::longDate(const QDateTime& when) {
    // Uses the default locale's long format; an invalid date gives an empty text.
    return when.isValid() ? QLocale().toString(when.date(), QLocale::LongFormat) : QString();
}

const ClassDesc& LibItem::describe() {
    // FileSize and Duration go out as Currency, counted in ten-thousandths, so the script reads
    // the byte count and the seconds themselves, with the seconds rounded to four decimals;
    // DateAdded and LastReview go through longDate.
    static const ClassDesc d =
        ClassBuilder<LibItem>("ILibItem")
            .get("FileName", [](LibItem& i) { return i.item_.name; })
            .get("FileDateCreated", [](LibItem& i) { return i.created_; })
            .get("FileDateModified", [](LibItem& i) { return i.modified_; })
            .get("FileDateAccessed", [](LibItem& i) { return i.accessed_; })
            .get("FileLocation", [](LibItem& i) { return i.fileLocation(); })
            .get("FileSize", [](LibItem& i) { return Value::currencyUnits(i.item_.size * 10000); })
            .get("fileSizeDesc", [](LibItem& i) { return i.item_.sizeDesc; })
            .get("FileType", [](LibItem& i) { return i.item_.type; })
            .get("Id3Album", [](LibItem& i) { return i.item_.album; })
            .get("Id3Artist", [](LibItem& i) { return i.item_.artist; })
            .get("Id3Genre", [](LibItem& i) { return i.item_.genre; })
            .get("Id3GenreDesc", [](LibItem& i) { return i.item_.genreDesc; })
            .get("Id3Title", [](LibItem& i) { return i.item_.id3Title; })
            .get("Id3Track", [](LibItem& i) { return i.item_.track; })
            .get("Id3Year", [](LibItem& i) { return i.item_.year; })
            .get("DateAdded", [](LibItem& i) { return longDate(i.item_.dateAdded); })
            .get("LastReview", [](LibItem& i) { return longDate(i.item_.lastReview); })
            .get("PlayCount", [](LibItem& i) { return i.item_.playCount; })
            .get("Rating", [](LibItem& i) { return i.item_.rating; })
            .get("Bitrate", [](LibItem& i) { return i.item_.bitrateDesc; })
            .get("Duration",
                 [](LibItem& i) { return Value::currencyUnits(vb::roundToInt64(i.item_.duration * 10000)); })
            .get("DurationDesc", [](LibItem& i) { return i.item_.durationDesc; })
            .get("Frequency", [](LibItem& i) { return i.item_.frequencyDesc; })
            .build();
    return d;
}

} // namespace tn::scripting

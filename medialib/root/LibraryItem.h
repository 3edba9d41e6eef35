#pragma once
// The records and field numbers the library's callers exchange with it.
#include "medialib/metaedit/MetaEdit.h"
#include "platform/datetime/DateTime.h"

#include <QDateTime>
#include <QString>

namespace tn::medialib {

// The zero date ("no date") of the records, made once: each making asks the C library for the local zone.
inline const QDateTime& noDate() {
    static const QDateTime zero = datetime::zeroDate();
    return zero;
}

struct NF_AUDIOITEM_FILENFO {
    QString Path, Title, Name, Type;
    qint64 Size = 0; // bytes
    QString SizeDesc;
    QDateTime DateTime = noDate();
};

struct NF_AUDIOITEM_ID3NFO {
    QString Album, Artist, Year, Track;
    quint8 Genre = 0; // genre number, 255 none
    QString GenreDesc, Title;
};

struct NF_AUDIOITEM_MEDIANFO {
    qint32 Bitrate = 0; // bits per second
    QString BitrateDesc;
    double Duration = 0; // seconds
    QString DurationDesc;
    qint32 Frequency = 0; // Hz
    QString FrequencyDesc;
};

struct NF_AUDIOITEM_LIBNFO {
    QDateTime DateAdded = noDate();
    QDateTime LastReview = noDate();
    qint32 ID = 0;
    qint32 Rating = 0;
    qint32 PlayCount = 0;
    QDateTime LastPlay = noDate();
};

// One library file; an unknown item has empty texts, zero numbers and zero dates.
struct NF_AUDIOITEM {
    NF_AUDIOITEM_FILENFO File_;
    NF_AUDIOITEM_ID3NFO Id3_;
    NF_AUDIOITEM_MEDIANFO Media_;
    NF_AUDIOITEM_LIBNFO Lib_;
};

// A column of FILES, for LibData.
enum LIB_FIELD {
    LIB_FILENAME = 1,
    LIB_FILETITLE = 2,
    LIB_FILEPATH = 3,
    LIB_FILESIZE = 4,
    LIB_FILEDATETIME = 5,
    LIB_FILETYPE = 6,
    LIB_FREQUENCY = 7,
    LIB_BITRATE = 8,
    LIB_DURATION = 9,
    LIB_ALBUM = 10,
    LIB_ARTIST = 11,
    LIB_GENREID = 12,
    LIB_GENREDESC = 13,
    LIB_TITLE = 14,
    LIB_YEAR = 15,
    LIB_TRACK = 16,
    LIB_RATING = 17,
    LIB_LASTREVIEW = 18,
    LIB_DATEADDED = 19,
    LIB_PLAYCOUNT = 20,
    LIB_LASTPLAY = 21,
};
inline constexpr int LIB_FIELD_MIN = 1;
inline constexpr int LIB_FIELD_MAX = 21;

} // namespace tn::medialib

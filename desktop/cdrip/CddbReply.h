#pragma once
// The replies of a CD-database server (CDDB protocol level 5, plain text over HTTP): the answer to a
// "cddb query" with its matches, and the entry a "cddb read" sends. Replies come from the network, so every
// length is bounded: lines beyond kMaxCddbLine characters, match lines without a well-formed category and disc
// id, and candidates past the 98th are dropped; titles stop growing at kMaxCddbTitle characters.
#include <QByteArray>
#include <QString>
#include <QVector>
#include <array>
#include <cstdint>

namespace tn::desktop {

constexpr int kMaxCddbTracksPerDisc = 100;
constexpr int kMaxCddbCandidates = 98;
constexpr int kMaxCddbLine = 4096;
constexpr int kMaxCddbTitle = 1024;
// A larger reply is not read to its end and counts as a bad one.
constexpr qint64 kMaxCddbReplyBytes = 1 << 20;

struct CDI_TRACKINFO {
    QString Title;
    quint8 Number = 0;
};

struct CDI_DISCINFO {
    QString Artist, Album, Year, DiscID;
    quint8 TrackCount = 0;
    std::array<CDI_TRACKINFO, kMaxCddbTracksPerDisc> Tracks{};
    QString Category, GenreDesc;
};

enum class CddbFailure { None, EmptyReply, NoMatch, BadReply };

struct CddbQueryAnswer {
    CddbFailure failure = CddbFailure::None;
    // One match: the disc to read. Several: the candidates to offer, each still to be read.
    QVector<CDI_DISCINFO> matches;
    bool single() const { return failure == CddbFailure::None && matches.size() == 1; }
};

// "200" gives its one match; "211" (inexact) and "210" (several exact) their match lists, a list of one
// counting as a single match; "202" and a list without a usable line are no match; a list no "." ends, control
// characters (C0, DEL or C1) in any line of it (as in an entry) and anything else are a bad reply.
CddbQueryAnswer ParseQueryReply(const QByteArray& reply);
// "<category> <disc id> <artist> / <album>"; a title without " / " is both artist and album. False when the
// category or disc id is missing or malformed.
bool ParseMatchLine(const QString& line, CDI_DISCINFO& disc);
// Track titles, year and genre text of a "210" entry into `disc` (artist and album stay as they are). An entry
// that breaks the format (no "." at its end, a line that is neither a comment nor "KEYWORD=", a year that is
// not a number, control characters) is a bad reply and leaves `disc` as it was.
CddbFailure ParseReadReply(const QByteArray& reply, CDI_DISCINFO& disc);

} // namespace tn::desktop

#include "audio/genres/Genres.h"

#include <algorithm>
#include <array>
#include <string>

namespace tn::audio {
namespace {

// ID3v1 numbering; the spellings are the ones stored in existing libraries, keep them as they are.
constexpr std::array<const char*, genreCount> kNames = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "Alt. Rock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary C",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "JPop",
    "SynthPop",
};

// Other spellings of table names that taggers commonly write, by number.
constexpr struct {
    const char* name;
    int number;
} kSpellings[] = {
    {"Hip Hop", 7},
    {"HipHop", 7},
    {"Rhythm and Blues", 14},
    {"RnB", 14},
    {"R'n'B", 14},
    {"Euro Techno", 25},
    {"Trip Hop", 27},
    {"Jazz-Funk", 29},
    {"Jazz Funk", 29},
    {"Alternative Rock", 40},
    {"Alt Rock", 40},
    {"Techno Industrial", 51},
    {"Pop Folk", 53},
    {"Pop-Funk", 62},
    {"Psychedelic", 67},
    {"Show Tunes", 69},
    {"Lo Fi", 71},
    {"Lofi", 71},
    {"Rock and Roll", 78},
    {"Rock 'n' Roll", 78},
    {"Rock'n'Roll", 78},
    {"Rock n Roll", 78},
    {"Folk Rock", 81},
    {"Bebop", 85},
    {"Be-Bop", 85},
    {"Avant-Garde", 90},
    {"Avant Garde", 90},
    {"Humor", 100},
    {"A Cappella", 123},
    {"Acapella", 123},
    {"Acappella", 123},
    {"Euro House", 124},
    {"Dancehall", 125},
    {"Drum and Bass", 127},
    {"Drum 'n' Bass", 127},
    {"Drum n Bass", 127},
    {"Club House", 128},
    {"Brit Pop", 132},
    {"Brit-Pop", 132},
    {"Christian Gangsta Rap", 136},
    {"Contemporary Christian", 140},
    {"J-Pop", 146},
    {"Synth-Pop", 147},
    {"Synth Pop", 147},
};

constexpr auto kNameSizes = [] {
    std::array<qsizetype, genreCount> sizes{};
    for (int i = 0; i < genreCount; ++i)
        sizes[i] = qsizetype(std::char_traits<char>::length(kNames[i]));
    return sizes;
}();

constexpr qsizetype kLongestName = [] {
    qsizetype longest = 0;
    for (const qsizetype size : kNameSizes)
        longest = std::max(longest, size);
    return longest;
}();

// The table's numbers ordered by name length (in table order within a length), and where each length starts,
// so a lookup compares only the names as long as the text it looks for.
struct ByLength {
    std::array<quint8, genreCount> numbers{};
    std::array<int, kLongestName + 2> from{};
};
constexpr ByLength kByLength = [] {
    ByLength t;
    int at = 0;
    for (qsizetype length = 0; length <= kLongestName; ++length) {
        t.from[size_t(length)] = at;
        for (int i = 0; i < genreCount; ++i)
            if (kNameSizes[size_t(i)] == length)
                t.numbers[size_t(at++)] = quint8(i);
    }
    t.from[size_t(kLongestName + 1)] = at;
    return t;
}();

// Case-insensitive equality needs equal lengths (folding maps one UTF-16 unit to one), so the length rules
// out nearly every name before the costlier comparison.
bool sameName(QStringView wanted, const char* name, qsizetype size) {
    if (size != wanted.size())
        return false;
    // The names are ASCII, where folding case is lowering A to Z; a character beyond ASCII may still fold
    // to an ASCII letter, and from there the full comparison decides.
    const auto lower = [](char16_t c) { return char16_t(c >= u'A' && c <= u'Z' ? c + 32 : c); };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = wanted[i].unicode();
        if (c >= 128)
            return wanted.compare(QLatin1StringView(name, size), Qt::CaseInsensitive) == 0;
        if (lower(c) != lower(char16_t(uchar(name[i]))))
            return false;
    }
    return true;
}

} // namespace

QString genreName(int number) {
    if (number < 0 || number >= genreCount)
        return {};
    // Built once; every caller then shares a name's text instead of converting it again.
    static const auto names = [] {
        std::array<QString, genreCount> texts;
        for (int i = 0; i < genreCount; ++i)
            texts[size_t(i)] = QString::fromLatin1(kNames[size_t(i)]);
        return texts;
    }();
    return names[size_t(number)];
}

int genreNumber(QStringView name) {
    const QStringView wanted = name.trimmed();
    if (wanted.size() > kLongestName)
        return noGenre;
    const auto length = size_t(wanted.size());
    for (int k = kByLength.from[length]; k < kByLength.from[length + 1]; ++k) {
        const int i = kByLength.numbers[size_t(k)];
        if (sameName(wanted, kNames[size_t(i)], kNameSizes[size_t(i)]))
            return i;
    }
    return noGenre;
}

int readGenreNumber(QStringView name) {
    const int exact = genreNumber(name);
    if (exact != noGenre)
        return exact;
    const QStringView wanted = name.trimmed();
    for (const auto& s : kSpellings) {
        if (sameName(wanted, s.name, qsizetype(std::char_traits<char>::length(s.name))))
            return s.number;
    }
    return noGenre;
}

} // namespace tn::audio

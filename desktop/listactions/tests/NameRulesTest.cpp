// File names from tag patterns: substitution, separators and control characters in tag values, refused
// names and the extension.
#include "desktop/listactions/NameRules.h"
#include "medialib/root/LibraryItem.h"

#include <gtest/gtest.h>

using namespace tn::desktop;

namespace {

tn::medialib::NF_AUDIOITEM item(const QString& path, const QString& track, const QString& title,
                                const QString& artist = {}, const QString& album = {}, const QString& year = {}) {
    tn::medialib::NF_AUDIOITEM i;
    i.File_.Path = path;
    i.Id3_.Track = track;
    i.Id3_.Title = title;
    i.Id3_.Artist = artist;
    i.Id3_.Album = album;
    i.Id3_.Year = year;
    return i;
}

} // namespace

TEST(NameRules, PatternNames) {
    const struct {
        const char* pattern;
        tn::medialib::NF_AUDIOITEM item;
        const char* name; // "" refused
    } cases[] = {
        {"%N - %T", item("/music/x.mp3", "3", "Intro"), "03 - Intro.mp3"},
        {"%n - %t", item("/music/x.mp3", "3", "Intro"), "03 - Intro.mp3"},
        {"%A - %B (%Y) %N", item("/m/x.wma", "12", "", "Artist", "Album", "1999"), "Artist - Album (1999) 12.wma"},
        {"%N", item("/m/x.mp3", "3/12", ""), "03.mp3"},
        {"%N %T", item("/m/x.mp3", " 7 ", "a"), "07 a.mp3"},
        // one pass: a value holding a tag stays as it is
        {"%T - %A", item("/m/x.mp3", "", "Song %A", "Band"), "Song %A - Band.mp3"},
        // separators and control characters of values cannot make folders or hidden characters
        {"%A - %T", item("/m/x.mp3", "", "Either/Or", "AC\\DC"), "AC_DC - Either_Or.mp3"},
        {"%T", item("/m/x.mp3", "", QStringLiteral("a\tb\nc") + QChar(0x7F) + QChar(0x85)), "a_b_c__.mp3"},
        {"%T", item("/m/x.mp3", "", "../../etc"), ".._.._etc.mp3"},
        // the extension is not doubled, whatever its letter case
        {"%T.MP3", item("/m/x.mp3", "", "Song"), "Song.MP3"},
        {"%T", item("/m/x", "", "Song"), "Song"},
        {"%T", item("/m.d/x", "", "Song"), "Song"},
        // names that name no file are refused
        {"%T", item("/m/x.mp3", "", ""), ""},
        {"%T", item("/m/x.mp3", "", "   "), ""},
        {"%T", item("/m/x", "", ".."), ""},
        {"%T", item("/m/x", "", "."), ""},
        {"%T/%A", item("/m/x.mp3", "", "a", "b"), ""}, // the pattern's own "/" would leave the folder
        {"50%", item("/m/x.mp3", "", ""), "50%.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatternFileName(QString::fromUtf8(c.pattern), c.item), QString::fromUtf8(c.name))
            << c.pattern << " on " << c.item.Id3_.Title.toStdString();
}

TEST(NameRules, TrackTexts) {
    const struct {
        const char *track, *text;
    } cases[] = {{"7", "07"}, {"12", "12"}, {"123", "123"}, {"0", "00"}, {"", ""}, {"3/12", "03"}, {" 2 / 8", "02"},
                 {"A1", "A1"}, {"/8", "/8"}, {"x/8", "x/8"}};
    for (const auto& c : cases)
        EXPECT_EQ(PatternTrack(QString::fromUtf8(c.track)), QString::fromUtf8(c.text)) << c.track;
}

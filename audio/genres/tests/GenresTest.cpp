/*
 * Checks the genre table from both sides: names by number, with an empty name for any number
 * outside 0 to 147; numbers by name, with trimming and case folding; that every table name leads
 * back to its own number; and that readGenreNumber takes taggers' other spellings while
 * genreNumber stays exact.
 */
#include "audio/genres/Genres.h"

#include <gtest/gtest.h>

using namespace tn::audio;

TEST(Genres, NamesByNumber) {
    const struct {
        int number;
        const char* name;
    } cases[] = {
        {0, "Blues"},
        {7, "Hip-Hop"},
        {40, "Alt. Rock"},
        {54, "Eurodance"},
        {67, "Psychadelic"},
        {123, "A capella"},
        {140, "Contemporary C"},
        {147, "SynthPop"},
        {148, ""},
        {255, ""},
        {-1, ""},
        {1000, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(genreName(c.number), QString::fromLatin1(c.name)) << c.number;
    EXPECT_EQ(genreCount, 148);
}

TEST(Genres, NumbersByName) {
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {"hip-hop", 7},    {"Alt. Rock", 40}, {"  eurodance ", 54},
        {"SYNTHPOP", 147}, {"Blues", 0},      {"Alternative Rock", 255},
        {"", 255},         {"Rock ", 17},     {"Roc", 255},
    };
    // "Rock " matches once trimmed, while "Roc" matches nothing because only table names of the
    // same length are compared.
    for (const auto& c : cases)
        EXPECT_EQ(genreNumber(QString::fromLatin1(c.name)), c.number) << c.name;
    // Case folds beyond ASCII as well: the long s folds to "s", and other letters match nothing.
    EXPECT_EQ(genreNumber(u"\u017Fka"), 21);
    EXPECT_EQ(genreNumber(u"SKA"), 21);
    // The a with diaeresis is beyond ASCII, so sameName leaves the decision to Qt's
    // case-insensitive comparison, which does not equate it with a.
    EXPECT_EQ(genreNumber(u"Sk\u00E4"), 255);
    EXPECT_EQ(genreNumber(u"\u00C4cid"), 255);
}

TEST(Genres, EveryNameRoundTrips) {
    for (int i = 0; i < genreCount; ++i)
        EXPECT_EQ(genreNumber(genreName(i)), i) << i;
}

TEST(Genres, OtherSpellingsTaggersWrite) {
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {"Psychedelic", 67},   {"psychadelic", 67},     {"A Cappella", 123},     {"A capella", 123},
        {"Bebop", 85},         {"Avant-Garde", 90},     {"Hip Hop", 7},          {"Rock 'n' Roll", 78},
        {" Drum and Bass ", 127}, {"Alternative Rock", 40}, {"Synth-Pop", 147}, {"J-Pop", 146},
        {"Humor", 100},        {"Contemporary Christian", 140}, {"Rock", 17},     {"Chillwave", 255},
        {"Psyche", 255},       {"", 255},
    };
    // Table spellings go through genreNumber first, so "psychadelic" and "Rock" are found in the
    // table itself; the list of other spellings only adds to it.
    for (const auto& c : cases)
        EXPECT_EQ(readGenreNumber(QString::fromLatin1(c.name)), c.number) << c.name;
    // The lookup callers use by name stays exact.
    EXPECT_EQ(genreNumber(u"Psychedelic"), 255);
    EXPECT_EQ(genreNumber(u"Alternative Rock"), 255);
}

#pragma once
// A CD-database query for library files: their playing times, in list order, taken as the tracks of one
// disc. Each track is preceded by a 2-second gap (the first one too, as the lead-in of a real disc), so for
// files ripped from a disc with 2-second pauses the id is that of the disc itself; otherwise the database
// answers with inexact matches for the user to choose from.
//
// One track list for the whole program (not re-entrant), as the main window's selected-items tool uses it:
// ClearCddbTracks, AddCddbTrack for each file, BuildCddbQuery.
#include <QString>
#include <cstdint>

namespace tn::desktop {

constexpr int kMaxCddbTracks = 256;

void ClearCddbTracks();
// Appends a track of `seconds` (rounded to whole seconds), with the 2-second gap before it unless `noGap`.
// False, and nothing changes, for a negative or unreadable length or when 256 tracks are held already.
bool AddCddbTrack(double seconds, bool noGap = false);
// The same for a length written "s", "m:ss" or "h:mm:ss".
bool AddCddbTrack(const QString& length, bool noGap = false);
// "cddb query <id> <tracks> <frame offset of each track> <total seconds>".
QString BuildCddbQuery();
// The disc id in capital hexadecimal digits without leading zeros.
QString CddbDiscId();
int CddbTrackCount();

// Sum of the decimal digits; 0 below 1.
int32_t DigitSum(int32_t n);
// a + b modulo 2^32, as a signed 32-bit value.
int32_t AddNoOverflow(int32_t a, int32_t b);
// Shifted left within 32 bits (bits past bit 31 are lost); n below 1 gives the value, above 31 gives 0.
int32_t ShiftLeftLong(int32_t value, int32_t n);

} // namespace tn::desktop

#pragma once
// Stored passwords: a salted PBKDF2-HMAC-SHA256 hash in the self-describing form
// "$pbkdf2-sha256$<rounds>$<salt>$<hash>" (salt and hash in standard base64). The server's logins and the
// server utility's users dialog both use this one rule.
#include <QByteArray>
#include <QString>

namespace tn::password {

// The one rule for a new password, the users dialog's and the command line's: its length in characters (code
// points, so a character outside the basic plane counts once and is never cut in two), at least
// kMinPasswordLength and at most kMaxPasswordLength; a longer one is refused, never cut.
inline constexpr int kMinPasswordLength = 5;
inline constexpr int kMaxPasswordLength = 128;
enum class LengthVerdict { Fits, TooShort, TooLong };
LengthVerdict passwordLength(const QString& password);

// Rounds of every new hash.
inline constexpr int kRounds = 600000;
// Stored values asking for more rounds than this are refused rather than run (a login must not stall).
inline constexpr int kMaxRounds = 10000000;

// The raw PBKDF2-HMAC-SHA256 of `password` (UTF-8) and `salt`; empty when OpenSSL fails.
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int rounds, int length = 32);
// PBKDF2 rounds run in this process so far: what a login cost, without timing it.
quint64 roundsRun();

// A new stored form of `password` with a fresh 16-byte salt from the system's cryptographic source; empty
// when no random salt could be had.
QString hash(const QString& password, int rounds = kRounds);

// The parts of a stored value in the hashed form.
struct HashedForm {
    int rounds = 0;
    QByteArray salt;
    QByteArray hash;
};
// True and `out` filled when `stored` is a well-formed hashed value (rounds 1 to kMaxRounds, salt and hash
// of 8 to 64 bytes each).
bool parse(const QString& stored, HashedForm* out = nullptr);

enum class Verdict {
    Refused,         // empty store, wrong password, or a damaged hashed value
    Accepted,        // the hash matched
    AcceptedClear,   // an old clear-text value matched exactly: store hash() of the password now
};

// Checks `password` against a stored value. An empty value never validates; a value that begins like the
// hashed form but does not parse never validates either; any other non-empty value is an old clear-text
// password and must match exactly (case and blanks included).
Verdict verify(const QString& password, const QString& stored);

// Whether some password could pass verify() against `stored`: not empty and not a damaged hashed value.
bool usable(const QString& stored);

} // namespace tn::password

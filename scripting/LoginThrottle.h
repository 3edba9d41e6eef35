#pragma once
// The login throttle: slows down repeated failed logins from one address and of one account, bounds the
// password checks of the whole server, and remembers the browsers whose login cookie was seen to vouch for them.
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace tn::scripting {

// After kFreeFailures failures from an address, its further attempts are refused without any checking until a
// delay (doubling per failure, at most kMaxDelayMs) has passed since the last failure. An address's failures
// are counted by the login they guessed, and a login's success clears only its own: logging into one account
// lets no one guess another for free. An account (a login, from every address together) has kAccountFreeFailures
// before its own delay starts, which holds back every attempt at it except one from a browser its login cookie
// vouches for. A check is reserved before its hash runs and counts as a failure until it succeeds, so attempts
// made at once get one check between them. Counts forget only with time: past its delay, a count loses one
// failure for each kForgetMs of quiet. A full table makes room by dropping the entry that has lapsed most (the
// fewest failures standing, then the longest quiet), never one whose delay runs: the newcomer is then refused.
// How many checks run at once is the page dispatcher's to bound: a page asks it for a check place (begin's
// `place`) before its hash runs. The clock of the delays is a monotonic millisecond count, so tests can drive
// it. One throttle serves the pages of every thread and the loop that places them in line, under its lock.
class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    // Room for a crowd of addresses each spending its own free failures on one account; a wider guessing of it
    // gets one guess per delay.
    static constexpr int kAccountFreeFailures = 1000;
    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 5 * 60 * 1000;
    // Quiet past its delay that takes one failure off a count: over any time, no more guesses than the longest
    // delay allows.
    static constexpr qint64 kForgetMs = kMaxDelayMs;
    static constexpr int kMaxAddresses = 10000;
    static constexpr int kMaxAccounts = 10000;
    // Browsers remembered as vouched for, per account: more logins of an account forget the cookies of its own
    // used least lately, never another account's (accounts are the library's, which no visitor makes).
    static constexpr int kCookiesPerAccount = 32;
    // The logins an address's failures are told apart by; those of older guesses stay its failures, uncleared.
    static constexpr int kLoginsPerAddress = 8;

    explicit LoginThrottle(std::function<qint64()> clock = {});

    enum class Turn {
        Check,     // reserved: the hash may run; end() must follow
        Throttled, // the address's or the account's delay has not passed
        Busy,      // the attempt may not have a check now: try again shortly
    };
    enum class Outcome {
        Refused,   // the password was checked and is wrong
        Accepted,  // the password was checked and is right
        Unchecked, // no stored password was compared (its row could not be read): its reservation goes back
    };
    // An attempt from `address` at `login`; `vouchedFor` names the account its browser's cookie vouches for, when
    // that is the account of `login` (empty: none). Never waits. `gone`, once it reads true, ends the attempt
    // unchecked (Busy). `place`, when given, is asked once the attempt may be checked: false turns it away (Busy).
    // `retryMs`, when given, gets how long the attempt not checked had better wait (0: not known).
    Turn begin(const QString& address, const QString& login, const QString& vouchedFor = QString(),
               const std::atomic<bool>* gone = nullptr, const std::function<bool()>& place = {},
               qint64* retryMs = nullptr);
    void end(const QString& address, const QString& login, Outcome outcome);
    // Where an attempt from `address` stands in line for a check, lower first (1 at best): addresses by the
    // failures they have standing; -1 while its delay runs.
    qint64 placeInLine(const QString& address);
    // Addresses that loaded a page are remembered for kSeenForMs from their latest, at most kMaxSeen of them:
    // past that, newer ones are not noted until older ones lapse (none is forgotten for room).
    static constexpr int kMaxSeen = 10000;
    static constexpr qint64 kSeenForMs = 10 * 60 * 1000;
    // `address` loaded a page (one that brought no form: the login page, say). Never throws: short of memory,
    // it is not noted.
    void sawPage(const QString& address) noexcept;
    // Whether `address` loaded a page within kSeenForMs (it is noted).
    bool loadedPage(const QString& address);
    // What a browser's login cookie vouches for, as a confirmed login of that browser noted it.
    struct Vouch {
        QString account;        // empty: nothing
        QString login;          // the account's login, as loginKey() gives it
        qint64 lastChecked = 0; // when a vouched login of the account was last checked, in the order of checks
    };
    // Counts as a use of the cookie: of an account's cookies, the least used lately are forgotten first.
    Vouch vouchedBy(const QString& cookie);
    // A login of `account` (`login`) was confirmed by its stored password `stored`: the cookie given to its
    // browser, made under that password, vouches for it.
    void noteCookie(const QString& cookie, const QString& account, const QString& login, const QString& stored);
    // The cookie vouches for nobody (it came with another user's login).
    void forgetCookie(const QString& cookie);
    // The library stores `stored` for `account` now (empty: it has no such account): the cookies noted under
    // another password vouch for nobody.
    void passwordIs(const QString& account, const QString& stored);

private:
    // Failures and when the last was.
    struct Count {
        int failures = 0;
        qint64 last = 0;
    };
    struct Address : Count {
        QList<std::pair<QString, int>> byLogin; // the failures of its latest logins, the oldest first
    };
    struct Browser {
        QString account;
        QString login;
        qint64 used = 0;
    };
    // The password an account's noted cookies were made under, how many are noted, and when a vouched login
    // of it was last checked.
    struct Vouched {
        QString stored;
        int cookies = 0;
        qint64 lastChecked = 0;
    };
    static qint64 delayFor(int failures, int free);
    // What of its delay is left at `now` (0: none).
    static qint64 waitOf(const Count& c, int free, qint64 now);
    // The failures still standing at `now`, those that quiet has taken off gone.
    static int standing(const Count& c, int free, qint64 now);
    // Whether `table` has an entry for `key`, or room to make one.
    template <class Table>
    static bool hasRoom(const Table& table, const QString& key, int free, int most, qint64 now);
    // The entry for `key`, made when there is none (hasRoom must have said so).
    template <class Table>
    static auto& entryLocked(Table& table, const QString& key, int free, int most, qint64 now);
    qint64 addressWaitLocked(const QString& address, qint64 now) const;
    void eraseCookieLocked(QHash<QString, Browser>::iterator it);
    void passwordIsLocked(const QString& account, const QString& stored);
    std::function<qint64()> clock_;
    std::mutex mutex_;
    QHash<QString, Address> addresses_;
    QHash<QString, Count> accounts_; // by login
    QHash<QString, Browser> cookies_; // vouching cookies
    QHash<QString, Vouched> vouched_; // by account, for each account with a noted cookie
    qint64 checks_ = 0;               // vouched checks begun, the clock of Vouched::lastChecked
    // Addresses that loaded a page, with when they last did, the least lately first.
    using Seen = std::list<std::pair<QString, qint64>>;
    Seen seenOrder_;
    QHash<QString, Seen::iterator> seen_;
};

} // namespace tn::scripting

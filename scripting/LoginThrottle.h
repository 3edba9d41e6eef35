#pragma once
// The login throttle: slows down repeated failed logins from one address and of one account, bounds the
// password checks of the whole server, and remembers the browsers whose login cookie was seen to vouch for them.
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace tn::scripting {

// After kFreeFailures failures from an address, its further attempts are refused without any checking until a
// delay (doubling per failure, at most kMaxDelayMs) has passed since the last failure. An address's failures
// are counted by the login they guessed, and a login's success clears only its own: logging into one account
// lets no one guess another for free. An account (a login, from every address together) has kAccountFreeFailures
// before its own delay starts, which holds back every attempt at it except one from a browser its login cookie
// vouches for. A check is reserved before its hash runs and counts as a failure until it succeeds, so attempts
// made at once get one check between them. How many checks run at once is the page dispatcher's to bound: a page
// asks it for a check place (begin's `place`) before its hash runs. The clock of the delays is a monotonic
// millisecond count, so tests can drive it. One throttle serves the pages of every thread and the loop that
// places them in line, under its lock.
class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    // Room for a crowd of addresses each spending its own free failures on one account; a wider guessing of it
    // gets one guess per delay.
    static constexpr int kAccountFreeFailures = 1000;
    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 5 * 60 * 1000;
    static constexpr int kMaxAddresses = 10000;
    static constexpr int kMaxAccounts = 10000;
    static constexpr int kMaxBrowsers = 10000;
    // The logins an address's failures are told apart by; those of older guesses stay its failures, uncleared.
    static constexpr int kLoginsPerAddress = 8;

    explicit LoginThrottle(std::function<qint64()> clock = {});

    enum class Turn {
        Check,     // reserved: the hash may run; end() must follow
        Throttled, // the address's or the account's delay has not passed
        Busy,      // the attempt may not have a check now: try again shortly
    };
    // An attempt from `address` at `login`, `vouched` when its browser's cookie vouches for that login. Never
    // waits. `gone`, once it reads true, ends the attempt unchecked (Busy). `place`, when given, is asked once the
    // attempt may be checked: false turns it away (Busy).
    Turn begin(const QString& address, const QString& login, bool vouched = false,
               const std::atomic<bool>* gone = nullptr, const std::function<bool()>& place = {});
    void end(const QString& address, const QString& login, bool succeeded);
    // An attempt turned away before it began (no check was free for it): Throttled while the address's delay
    // runs, else Busy, counted as turned away.
    Turn refuse(const QString& address);
    // Where an attempt from `address` stands in line for a check, lower first (1 at best): addresses by their
    // failures, then by how often they were turned away since their last check; -1 while its delay runs.
    qint64 placeInLine(const QString& address);
    // The account whose login a browser's login cookie `cookie` vouches for, as a confirmed login of that
    // browser noted it; empty when none did.
    QString vouchedBy(const QString& cookie);
    // A login of `account` was confirmed by its stored password `stored`: the cookie given to its browser, made
    // under that password, vouches for it.
    void noteCookie(const QString& cookie, const QString& account, const QString& stored);
    // The cookie vouches for nobody (it came with another user's login).
    void forgetCookie(const QString& cookie);
    // The library stores `stored` for `account` now (empty: it has no such account): the cookies noted under
    // another password vouch for nobody.
    void passwordIs(const QString& account, const QString& stored);

private:
    // Failures and when the last was; entries drop out once quiet.
    struct Count {
        int failures = 0;
        qint64 last = 0;
    };
    struct Address : Count {
        int turnedAway = 0; // since the last check
        QList<std::pair<QString, int>> byLogin; // the failures of its latest logins, the oldest first
    };
    struct Browser {
        QString account;
        qint64 seen = 0;
    };
    // The password an account's noted cookies were made under, and how many are noted.
    struct Vouched {
        QString stored;
        int cookies = 0;
    };
    static qint64 delayFor(int failures, int free);
    template <class Table>
    static auto& entryLocked(Table& table, const QString& key, int free, int most, qint64 now);
    bool addressAllowedLocked(const QString& address, qint64 now) const;
    Turn turnAwayLocked(const QString& address, qint64 now);
    void eraseCookieLocked(QHash<QString, Browser>::iterator it);
    void passwordIsLocked(const QString& account, const QString& stored);
    std::function<qint64()> clock_;
    std::mutex mutex_;
    QHash<QString, Address> addresses_;
    QHash<QString, Count> accounts_; // by login
    QHash<QString, Browser> cookies_; // vouching cookies
    QHash<QString, Vouched> vouched_; // by account, for each account with a noted cookie
};

} // namespace tn::scripting

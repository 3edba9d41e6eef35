#pragma once
// The login throttle: slows down repeated failed logins from one address, bounds the password checks of the
// whole server, and remembers the browsers whose login cookie was seen to vouch for them.
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

namespace tn::scripting {

// After kFreeFailures failures from an address, its further attempts are refused without any checking until a
// delay (doubling per failure, at most kMaxDelayMs) has passed since the last failure. A check is reserved
// before its hash runs and counts as a failure until it succeeds, so attempts made at once from one address get
// one check between them. How many checks run at once is the page dispatcher's to bound: a page asks it for a
// check place (begin's `place`) before its hash runs. The clock of the delays is a monotonic millisecond count,
// so tests can drive it. One throttle serves the pages of every thread and the loop that places them in line,
// under its lock.
class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 5 * 60 * 1000;
    static constexpr int kMaxAddresses = 10000;
    static constexpr int kMaxBrowsers = 10000;

    explicit LoginThrottle(std::function<qint64()> clock = {});

    enum class Turn {
        Check,     // reserved: the hash may run; end() must follow
        Throttled, // the address's delay has not passed
        Busy,      // the attempt may not have a check now: try again shortly
    };
    // Never waits. `gone`, once it reads true, ends the attempt unchecked (Busy). `place`, when given, is asked
    // once the address may be checked: false turns the attempt away (Busy).
    Turn begin(const QString& address, const std::atomic<bool>* gone = nullptr,
               const std::function<bool()>& place = {});
    void end(const QString& address, bool succeeded);
    // An attempt turned away before it began (no check was free for it): Throttled while the address's delay
    // runs, else Busy, counted as turned away.
    Turn refuse(const QString& address);
    // Where an attempt from `address` stands in line for a check, lower first (1 at best): addresses by their
    // failures, then by how often they were turned away since their last check; -1 while its delay runs.
    qint64 placeInLine(const QString& address);
    // The account whose login a browser's login cookie `cookie` vouches for, as a confirmed login of that
    // browser noted it; empty when none did.
    QString vouchedBy(const QString& cookie);
    // A login of `account` was confirmed by its password: the cookie given to its browser vouches for it.
    void noteCookie(const QString& cookie, const QString& account);
    // The cookie vouches for nobody (its user's password changed, or it came with another user's login).
    void forgetCookie(const QString& cookie);

private:
    struct Entry {
        int failures = 0;
        int turnedAway = 0; // since the last check
        qint64 last = 0;
    };
    qint64 delayFor(int failures) const;
    bool allowedLocked(const QString& address, qint64 now) const;
    Entry& entryLocked(const QString& address, qint64 now);
    Turn turnAwayLocked(const QString& address, qint64 now);
    struct Browser {
        QString account;
        qint64 seen = 0;
    };
    std::function<qint64()> clock_;
    std::mutex mutex_;
    QHash<QString, Entry> entries_;
    QHash<QString, Browser> cookies_; // vouching cookies
};

} // namespace tn::scripting

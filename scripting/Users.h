#pragma once
// TnS.Users checks a login against RUSERS and holds the user for the page that asked; TnS.Config reads and
// writes text settings in CONFIG by key.
#include "scripting/Library.h"
#include "vbscript/Host.h"

#include <QByteArray>
#include <QHash>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tn::scripting {

// Slows down repeated failed logins from one address and bounds the password checks of the whole server. After
// kFreeFailures failures, further attempts are refused without any checking until a delay (doubling per
// failure, at most kMaxDelayMs) has passed since the last failure. A check is reserved before its hash runs
// and counts as a failure until it succeeds, so attempts made at once from one address get one check between
// them. At most `checksAtOnce` checks run at once. Beyond that an attempt waits for one only when it goes
// ahead of a check that runs: a browser that has logged in as the user before (its login cookie vouches for
// it) goes ahead of every other; then addresses rank by their failures, then by how often they were turned
// away since their last check, fewest first. As many wait as may run; a better one takes the place of the
// worst waiting, which is turned away, and a wait ends after kMaxWaitMs. So that browser gets the next check
// however many addresses keep guessing, as does a visitor who has not failed while only addresses that have
// keep guessing, and one who keeps retrying is not checked sooner for it. An attempt whose client has gone is
// never checked: it stops waiting when a check ends or another attempt comes, whichever is first. The clock
// of the delays is a monotonic millisecond count, so tests can drive it. One throttle serves the pages of
// every thread, under its lock.
class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 5 * 60 * 1000;
    static constexpr int kMaxAddresses = 10000;
    static constexpr int kChecksAtOnce = 2;
    static constexpr qint64 kMaxWaitMs = 20000; // as long as a page may run

    explicit LoginThrottle(std::function<qint64()> clock = {}, int checksAtOnce = kChecksAtOnce);

    enum class Turn {
        Check,     // reserved: the hash may run; end() must follow
        Throttled, // the address's delay has not passed
        Busy,      // every check is taken, and this attempt may not wait or waited in vain: try again shortly
    };
    // May wait (on the calling thread) for a check that runs to end. `vouched`: the visitor's browser has
    // logged in as this user before. `gone`, once it reads true, ends the attempt unchecked (Busy).
    Turn begin(const QString& address, bool vouched = false, const std::atomic<bool>* gone = nullptr);
    void end(const QString& address, bool succeeded);

private:
    struct Entry {
        int failures = 0;
        int turnedAway = 0; // since the last check
        qint64 last = 0;
    };
    // Lower goes first.
    struct Rank {
        bool stranger = true; // no login cookie vouches for the browser
        int failures = 0;
        int turnedAway = 0;
        bool operator<(const Rank& o) const {
            if (stranger != o.stranger)
                return !stranger;
            return failures != o.failures ? failures < o.failures : turnedAway < o.turnedAway;
        }
    };
    struct Waiter {
        QString address;
        Rank rank;
        const std::atomic<bool>* gone = nullptr;
        bool decided = false;
        Turn turn = Turn::Busy;
        bool hasGone() const { return gone && gone->load(); }
    };
    qint64 delayFor(int failures) const;
    bool allowedLocked(const QString& address, qint64 now) const;
    Rank rankLocked(const QString& address, bool vouched) const;
    Entry& entryLocked(const QString& address, qint64 now);
    void startLocked(const QString& address, const Rank& rank, qint64 now);
    Turn turnAwayLocked(const QString& address, qint64 now);
    // Gives the checks free to the best waiting, earliest first among equals; those whose client has gone
    // leave unchecked. Wakes every waiter, so each looks at its own client too.
    void grantLocked(qint64 now);
    void decideLocked(std::vector<Waiter*>::iterator w, Turn turn);
    std::function<qint64()> clock_;
    const int checksAtOnce_;
    std::mutex mutex_;
    std::condition_variable turns_;
    QHash<QString, Entry> entries_;
    std::vector<std::pair<QString, Rank>> running_; // checks under way, with their address's rank as they began
    std::vector<Waiter*> waiting_;                  // in the order they came
};

// A browser's login cookie: a long-lived mark, signed with the server's own key, that the browser has logged in
// as a user before. It lets nobody in: it only lets that browser's logins of that user go ahead of others
// for a password check. Its value names the user (case-blind, as logins are), when it runs out (seconds
// since the epoch) and their HMAC-SHA256 with the user's stored password hash: "login.until.mac", the login and
// the mac in base64url. A new password, or the user's removal, leaves it vouching for nobody.
class LoginCookie {
public:
    static constexpr char kName[] = "TNS_LOGIN"; // as the request parser names cookies: upper case
    static constexpr qint64 kLifetimeSeconds = 400LL * 24 * 60 * 60; // the longest browsers keep a cookie
    static constexpr int kKeyBytes = 32;

    // `clock`: seconds since the epoch (tests drive it).
    explicit LoginCookie(QByteArray key, std::function<qint64()> clock = {});
    // With the key of the current user's settings (which only that user can read), made at random on first
    // use and kept, so the cookies outlive a restart. Null when no key can be had.
    static std::shared_ptr<const LoginCookie> ofThisUser();

    // A new value for a browser that has just logged in as `login`, whose stored password is `storedPassword`.
    QString issue(const QString& login, const QString& storedPassword) const;
    // Whether `value` is a cookie of ours for `login` that has not run out, issued while its stored password was
    // `storedPassword`.
    bool vouchesFor(const QString& value, const QString& login, const QString& storedPassword) const;
    // The header line that gives a browser `value` for as long as it lasts, for this site's pages only.
    static QByteArray headerLine(const QString& value);

private:
    QByteArray mac(const QByteArray& signedPart, const QString& storedPassword) const;
    QByteArray key_;
    std::function<qint64()> clock_;
};

class Users : public vbs::HostObject {
public:
    // Without `cookies` (or when it is null) no browser is vouched for and no login cookie is given.
    Users(std::shared_ptr<Library> lib, std::shared_ptr<LoginThrottle> throttle,
          std::shared_ptr<const LoginCookie> cookies = LoginCookie::ofThisUser());

    void setLibrary(std::shared_ptr<Library> lib) { lib_ = std::move(lib); }
    // The address of the visitor of the page now running, for the login throttle.
    void setRemoteAddress(const QString& address) { remote_ = address; }
    // The value of the visitor's login cookie (LoginCookie::kName), empty when it sent none; for this page.
    void setBrowserCookie(const QString& value) { browserCookie_ = value; }
    // Once it reads true (the page's client has gone), a login waiting for a password check ends unchecked.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // Forgets the validated user: every page run starts with nobody.
    void clear();
    // A Validate of the page now running succeeded (the page's session then gets a new token).
    bool loginSucceeded() const { return loginSucceeded_; }
    // A Validate of the page now running was turned away because the server was checking as many passwords as
    // it may at once: the visitor is to try again shortly.
    bool checkTurnedAway() const { return turnedAway_; }
    // The header line giving the visitor a fresh login cookie, after a Validate of the page now running
    // succeeded; else empty.
    QByteArray cookieLine() const {
        return issuedCookie_.isEmpty() ? QByteArray() : LoginCookie::headerLine(issuedCookie_);
    }
    void beginPage() {
        loginSucceeded_ = false;
        turnedAway_ = false;
        browserCookie_.clear();
        issuedCookie_.clear();
    }

    bool validate(const QString& login, const QString& password, bool loadIfValid);
    // Whether the login has a stored password that can let it in (the login page tells a fresh install how
    // to give "admin" one).
    bool hasPassword(const QString& login);
    int id() const { return id_; }
    const QString& login() const { return login_; }
    const QString& name() const { return name_; }
    bool isAdmin() const { return admin_; }

    static const vbs::ClassDesc& describe();

private:
    // Whether the browser's cookie vouches for `login` as the library holds it now.
    bool vouched(const QString& login);
    std::shared_ptr<Library> lib_;
    std::shared_ptr<LoginThrottle> throttle_;
    std::shared_ptr<const LoginCookie> cookies_;
    QString remote_;
    QString browserCookie_, issuedCookie_;
    const std::atomic<bool>* stop_ = nullptr;
    int id_ = 0;
    QString login_, name_;
    bool admin_ = false;
    bool loginSucceeded_ = false;
    bool turnedAway_ = false;
};

class Config : public vbs::HostObject {
public:
    explicit Config(std::shared_ptr<Library> lib);
    void setLibrary(std::shared_ptr<Library> lib) { lib_ = std::move(lib); }

    // A missing row reads as `defaultValue`; without one, as the login settings' shared default.
    QString value(const QString& key, const std::optional<QString>& defaultValue = std::nullopt);
    void setValue(const QString& key, const QString& value);

    static const vbs::ClassDesc& describe();

private:
    std::shared_ptr<Library> lib_;
};

} // namespace tn::scripting

#pragma once
// TnS.Users checks a login against RUSERS and holds the user for the page that asked; TnS.Config reads and
// writes text settings in CONFIG by key.
#include "scripting/Library.h"
#include "vbscript/Host.h"

#include <QHash>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tn::scripting {

// Slows down repeated failed logins from one address and bounds the password checks of the whole server. After
// kFreeFailures failures, further attempts are refused without any checking until a delay (doubling per
// failure, at most kMaxDelayMs) has passed since the last failure. A check is reserved before its hash runs
// and counts as a failure until it succeeds, so attempts made at once from one address get one check between
// them; while `checksAtOnce` checks run, another is turned away at once rather than waiting for one. The clock
// is a monotonic millisecond count, so tests can drive it. One throttle serves the pages of every thread,
// under its lock.
class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 5 * 60 * 1000;
    static constexpr int kMaxAddresses = 10000;
    static constexpr int kChecksAtOnce = 2;

    explicit LoginThrottle(std::function<qint64()> clock = {}, int checksAtOnce = kChecksAtOnce);
    // False when an attempt from the address must be refused now.
    bool allowed(const QString& address);
    void failed(const QString& address);

    enum class Turn {
        Check,     // reserved: the hash may run; end() must follow
        Throttled, // the address's delay has not passed
        Busy,      // as many checks as may run at once are running: try again shortly
    };
    Turn begin(const QString& address);
    void end(const QString& address, bool succeeded);

private:
    struct Entry {
        int failures = 0;
        qint64 last = 0;
    };
    qint64 delayFor(int failures) const;
    bool allowedLocked(const QString& address, qint64 now) const;
    void failedLocked(const QString& address, qint64 now);
    std::function<qint64()> clock_;
    const int checksAtOnce_;
    std::mutex mutex_;
    QHash<QString, Entry> entries_;
    int checks_ = 0; // running
};

class Users : public vbs::HostObject {
public:
    Users(std::shared_ptr<Library> lib, std::shared_ptr<LoginThrottle> throttle);

    void setLibrary(std::shared_ptr<Library> lib) { lib_ = std::move(lib); }
    // The address of the visitor of the page now running, for the login throttle.
    void setRemoteAddress(const QString& address) { remote_ = address; }
    // Forgets the validated user: every page run starts with nobody.
    void clear();
    // A Validate of the page now running succeeded (the page's session then gets a new token).
    bool loginSucceeded() const { return loginSucceeded_; }
    // A Validate of the page now running was turned away because the server was checking as many passwords as
    // it may at once: the visitor is to try again shortly.
    bool checkTurnedAway() const { return turnedAway_; }
    void beginPage() {
        loginSucceeded_ = false;
        turnedAway_ = false;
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
    std::shared_ptr<Library> lib_;
    std::shared_ptr<LoginThrottle> throttle_;
    QString remote_;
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

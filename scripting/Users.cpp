#include "scripting/Users.h"

#include "scripting/Support.h"
#include "shared/password/LoginRule.h"
#include "shared/password/Password.h"

#include <algorithm>

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

Users::Users(std::shared_ptr<Library> lib, std::shared_ptr<LoginThrottle> throttle,
             std::shared_ptr<const LoginCookie> cookies)
    : HostObject(describe()), lib_(std::move(lib)), throttle_(std::move(throttle)), cookies_(std::move(cookies)) {}

void Users::clear() {
    id_ = 0;
    login_.clear();
    name_.clear();
    admin_ = false;
}

bool Users::unread() {
    unread_ = true;
    return false;
}

bool Users::validate(const QString& login, const QString& password, bool loadIfValid) {
    clear();
    if (!lib_ || !lib_->ready())
        return false;
    // What the browser's cookie vouches for is settled first, so that one made under an old password stops
    // placing its browser's logins first even when they bring an empty form.
    const QString vouchedFor = settleCookie(login);
    // An empty form is not a login: nothing is checked, counted or noted for it.
    if (login.trimmed().isEmpty() || password.isEmpty())
        return false;
    // A page whose reading was cut short checks nothing more: its visitor is told the library is busy.
    if (unread_)
        return false;
    if (throttle_) {
        qint64 retryMs = 0;
        const LoginThrottle::Turn turn = throttle_->begin(remote_, login, vouchedFor, stop_, checkPlace_, &retryMs);
        if (turn != LoginThrottle::Turn::Check) {
            // Not checked: the visitor waits, and is not told the password is wrong.
            turnedAway_ = true;
            throttled_ = turn == LoginThrottle::Turn::Throttled;
            retryAfterS_ = std::max(retryAfterS_, (retryMs + 999) / 1000);
            return false;
        }
    }
    // The attempt was taken before the hash runs and ends with this call. What it counts follows from what was
    // done, never from where the call left: once a password was compared with a stored one it is a guess
    // counted, whatever fails or whoever leaves after; only an attempt that compared nothing gives its
    // reservation back.
    struct Attempt {
        LoginThrottle* throttle;
        const QString& address;
        const QString& login;
        bool compared = false;
        bool accepted = false;
        ~Attempt() {
            if (throttle)
                throttle->end(address, login,
                              accepted   ? LoginThrottle::Outcome::Accepted
                              : compared ? LoginThrottle::Outcome::Refused
                                         : LoginThrottle::Outcome::Unchecked);
        }
    } attempt{throttle_.get(), remote_, login};
    // A visitor who left while its password was compared is told nothing, so nothing is let in for it either:
    // the next answer to its address cannot tell a right password from a wrong one.
    auto gone = [this] { return stop_ && stop_->load(); };
    db::Database& db = lib_->database();
    auto st = db.query(QStringLiteral("SELECT ID, LOGIN, PASSW, NAME, ISADMIN FROM RUSERS WHERE LOGIN = ? ORDER BY ID"),
                       password::loginKey(login));
    if (!st.ok())
        return unread();
    bool hashed = false;
    while (st->next()) {
        const QString stored = st->text(2);
        if (throttle_)
            throttle_->passwordIs(QString::number(st->int64(0)), stored);
        hashed = hashed || password::parse(stored);
        attempt.compared = attempt.compared || password::usable(stored);
        const password::Verdict verdict = password::verify(password, stored);
        if (verdict == password::Verdict::Refused)
            continue;
        if (gone())
            return false;
        const qint64 rowId = st->int64(0);
        if (loadIfValid) {
            id_ = static_cast<int>(rowId);
            login_ = st->text(1);
            name_ = st->text(3);
            admin_ = st->int64(4) != 0;
        }
        attempt.accepted = true;
        loginSucceeded_ = true;
        const QString storedLogin = st->text(1);
        QString kept = stored;
        if (verdict == password::Verdict::AcceptedClear) {
            // An old clear-text password is replaced by its hash at once.
            const QString hashed = password::hash(password);
            if (!hashed.isEmpty()) {
                st->reset();
                if (db.run(QStringLiteral("UPDATE RUSERS SET PASSW = ? WHERE ID = ? AND PASSW = ?"), hashed, rowId,
                           stored)
                        .ok() &&
                    db.changes() == 1)
                    kept = hashed;
            }
        }
        account_ = Account{rowId, kept};
        if (cookies_) {
            issuedCookie_ = cookies_->issue(storedLogin, kept);
            if (throttle_)
                throttle_->noteCookie(issuedCookie_, QString::number(rowId), storedLogin, kept);
        }
        return true;
    }
    // A step cut short (the page stopped, the library busy or held) read no refusal: what it compared before
    // is counted all the same.
    if (!st->error().ok())
        return unread();
    if (!hashed) {
        // No stored hash was checked (no such login, or none with a usable password): the same hashing is
        // done anyway, so a wrong password costs the same time whether or not the login exists.
        password::pbkdf2Sha256(password.toUtf8(), QByteArrayLiteral("tunaro-no-login"), password::kRounds);
    }
    // Read whole and matched by none: a refusal, counted as one whether or not the login exists.
    attempt.compared = true;
    return false;
}

QString Users::settleCookie(const QString& login) {
    if (!throttle_ || browserCookie_.isEmpty())
        return QString();
    const LoginThrottle::Vouch vouch = throttle_->vouchedBy(browserCookie_);
    if (vouch.account.isEmpty())
        return QString(); // noted only once a login confirms it
    // A cookie shown with another user's login places its browser's next logins as a stranger's.
    if (!login.trimmed().isEmpty() && password::loginKey(login) != vouch.login) {
        throttle_->forgetCookie(browserCookie_);
        return QString();
    }
    // Its account's password, as the library stores it now (another program may have changed it): a new one
    // ends its vouching.
    const std::optional<QString> stored = storedFor(vouch.account.toLongLong());
    return stored && throttle_->vouchedBy(browserCookie_).account == vouch.account ? vouch.account : QString();
}

Users::Stored Users::stillStored(const Account& account) {
    if (account.id == 0)
        return Stored::Same;
    const std::optional<QString> stored = storedFor(account.id);
    return !stored ? Stored::Unread : *stored == account.stored ? Stored::Same : Stored::Changed;
}

std::optional<QString> Users::storedFor(qint64 id) {
    if (id == 0 || !lib_ || !lib_->ready() || unread_)
        return std::nullopt;
    auto st = lib_->database().query(QStringLiteral("SELECT PASSW FROM RUSERS WHERE ID = ?"), id);
    if (!st.ok()) {
        unread();
        return std::nullopt;
    }
    const bool found = st->next();
    // A step cut short (the page stopped, the library busy or held) is no reading: nothing is known to have
    // changed.
    if (!found && !st->error().ok()) {
        unread();
        return std::nullopt;
    }
    const QString stored = found ? st->text(0) : QString();
    // Whoever reads a password that changed ends the vouching of the cookies made under the old one.
    if (throttle_)
        throttle_->passwordIs(QString::number(id), stored);
    return stored;
}

bool Users::hasPassword(const QString& login) {
    if (!lib_ || !lib_->ready() || unread_)
        return false;
    auto st = lib_->database().query(QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN = ?"),
                                     password::loginKey(login));
    if (!st.ok())
        return unread();
    while (st->next())
        if (password::usable(st->text(0)))
            return true;
    return st->error().ok() ? false : unread();
}

const ClassDesc& Users::describe() {
    static const ClassDesc d =
        ClassBuilder<Users>("TnSUsers")
            .get("iLib", [](Users& u) -> Value { return u.lib_ && u.lib_->ready() ? Value(true) : Value::nothing(); })
            .get("ID", [](Users& u) { return u.id_; })
            .get("Login", [](Users& u) { return u.login_; })
            .get("Name", [](Users& u) { return u.name_; })
            .get("IsAdmin", [](Users& u) { return u.admin_; })
            .get("WaitMessage",
                 [](Users& u) {
                     if (!u.throttled_)
                         return QString();
                     return (u.retryAfterS_ == 1 ? u.waitOne_ : u.waitText_).arg(u.retryAfterS_);
                 })
            .method("Validate",
                    [](Users& u, const Args& a) {
                        checkArgs(a, 2, 3);
                        return u.validate(a.text(0), a.text(1), a.boolean(2, false));
                    })
            .method("HasPassword",
                    [](Users& u, const Args& a) {
                        checkArgs(a, 1, 1);
                        return u.hasPassword(a.text(0));
                    })
            .build();
    return d;
}

} // namespace tn::scripting

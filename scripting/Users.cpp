#include "scripting/Users.h"

#include "scripting/Support.h"
#include "shared/password/Password.h"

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

bool Users::validate(const QString& login, const QString& password, bool loadIfValid) {
    clear();
    if (!lib_ || !lib_->ready())
        return false;
    // What the browser's cookie vouches for is settled first, so that one made under an old password stops
    // placing its browser's logins first even when they bring an empty form.
    settleCookie(login);
    // An empty form is not a login: nothing is checked, counted or noted for it.
    if (login.trimmed().isEmpty() || password.isEmpty())
        return false;
    // The attempt is taken before the hash runs; it ends, as a success or a failure, when this call does.
    struct Attempt {
        LoginThrottle* throttle;
        const QString& address;
        const QString& login;
        bool succeeded = false;
        ~Attempt() {
            if (throttle)
                throttle->end(address, login, succeeded);
        }
    };
    if (throttle_) {
        const bool vouched = !browserCookie_.isEmpty() && !throttle_->vouchedBy(browserCookie_).isEmpty();
        const LoginThrottle::Turn turn = throttle_->begin(remote_, login, vouched, stop_, checkPlace_);
        turnedAway_ = turnedAway_ || turn == LoginThrottle::Turn::Busy;
        if (turn != LoginThrottle::Turn::Check)
            return false;
    }
    Attempt attempt{throttle_.get(), remote_, login};
    db::Database& db = lib_->database();
    auto st = db.query(QStringLiteral("SELECT ID, LOGIN, PASSW, NAME, ISADMIN FROM RUSERS WHERE LOGIN = ? ORDER BY ID"),
                       login.trimmed());
    if (!st.ok())
        return false;
    bool hashed = false;
    while (st->next()) {
        const QString stored = st->text(2);
        if (throttle_)
            throttle_->passwordIs(QString::number(st->int64(0)), stored);
        hashed = hashed || password::parse(stored);
        const password::Verdict verdict = password::verify(password, stored);
        if (verdict == password::Verdict::Refused)
            continue;
        const qint64 rowId = st->int64(0);
        if (loadIfValid) {
            id_ = static_cast<int>(rowId);
            login_ = st->text(1);
            name_ = st->text(3);
            admin_ = st->int64(4) != 0;
        }
        attempt.succeeded = true;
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
                throttle_->noteCookie(issuedCookie_, QString::number(rowId), kept);
        }
        return true;
    }
    if (!hashed) {
        // No stored hash was checked (no such login, or none with a usable password): the same hashing is
        // done anyway, so a wrong password costs the same time whether or not the login exists.
        password::pbkdf2Sha256(password.toUtf8(), QByteArrayLiteral("tunaro-no-login"), password::kRounds);
    }
    return false;
}

void Users::settleCookie(const QString& login) {
    if (!throttle_ || browserCookie_.isEmpty())
        return;
    const QString account = throttle_->vouchedBy(browserCookie_);
    if (account.isEmpty())
        return; // noted only once a login confirms it
    // Its account's password, as the library stores it now (another program may have changed it).
    if (!storedFor(account.toLongLong()))
        return;
    // A cookie shown with another user's login places its browser's next logins as a stranger's.
    if (!login.trimmed().isEmpty() && !(cookies_ && cookies_->vouchesFor(browserCookie_, login, lib_->database())))
        throttle_->forgetCookie(browserCookie_);
}

bool Users::stillStored(const Account& account) {
    const std::optional<QString> stored = storedFor(account.id);
    return !stored || *stored == account.stored;
}

std::optional<QString> Users::storedFor(qint64 id) {
    if (id == 0 || !lib_ || !lib_->ready())
        return std::nullopt;
    auto st = lib_->database().query(QStringLiteral("SELECT PASSW FROM RUSERS WHERE ID = ?"), id);
    if (!st.ok())
        return std::nullopt; // not read (the library held by another program): nothing is known to have changed
    const QString stored = st->next() ? st->text(0) : QString();
    // Whoever reads a password that changed ends the vouching of the cookies made under the old one.
    if (throttle_)
        throttle_->passwordIs(QString::number(id), stored);
    return stored;
}

bool Users::hasPassword(const QString& login) {
    if (!lib_ || !lib_->ready())
        return false;
    auto st = lib_->database().query(QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN = ?"), login.trimmed());
    if (!st.ok())
        return false;
    while (st->next())
        if (password::usable(st->text(0)))
            return true;
    return false;
}

const ClassDesc& Users::describe() {
    static const ClassDesc d =
        ClassBuilder<Users>("TnSUsers")
            .get("iLib", [](Users& u) -> Value { return u.lib_ && u.lib_->ready() ? Value(true) : Value::nothing(); })
            .get("ID", [](Users& u) { return u.id_; })
            .get("Login", [](Users& u) { return u.login_; })
            .get("Name", [](Users& u) { return u.name_; })
            .get("IsAdmin", [](Users& u) { return u.admin_; })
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

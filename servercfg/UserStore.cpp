/*
 * Reads and writes RUSERS logins and CONFIG pairs, with values bound as parameters and logins
 * reduced by loginKey(). storedPassword() is the lookup that exists(), check() and
 * hasUsablePassword() share, and hashing runs through slowWork. fail() keeps a failure's text in
 * error_ and returns false, so a call can end in e.ok() || fail(e).
 */
#include "servercfg/UserStore.h"

#include "shared/password/LoginRule.h"

namespace tn::servercfg {

using tn::password::loginKey;

namespace {
const QString kAdmin = QStringLiteral("admin");
}

bool UserStore::fail(const tn::db::Error& e) {
    error_ = e.text();
    return false;
}

QStringList UserStore::logins() {
    QStringList out{kAdmin};
    // The admin row is left out here because admin is already first in the list, with or without a
    // row.
    auto st = db_.query(QStringLiteral("SELECT LOGIN FROM RUSERS WHERE LOGIN <> ? ORDER BY LOGIN"), kAdmin);
    // When the query fails, the list still holds admin alone, with lastError set.
    if (!st.ok()) {
        fail(st.error());
        return out;
    }
    while (st->next())
        out << st->text(0);
    if (!st->error().ok())
        fail(st->error());
    return out;
}

bool UserStore::storedPassword(const QString& login, QString* stored) {
    auto st = db_.query(QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN = ?"), loginKey(login));
    if (!st.ok())
        return fail(st.error());
    // No row and a read error both give false; only the error leaves text in error_.
    if (!st->next()) {
        if (!st->error().ok())
            fail(st->error());
        return false;
    }
    *stored = st->text(0);
    return true;
}

bool UserStore::exists(const QString& login) {
    QString stored;
    return storedPassword(login, &stored);
}

tn::password::Verdict UserStore::check(const QString& login, const QString& password) {
    QString stored;
    if (!storedPassword(login, &stored))
        return tn::password::Verdict::Refused;
    // It starts as Refused, so a slowWork that never runs the work refuses rather than admits.
    tn::password::Verdict verdict = tn::password::Verdict::Refused;
    slowWork([&] { verdict = tn::password::verify(password, stored); });
    return verdict;
}

bool UserStore::hasUsablePassword(const QString& login) {
    QString stored;
    return storedPassword(login, &stored) && tn::password::usable(stored);
}

QString UserStore::hashed(const QString& password) {
    QString out;
    slowWork([&] { out = tn::password::hash(password); });
    if (out.isEmpty())
        error_ = QStringLiteral("no random salt could be had");
    return out;
}

bool UserStore::setPassword(const QString& login, const QString& password) {
    const QString hashed = this->hashed(password);
    if (hashed.isEmpty())
        return false;
    // This upserts on LOGIN: a new login gets a row, and an existing one has only its PASSW
    // replaced.
    const tn::db::Error e =
        db_.run(QStringLiteral("INSERT INTO RUSERS (LOGIN, PASSW) VALUES (?, ?) "
                               "ON CONFLICT (LOGIN) DO UPDATE SET PASSW = excluded.PASSW"),
                loginKey(login), hashed);
    return e.ok() || fail(e);
}

bool UserStore::changePassword(const QString& login, const QString& password) {
    // error_ is cleared first, so a false return with an empty lastError means the update matched
    // no row and changes() read 0.
    error_.clear();
    const QString hashed = this->hashed(password);
    if (hashed.isEmpty())
        return false;
    const tn::db::Error e =
        db_.run(QStringLiteral("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = ?"), hashed, loginKey(login));
    if (!e.ok())
        return fail(e);
    return db_.changes() > 0;
}

bool UserStore::remove(const QString& login) {
    const QString key = loginKey(login);
    // Admin is refused here before the query, and again in the query's WHERE clause.
    if (key == kAdmin)
        return false;
    const tn::db::Error e = db_.run(QStringLiteral("DELETE FROM RUSERS WHERE LOGIN = ? AND LOGIN <> ?"), key, kAdmin);
    return e.ok() || fail(e);
}

std::optional<QString> UserStore::config(const QString& key) {
    auto st = db_.query(QStringLiteral("SELECT VALUE FROM CONFIG WHERE KEY = ?"), key);
    if (!st.ok()) {
        fail(st.error());
        return std::nullopt;
    }
    // A missing row gives nullopt without touching error_, while a failed query gives nullopt with
    // error_ set.
    if (!st->next())
        return std::nullopt;
    return st->text(0);
}

bool UserStore::setConfig(const QString& key, const QString& value) {
    const tn::db::Error e = db_.run(QStringLiteral("INSERT INTO CONFIG (KEY, VALUE) VALUES (?, ?) "
                                                   "ON CONFLICT (KEY) DO UPDATE SET VALUE = excluded.VALUE"),
                                    key, value);
    return e.ok() || fail(e);
}

} // namespace tn::servercfg

#pragma once
// The logins of the server's pages (RUSERS) and the two login settings (CONFIG) in the library database.
// Every user-typed value reaches SQL as a bound parameter; passwords are stored only in the hashed form. A login
// is found as the server finds it (by loginKey()): whatever spelling a caller has, the same login is meant.
#include "platform/db/Database.h"
#include "shared/password/Password.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tn::servercfg {

class UserStore {
public:
    explicit UserStore(tn::db::Database& db) : db_(db) {}

    // "admin" first (also without a row), then every other login in ascending order.
    QStringList logins();
    bool exists(const QString& login);
    // The login's stored password checked by the password rule; Refused when there is no row.
    tn::password::Verdict check(const QString& login, const QString& password);
    // Whether a stored password could ever let the login in.
    bool hasUsablePassword(const QString& login);
    // Adds the login or replaces its password with a fresh hash.
    bool setPassword(const QString& login, const QString& password);
    // Replaces the password of a login that exists; false (with an empty lastError) when it is gone.
    bool changePassword(const QString& login, const QString& password);
    // Deletes the login's rows; "admin" is never deleted.
    bool remove(const QString& login);

    // The CONFIG value of a key; nothing when the row is missing (or cannot be read).
    std::optional<QString> config(const QString& key);
    bool setConfig(const QString& key, const QString& value);

    // The last database error, for the message shown.
    const QString& lastError() const { return error_; }

    // Runs the slow part of a password check or store (the hash), which touches no database; inline unless a
    // window runs it off its thread.
    std::function<void(const std::function<void()>&)> slowWork = [](const std::function<void()>& work) { work(); };

private:
    bool storedPassword(const QString& login, QString* stored);
    // The stored form of a new password; "" (with lastError) when none could be made.
    QString hashed(const QString& password);
    bool fail(const tn::db::Error& e);

    tn::db::Database& db_;
    QString error_;
};

} // namespace tn::servercfg

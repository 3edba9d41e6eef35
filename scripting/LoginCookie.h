#pragma once
// A browser's login cookie: a long-lived mark, signed with the server's own key, that the browser has logged in
// as a user before.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tn::scripting {

// It lets nobody in: it only lets that browser's logins of that user go ahead of others for a password check.
// Its value names the user (by loginKey()), when it runs out (seconds since the epoch) and their
// HMAC-SHA256 with the user's stored password hash: "login.until.mac", the login and the mac in base64url. A
// new password, or the user's removal, leaves it vouching for nobody.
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

} // namespace tn::scripting

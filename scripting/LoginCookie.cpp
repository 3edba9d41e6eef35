/*
 * Makes and checks signed login cookies. The key comes from the current user's registry, or is
 * made at random and stored there once. issue() signs the login's base64url form and an expiry
 * with HMAC-SHA256 under that key, mixing in the stored password. vouchesFor() rebuilds the same
 * signature from the value's first two parts and compares it.
 */
#include "scripting/LoginCookie.h"

#include "platform/random/Random.h"
#include "platform/registry/Registry.h"
#include "shared/password/LoginRule.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

namespace tn::scripting {

LoginCookie::LoginCookie(QByteArray key, std::function<qint64()> clock)
    : key_(std::move(key)),
      clock_(clock ? std::move(clock) : [] { return QDateTime::currentSecsSinceEpoch(); }) {}

std::shared_ptr<const LoginCookie> LoginCookie::ofThisUser() {
    const QString key = QStringLiteral("Software\\Ovadel\\Tunaro\\Server");
    const QString name = QStringLiteral("LoginCookieKey");
    auto isKey = [](const reg::Value& v) {
        // A stored key must be exactly 64 lowercase hex digits: "ABCD" becomes "abcd" after
        // fromHex and toHex, so it fails the comparison.
        return v.data.size() == 2 * kKeyBytes && QByteArray::fromHex(v.data).toHex() == v.data;
    };
    reg::Value stored;
    if (reg::readValue(reg::Hive::CurrentUser, key, name, &stored) != reg::Status::Ok || !isKey(stored)) {
        // A read failure or a malformed value leads to a fresh key. Any other result of the write
        // or a short random read gives null rather than a key that other servers would not share.
        const QByteArray fresh = tn::random::bytes(kKeyBytes);
        // Kept by whichever thread or server got there first, so every one signs alike.
        if (fresh.size() != kKeyBytes ||
            reg::keepOrWriteValue(reg::Hive::CurrentUser, key, name, isKey,
                                  reg::Value::string(QString::fromLatin1(fresh.toHex())), &stored) != reg::Status::Ok ||
            !isKey(stored))
            return nullptr;
    }
    return std::make_shared<const LoginCookie>(QByteArray::fromHex(stored.data));
}

QByteArray LoginCookie::mac(const QByteArray& signedPart, const QString& storedPassword) const {
    // The NUL separates the signed part from the password, so the split between the two cannot be
    // moved. A new stored password gives a different mac.
    return QMessageAuthenticationCode::hash(signedPart + '\0' + storedPassword.toUtf8(), key_,
                                            QCryptographicHash::Sha256);
}

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray cookieLogin(const QString& login) {
    return password::loginKey(login).toUtf8();
}

} // namespace

QString LoginCookie::issue(const QString& login, const QString& storedPassword) const {
    const QByteArray signedPart =
        cookieLogin(login).toBase64(kBase64Url) + '.' + QByteArray::number(clock_() + kLifetimeSeconds);
    return QString::fromLatin1(signedPart + '.' + mac(signedPart, storedPassword).toBase64(kBase64Url));
}

bool LoginCookie::vouchesFor(const QString& value, const QString& login, const QString& storedPassword) const {
    // Only the value issue() gives: one cookie has one spelling, so it cannot be shown as many.
    const QByteArray text = value.toLatin1();
    const QList<QByteArray> parts = text.split('.');
    if (value.size() > 1024 || parts.size() != 3)
        return false;
    bool number = false;
    const qint64 until = parts[1].toLongLong(&number);
    // Only the plain decimal spelling is taken: "007" reads as 7, but number(7) is "7", so it
    // fails. An expiry equal to now already counts as run out.
    if (!number || until <= clock_() || parts[1] != QByteArray::number(until) ||
        parts[0] != cookieLogin(login).toBase64(kBase64Url))
        return false;
    const QByteArray wanted = mac(parts[0] + '.' + parts[1], storedPassword).toBase64(kBase64Url);
    // Compared in full whatever differs, so the time taken tells nothing of the right value.
    if (parts[2].size() != wanted.size())
        return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < wanted.size(); ++i)
        differ |= static_cast<unsigned char>(parts[2].at(i) ^ wanted.at(i));
    // Any differing byte leaves a bit set in `differ`.
    return differ == 0;
}

QByteArray LoginCookie::headerLine(const QString& value) {
    // Max-Age matches the lifetime signed into the value, so the browser drops the cookie when the
    // server stops honouring it.
    return "Set-Cookie: " + QByteArray(kName) + '=' + value.toLatin1() + "; Max-Age=" +
           QByteArray::number(kLifetimeSeconds) + "; path=/; HttpOnly; SameSite=Strict";
}

} // namespace tn::scripting

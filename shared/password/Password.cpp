/*
 * Makes and checks stored passwords. hash draws a 16-byte salt and runs pbkdf2Sha256, which counts
 * rounds in a process-wide atomic. verify sends values that start with the prefix through parse
 * and a recomputed digest, and compares any other value as clear text.
 */
#include "shared/password/Password.h"

#include "platform/files/CryptoStart.h"

#include <QList>

#include <atomic>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tn::password {

namespace {

constexpr char kPrefix[] = "$pbkdf2-sha256$";

// Unequal lengths return at once; equal lengths compare every byte with CRYPTO_memcmp, whose time
// doesn't depend on where the bytes differ.
bool equalConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

bool decodeBase64(const QString& text, QByteArray* out) {
    const QByteArray bytes = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    // Empty text is refused, so a stored value with an empty salt or hash part fails to parse.
    if (!decoded || text.isEmpty())
        return false;
    *out = *decoded;
    return true;
}

std::atomic<quint64> totalRounds{0};

} // namespace

quint64 roundsRun() {
    return totalRounds.load();
}

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int rounds, int length) {
    if (rounds < 1 || length < 1)
        return {};
    tn::files::startCrypto();
    // The rounds are counted before the call, so a run that fails still counts.
    totalRounds += quint64(rounds);
    QByteArray out(length, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()),
                                     static_cast<int>(salt.size()), rounds, EVP_sha256(), length,
                                     reinterpret_cast<unsigned char*>(out.data()));
    return ok == 1 ? out : QByteArray();
}

QString hash(const QString& password, int rounds) {
    QByteArray salt(16, '\0');
    tn::files::startCrypto();
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
        return {};
    const QByteArray digest = pbkdf2Sha256(password.toUtf8(), salt, rounds);
    if (digest.isEmpty())
        return {};
    // With the default rounds, the 16-byte salt gives 24 base64 characters and the 32-byte digest
    // gives 44: "$pbkdf2-sha256$600000$", then the salt, "$", and the digest.
    return QString::fromLatin1(kPrefix) + QString::number(rounds) + u'$' + QString::fromLatin1(salt.toBase64()) +
           u'$' + QString::fromLatin1(digest.toBase64());
}

bool parse(const QString& stored, HashedForm* out) {
    if (!stored.startsWith(QLatin1String(kPrefix)))
        return false;
    // sizeof counts the closing NUL, so minus one skips exactly the 15 prefix characters; a '$'
    // inside any part gives more than three parts and is refused.
    const QList<QStringView> parts = QStringView(stored).mid(qsizetype(sizeof(kPrefix) - 1)).split(u'$');
    if (parts.size() != 3)
        return false;
    const QStringView roundsText = parts[0];
    // At most nine digits fits an int. A leading zero is refused, "0" included, so each rounds
    // value has one written form.
    if (roundsText.isEmpty() || roundsText.size() > 9 || roundsText.startsWith(u'0'))
        return false;
    for (QChar c : roundsText)
        if (c < u'0' || c > u'9')
            return false;
    const int rounds = roundsText.toInt();
    if (rounds < 1 || rounds > kMaxRounds)
        return false;
    HashedForm form;
    form.rounds = rounds;
    if (!decodeBase64(parts[1].toString(), &form.salt) || !decodeBase64(parts[2].toString(), &form.hash))
        return false;
    if (form.salt.size() < 8 || form.salt.size() > 64 || form.hash.size() < 8 || form.hash.size() > 64)
        return false;
    if (out)
        *out = std::move(form);
    return true;
}

Verdict verify(const QString& password, const QString& stored) {
    if (stored.isEmpty())
        return Verdict::Refused;
    if (stored.startsWith(QLatin1String(kPrefix))) {
        HashedForm form;
        if (!parse(stored, &form))
            return Verdict::Refused;
        const QByteArray digest =
            pbkdf2Sha256(password.toUtf8(), form.salt, form.rounds, static_cast<int>(form.hash.size()));
        return !digest.isEmpty() && equalConstantTime(digest, form.hash) ? Verdict::Accepted : Verdict::Refused;
    }
    // An old clear-text value: compared exactly, in constant time for equal lengths.
    return equalConstantTime(password.toUtf8(), stored.toUtf8()) ? Verdict::AcceptedClear : Verdict::Refused;
}

LengthVerdict passwordLength(const QString& password) {
    const qsizetype characters = password.toUcs4().size();
    if (characters < kMinPasswordLength)
        return LengthVerdict::TooShort;
    return characters > kMaxPasswordLength ? LengthVerdict::TooLong : LengthVerdict::Fits;
}

bool usable(const QString& stored) {
    if (stored.isEmpty())
        return false;
    return !stored.startsWith(QLatin1String(kPrefix)) || parse(stored);
}

} // namespace tn::password

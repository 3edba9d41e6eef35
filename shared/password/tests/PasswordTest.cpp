// Stored password form: PBKDF2 against Python's hashlib, the text form, and the verdicts.
#include "shared/password/Password.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

using namespace tn::password;

namespace {

// Python's hashlib.pbkdf2_hmac over SHA-256 is the reference. Bytes cross the process boundary as
// hex arguments, so NULs, quotes and non-ASCII survive, and the printed hex is trimmed of its
// newline before decoding. The default length of 32 is one SHA-256 output.
QByteArray pythonPbkdf2(const QByteArray& password, const QByteArray& salt, int rounds, int length = 32) {
    return QByteArray::fromHex(tn::test::python(
                                   QStringLiteral("import hashlib,sys\n"
                                                  "p=bytes.fromhex(sys.argv[1]); s=bytes.fromhex(sys.argv[2])\n"
                                                  "print(hashlib.pbkdf2_hmac('sha256',p,s,int(sys.argv[3]),"
                                                  "int(sys.argv[4])).hex())\n"),
                                   {QString::fromLatin1(password.toHex()), QString::fromLatin1(salt.toHex()),
                                    QString::number(rounds), QString::number(length)})
                                   .trimmed());
}

} // namespace

TEST(Password, Pbkdf2MatchesPython) {
    struct Case {
        QByteArray password;
        QByteArray salt;
        int rounds;
        int length;
    };
    // These cover one round and 4096 rounds, an empty password, and a salt holding NUL and 0xff
    // bytes. They also cover a 64-byte result that needs a second 32-byte block, a 200-byte
    // password longer than HMAC's 64-byte block, and a 20-byte result shorter than one block.
    const Case cases[] = {
        {"password", "salt", 1, 32},
        {"password", "salt", 4096, 32},
        {"", "0123456789abcdef", 1000, 32},
        {QStringLiteral("pässwörd \" ' % _").toUtf8(), QByteArray("\x00\x01\xff", 3), 10, 64},
        {QByteArray(200, 'x'), "s", 3, 20},
    };
    for (const Case& c : cases) {
        // The length is checked on its own as well, so a result cut short or padded fails even
        // before the bytes are compared.
        const QByteArray ours = pbkdf2Sha256(c.password, c.salt, c.rounds, c.length);
        EXPECT_EQ(ours.size(), c.length);
        EXPECT_EQ(ours.toHex(), pythonPbkdf2(c.password, c.salt, c.rounds, c.length).toHex()) << c.rounds;
    }
}

TEST(Password, NewHashIsSelfDescribingAndCheckedByPython) {
    const QString password = QStringLiteral(" Secret pass ");
    // With no round count, hash() writes 600000 rounds and a 16-byte salt, as the prefix and the
    // parsed form show. The stored hash is then recomputed in Python from the parsed salt and
    // rounds.
    const QString stored = hash(password);
    ASSERT_TRUE(stored.startsWith(QStringLiteral("$pbkdf2-sha256$600000$"))) << stored.toStdString();
    HashedForm form;
    ASSERT_TRUE(parse(stored, &form));
    EXPECT_EQ(form.rounds, 600000);
    EXPECT_EQ(form.salt.size(), 16);
    EXPECT_EQ(form.hash.toHex(), pythonPbkdf2(password.toUtf8(), form.salt, form.rounds).toHex());
    // Fresh salt every time: the same password never stores the same text twice.
    const QString again = hash(password, 1000);
    HashedForm other;
    ASSERT_TRUE(parse(again, &other));
    EXPECT_NE(other.salt, form.salt);
    EXPECT_EQ(verify(password, stored), Verdict::Accepted);
    // The password counts byte for byte, so trimming its blanks or changing a letter's case is
    // refused.
    EXPECT_EQ(verify(password.trimmed(), stored), Verdict::Refused);
    EXPECT_EQ(verify(QStringLiteral(" secret pass "), stored), Verdict::Refused);
}

TEST(Password, Verdicts) {
    // Fifty rounds keep the case table quick.
    const QString good = hash(QStringLiteral("pw"), 50);
    QString flipped = good;
    // One character near the end of the stored text, inside the hash field, is switched between
    // 'A' and 'B'. The damaged form must then be refused.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == u'A' ? u'B' : u'A';
    struct Case {
        const char* what;
        QString password;
        QString stored;
        Verdict verdict;
    };
    // The clear-text rows show that a plain stored value must match exactly, with case and blanks
    // counting, and gives AcceptedClear. An empty store refuses even an empty password. A value
    // with the hashed prefix that does not parse is never taken as clear text. A round count above
    // the cap is refused rather than computed.
    const Case cases[] = {
        {"hash matches", QStringLiteral("pw"), good, Verdict::Accepted},
        {"hash differs", QStringLiteral("pW"), good, Verdict::Refused},
        {"damaged hash", QStringLiteral("pw"), flipped, Verdict::Refused},
        {"empty store, empty password", QString(), QString(), Verdict::Refused},
        {"empty store", QStringLiteral("x"), QString(), Verdict::Refused},
        {"clear text exact", QStringLiteral(" it's 100%_\" "), QStringLiteral(" it's 100%_\" "),
         Verdict::AcceptedClear},
        {"clear text case", QStringLiteral("Secret"), QStringLiteral("secret"), Verdict::Refused},
        {"clear text blanks", QStringLiteral("secret "), QStringLiteral("secret"), Verdict::Refused},
        {"malformed hashed form is no clear text", QStringLiteral("$pbkdf2-sha256$x"),
         QStringLiteral("$pbkdf2-sha256$x"), Verdict::Refused},
        {"rounds beyond the cap", QStringLiteral("pw"),
         QStringLiteral("$pbkdf2-sha256$99999999$c2FsdHNhbHQ=$c2FsdHNhbHQ="), Verdict::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verify(c.password, c.stored), c.verdict) << c.what;
}

TEST(Password, ParseRefusesMalformedForms) {
    // The rejected forms are these: no fields, a missing hash, an extra field, zero, negative and
    // zero-padded rounds, an empty salt, a hash that is not base64, a salt marked too short, and
    // another digest name. The well-formed line after the loop shows that each failure comes from
    // its one fault.
    const char* bad[] = {
        "$pbkdf2-sha256$",
        "$pbkdf2-sha256$1000$c2FsdHNhbHQ=",
        "$pbkdf2-sha256$1000$c2FsdHNhbHQ=$c2FsdHNhbHQ=$x",
        "$pbkdf2-sha256$0$c2FsdHNhbHQ=$c2FsdHNhbHQ=",
        "$pbkdf2-sha256$-5$c2FsdHNhbHQ=$c2FsdHNhbHQ=",
        "$pbkdf2-sha256$01000$c2FsdHNhbHQ=$c2FsdHNhbHQ=",
        "$pbkdf2-sha256$1000$$c2FsdHNhbHQ=",
        "$pbkdf2-sha256$1000$c2FsdHNhbHQ=$not*base64",
        "$pbkdf2-sha256$1000$YQ==$c2FsdHNhbHQ=", // salt too short
        "$pbkdf2-sha1$1000$c2FsdHNhbHQ=$c2FsdHNhbHQ=",
    };
    for (const char* s : bad)
        EXPECT_FALSE(parse(QString::fromLatin1(s))) << s;
    EXPECT_TRUE(parse(QStringLiteral("$pbkdf2-sha256$1000$c2FsdHNhbHQ=$c2FsdHNhbHQ=")));
}

// A stored value is usable exactly when some password passes verify() against it.
TEST(Password, UsableStoredValues) {
    // usable() is true for a fresh hash and for old clear text. It is false for a hashed prefix
    // that does not parse, for a form past the round cap and for an empty value.
    const std::pair<QString, bool> cases[] = {
        {hash(QStringLiteral("pw"), 50), true},
        {QStringLiteral("old clear text"), true},
        {QStringLiteral("$pbkdf2-sha256$x"), false},
        {QStringLiteral("$pbkdf2-sha256$99999999$c2FsdHNhbHQ=$c2FsdHNhbHQ="), false},
        {QString(), false},
    };
    for (const auto& [stored, ok] : cases) {
        EXPECT_EQ(usable(stored), ok) << stored.toStdString();
        // For a clear-text value, the value itself is the password that passes, which checks the
        // rule stated above the test.
        if (ok && !stored.startsWith(u'$'))
            EXPECT_EQ(verify(stored, stored), Verdict::AcceptedClear);
    }
}

/*
 * Pure text rules for logins: setting defaults, the login switch, and the form logins are compared
 * in.
 */
#include "shared/password/LoginRule.h"

namespace tn::password {

QString loginSettingDefault(const QString& key) {
    const QString k = key.trimmed().toUpper();
    if (k == QLatin1String(kServerLoginKey))
        return QStringLiteral("1");
    if (k == QLatin1String(kExternalOnlyKey))
        return QStringLiteral("0");
    return {};
}

bool loginRequired(const std::optional<QString>& value) {
    // A missing row reads as "1"; any stored text other than "0" keeps the login on.
    return value.value_or(loginSettingDefault(QLatin1String(kServerLoginKey))) != u"0";
}

QString loginKey(const QString& login) {
    QString key = login.trimmed();
    // Only ASCII letters are lowered, matching NOCASE; toLower would also fold other letters.
    for (QChar& c : key)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return key;
}

} // namespace tn::password

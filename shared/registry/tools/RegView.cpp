// tnreg: shows a key of a settings hive, its subkeys and its values.
//   tnreg HKCU|HKLM|HKU|HKCR [key path]
#include "platform/registry/Registry.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstdio>

namespace {

using tn::reg::Hive;
using tn::reg::ValueType;

// Accepts the short or full root name in any letter case. On false, *hive is left untouched.
bool hiveByName(const QString& name, Hive* hive) {
    const QString n = name.toUpper();
    if (n == QLatin1String("HKCU") || n == QLatin1String("HKEY_CURRENT_USER"))
        *hive = Hive::CurrentUser;
    else if (n == QLatin1String("HKLM") || n == QLatin1String("HKEY_LOCAL_MACHINE"))
        *hive = Hive::LocalMachine;
    else if (n == QLatin1String("HKU") || n == QLatin1String("HKEY_USERS"))
        *hive = Hive::Users;
    else if (n == QLatin1String("HKCR") || n == QLatin1String("HKEY_CLASSES_ROOT"))
        *hive = Hive::ClassesRoot;
    else
        return false;
    return true;
}

// A text in double quotes with its control characters escaped, so every value stays on one line.
QString quoted(const QString& text) {
    // Backslash and quote get a backslash, and characters below 0x20 become two hex digits, so a
    // tab shows as \x09.
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + u'"';
}

QString describe(const tn::reg::Value& v) {
    switch (v.type) {
    case ValueType::String:
        // The data is shown without cutting at NUL, so a stored trailing NUL appears as \x00.
        return QStringLiteral("REG_SZ ") + quoted(QString::fromUtf8(v.data));
    case ValueType::ExpandString:
        return QStringLiteral("REG_EXPAND_SZ ") + quoted(QString::fromUtf8(v.data));
    case ValueType::MultiString: {
        QString out = QStringLiteral("REG_MULTI_SZ");
        // Split at each NUL with empty parts dropped: "a\0b\0\0" shows as "a" "b", and an empty
        // string inside the list does not show.
        for (const QByteArray& part : v.data.split('\0'))
            if (!part.isEmpty())
                out += u' ' + quoted(QString::fromUtf8(part));
        return out;
    }
    case ValueType::Dword:
        // Exactly four bytes are read as a little-endian number; any other size is shown as its
        // byte count and hex bytes.
        if (v.data.size() == 4)
            return QStringLiteral("REG_DWORD %1").arg(qFromLittleEndian<quint32>(v.data.constData()));
        return QStringLiteral("REG_DWORD (%1 bytes) %2")
            .arg(v.data.size())
            .arg(QString::fromLatin1(v.data.toHex(' ')));
    case ValueType::Binary:
        return QStringLiteral("REG_BINARY ") + QString::fromLatin1(v.data.toHex(' '));
    default:
        // An unknown type shows its number and the data in hex.
        return QStringLiteral("type %1 ").arg(static_cast<int>(v.type)) +
               QString::fromLatin1(v.data.toHex(' '));
    }
}

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
}

} // namespace

int main(int argc, char** argv) {
    // Help is handled before QCoreApplication is created.
    if (tn::shared::PrintHelpIfAsked("tnreg", argc, argv))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Hive hive{};
    // Exit code 2 for a wrong call: no root, too many arguments or an unknown root name.
    if (args.size() < 2 || args.size() > 3 || !hiveByName(args[1], &hive)) {
        std::fprintf(stderr, "usage: tnreg HKCU|HKLM|HKU|HKCR [key path]\n");
        return 2;
    }
    // Without a key path the root of the hive is listed.
    const QString key = args.size() == 3 ? args[2] : QString();
    QStringList subKeys, values;
    // The subkey listing decides whether the key can be read: a missing key and an unreadable hive
    // get different messages, both with exit code 1.
    const tn::reg::Status s = tn::reg::subKeys(hive, key, &subKeys);
    if (s != tn::reg::Status::Ok) {
        if (s == tn::reg::Status::NotFound)
            std::fprintf(stderr, "tnreg: no such key\n");
        else
            std::fprintf(stderr, "tnreg: the hive cannot be read: %s\n", qPrintable(tn::reg::lastError()));
        return 1;
    }
    // The status is not checked here; a name whose value cannot be read is skipped below.
    tn::reg::valueNames(hive, key, &values);
    for (const QString& k : subKeys)
        print(k + u'\\');
    for (const QString& name : values) {
        tn::reg::Value v;
        if (tn::reg::readValue(hive, key, name, &v) == tn::reg::Status::Ok)
            print((name.isEmpty() ? QStringLiteral("(Default)") : name) + u' ' + describe(v));
    }
    return 0;
}

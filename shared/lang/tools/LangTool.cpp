// tnlangc: makes a language file from a language source text, or shows the text of a language file.
//
//   tnlangc SOURCE TARGET.lng   source: UTF-8, any line ends; written with CR LF and no final line break
//   tnlangc --decode FILE.lng   prints the language text
#include "platform/files/Files.h"
#include "shared/lang/LangFile.h"
#include "platform/vbrt/OleDate.h"

#include <QFile>
#include <QSet>
#include <cstdio>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "tnlangc: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--decode") {
        const QString text = tn::lang::DecodeLangFile(QString::fromLocal8Bit(argv[2]));
        if (text.isEmpty())
            return fail(QStringLiteral("%1 is no language file").arg(QString::fromLocal8Bit(argv[2])));
        std::fwrite(text.toUtf8().constData(), 1, size_t(text.toUtf8().size()), stdout);
        return 0;
    }
    if (argc != 3)
        return fail(QStringLiteral("usage: tnlangc SOURCE TARGET.lng | tnlangc --decode FILE.lng"));
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);

    QFile f(source);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(source));
    QString text = QString::fromUtf8(f.readAll());
    // Sources live in version control with plain line feeds; language texts separate lines by CR LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    while (text.endsWith(u'\n'))
        text.chop(1);
    text.replace(u'\n', QLatin1String("\r\n"));

    const tn::lang::LangText parsed = tn::lang::parseLangText(text);
    if (!parsed.valid)
        return fail(QStringLiteral("%1: the first line must begin with \"TNLF V\"").arg(source));
    bool numeric = false;
    parsed.lcidField.toInt(&numeric);
    if (!numeric || parsed.nameField.isEmpty())
        return fail(QStringLiteral("%1: the first line needs an LCID and a language name").arg(source));
    QSet<QString> keys;
    for (const auto& e : parsed.entries) {
        if (e.key.trimmed() != e.key || e.key.isEmpty())
            return fail(QStringLiteral("%1: key \"%2\" has spaces around it").arg(source, e.key));
        if (keys.contains(e.key.toCaseFolded()))
            return fail(QStringLiteral("%1: key %2 is given twice").arg(source, e.key));
        keys.insert(e.key.toCaseFolded());
    }
    if (text.size() < tn::lang::kMinSourceChars)
        return fail(QStringLiteral("%1: a language text needs at least %2 characters")
                        .arg(source)
                        .arg(tn::lang::kMinSourceChars));

    bool ok = false;
    const QByteArray bytes = tn::lang::encodeLangText(
        text, int32_t(text.toUtf8().size()), tn::vb::toOleDate(tn::files::modifiedTime(source)), &ok);
    QString error;
    if (!ok)
        return fail(QStringLiteral("%1 does not compress").arg(source));
    if (!tn::files::replaceFile(target, bytes, &error))
        return fail(QStringLiteral("cannot write %1: %2").arg(target, error));
    if (tn::lang::DecodeLangFile(target) != text)
        return fail(QStringLiteral("%1 does not read back").arg(target));
    return 0;
}

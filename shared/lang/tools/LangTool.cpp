// tnlangc: makes a language file from a language source text, or shows the text of a language file.
//
//   tnlangc SOURCE TARGET.lng   source: UTF-8, any line ends; written with CR LF and no final line break
//   tnlangc --decode FILE.lng   prints the language text
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "shared/lang/LangFile.h"
#include "platform/vbrt/OleDate.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Returns exit status 1, so callers can write return fail(...).
int fail(const QString& message) {
    std::fprintf(stderr, "tnlangc: %s\n", qPrintable(message));
    return 1;
}

// The whole file, or the reason it cannot be had: missing, not permitted, not a file, too large, unreadable.
bool readInput(const QString& path, qint64 maxSize, QByteArray* bytes, QString* error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or device; the S_ISREG check below then
    // turns such files away.
    const tn::files::FileDescriptor fd = tn::files::openFile(path, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        // errno is saved at once, before the calls that build the message can change it.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            *error = QStringLiteral("%1: no such file").arg(path);
        else if (err == EACCES || err == EPERM)
            *error = QStringLiteral("%1: permission denied").arg(path);
        else
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(::strerror(err)));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1: not a file").arg(path);
        return false;
    }
    if (st.st_size > maxSize) {
        *error = QStringLiteral("%1: too large (more than %2 bytes)").arg(path).arg(maxSize);
        return false;
    }
    // One byte more than fstat reports: if readFull fills it, the file grew after fstat. For a
    // 100-byte file the buffer is 101 bytes, and a 101-byte read fails with "grew while being
    // read".
    bytes->resize(qsizetype(st.st_size) + 1);
    const ssize_t n = tn::files::readFull(fd.get(), bytes->data(), size_t(bytes->size()));
    if (n < 0 || n > st.st_size) {
        *error = QStringLiteral("%1: %2").arg(
            path, n < 0 ? QString::fromLocal8Bit(::strerror(errno)) : QStringLiteral("grew while being read"));
        return false;
    }
    // A shorter read than the stat size is accepted and the buffer cut to what was read.
    bytes->truncate(qsizetype(n));
    return true;
}

// Reads at most kMaxFileSize bytes, has checkLangBytes check and decode them, reports each fault
// kind in its own words, and writes the text to stdout as UTF-8 with no line break added.
int decode(const QString& path) {
    QByteArray bytes;
    QString error;
    if (!readInput(path, tn::lang::kMaxFileSize, &bytes, &error))
        return fail(error);
    QString text;
    switch (tn::lang::checkLangBytes(bytes, &text)) {
    case tn::lang::LangFileFault::None:
        break;
    case tn::lang::LangFileFault::Header:
        return fail(QStringLiteral("%1: damaged: no language file header, or its length is wrong").arg(path));
    case tn::lang::LangFileFault::Payload:
        return fail(QStringLiteral("%1: damaged: the compressed text cannot be read").arg(path));
    case tn::lang::LangFileFault::TrailingData:
        return fail(QStringLiteral("%1: damaged: data follows the compressed text").arg(path));
    }
    const QByteArray out = text.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tnlangc", argc, argv))
        return 0;
    // --decode needs exactly one file; any other use needs exactly a source and a target.
    if (argc == 3 && QByteArray(argv[1]) == "--decode")
        return decode(QString::fromLocal8Bit(argv[2]));
    if (argc != 3)
        return fail(QStringLiteral("usage: tnlangc SOURCE TARGET.lng | tnlangc --decode FILE.lng"));
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);

    QByteArray sourceBytes;
    QString readError;
    if (!readInput(source, tn::lang::kMaxTextSize, &sourceBytes, &readError))
        return fail(readError);
    QString text = QString::fromUtf8(sourceBytes);
    // Sources live in version control with plain line feeds; language texts separate lines by CR LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Final line breaks are dropped, so "a\r\nb\n\n" becomes "a\nb" and then "a\r\nb".
    while (text.endsWith(u'\n'))
        text.chop(1);
    text.replace(u'\n', QLatin1String("\r\n"));

    const tn::lang::LangText parsed = tn::lang::parseLangText(text);
    if (!parsed.valid)
        return fail(QStringLiteral("%1: the first line must begin with \"TNLF V\"").arg(source));
    bool numeric = false;
    // The LCID field must parse as an integer and the language name must not be empty.
    parsed.lcidField.toInt(&numeric);
    if (!numeric || parsed.nameField.isEmpty())
        return fail(QStringLiteral("%1: the first line needs an LCID and a language name").arg(source));
    QSet<QString> keys;
    for (const auto& e : parsed.entries) {
        // A key with leading or trailing white space, or an empty key, stops the build.
        if (e.key.trimmed() != e.key || e.key.isEmpty())
            return fail(QStringLiteral("%1: key \"%2\" has spaces around it").arg(source, e.key));
        // Keys are compared case-folded, so "Caption" and "CAPTION" count as the same key given
        // twice.
        if (keys.contains(e.key.toCaseFolded()))
            return fail(QStringLiteral("%1: key %2 is given twice").arg(source, e.key));
        keys.insert(e.key.toCaseFolded());
    }
    // The length is counted in UTF-16 characters after the CR LF conversion.
    if (text.size() < tn::lang::kMinSourceChars)
        return fail(QStringLiteral("%1: a language text needs at least %2 characters")
                        .arg(source)
                        .arg(tn::lang::kMinSourceChars));

    bool ok = false;
    // The encoder gets the text, its UTF-8 length in bytes and the source's modification time as
    // an OLE date; ok reports whether compression worked.
    const QByteArray bytes = tn::lang::encodeLangText(
        text, int32_t(text.toUtf8().size()), tn::vb::toOleDate(tn::files::modifiedTime(source)), &ok);
    QString error;
    if (!ok)
        return fail(QStringLiteral("%1 does not compress").arg(source));
    if (!tn::files::replaceFile(target, bytes, &error))
        return fail(QStringLiteral("cannot write %1: %2").arg(target, error));
    // Decodes the written target and compares it with the text, so a file that does not give the
    // same text back ends with status 1.
    if (tn::lang::DecodeLangFile(target) != text)
        return fail(QStringLiteral("%1 does not read back").arg(target));
    return 0;
}

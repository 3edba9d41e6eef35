#include "servercfg/PasswordTool.h"

#include "medialib/library/LibraryConnection.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"

#include <QFile>
#include <QFileInfo>

namespace tn::servercfg {

namespace {

// One line of the stream without its line end; nothing at its end or beyond the longest password.
std::optional<QString> readLine(std::FILE* in) {
    QByteArray line;
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) {
        line += char(c);
        if (line.size() > UserDialog::kMaxPassword * 4)
            return std::nullopt;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty() && std::feof(in))
        return std::nullopt;
    return QString::fromUtf8(line);
}

} // namespace

bool IsPasswordSwitch(const char* word) {
    const QByteArray w = QByteArray(word).toLower();
    return w == "/haspassword" || w == "/setpassword";
}

std::optional<int> RunPasswordSwitch(const QStringList& arguments, std::FILE* in, std::FILE* err) {
    qsizetype at = 0;
    while (at < arguments.size() && !IsPasswordSwitch(arguments[at].toLocal8Bit().constData()))
        ++at;
    if (at == arguments.size())
        return std::nullopt;
    const bool set = arguments[at].compare(u"/setpassword", Qt::CaseInsensitive) == 0;
    const QString login = arguments.value(at + 1).trimmed().toLower();
    if (login.isEmpty()) {
        std::fprintf(err, "tnsrvcfg: %s needs a login name\n", qPrintable(arguments[at]));
        return 2;
    }
    // A missing library starts from the blank template, as the window does.
    const QString library = medialib::libraryDatabasePath();
    if (!QFileInfo::exists(library) && QFileInfo::exists(medialib::libraryTemplatePath()))
        QFile::copy(medialib::libraryTemplatePath(), library);
    auto& connection = medialib::LibraryConnection::current();
    if (!connection.open(library)) {
        std::fprintf(err, "tnsrvcfg: the library %s cannot be opened\n", qPrintable(library));
        return 2;
    }
    UserStore users(connection.database());
    if (!set)
        return users.hasUsablePassword(login) ? 0 : 1;
    const std::optional<QString> password = readLine(in);
    if (!password) {
        std::fprintf(err, "tnsrvcfg: no password on standard input\n");
        return 2;
    }
    if (password->size() < UserDialog::kMinLength || password->size() > UserDialog::kMaxPassword) {
        std::fprintf(err, "tnsrvcfg: a password has %d to %d characters\n", UserDialog::kMinLength,
                     UserDialog::kMaxPassword);
        return 2;
    }
    if (!users.setPassword(login, *password)) {
        std::fprintf(err, "tnsrvcfg: the password could not be stored: %s\n", qPrintable(users.lastError()));
        return 2;
    }
    return 0;
}

} // namespace tn::servercfg

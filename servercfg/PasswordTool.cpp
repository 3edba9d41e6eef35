#include "servercfg/PasswordTool.h"

#include "medialib/library/LibraryConnection.h"
#include "platform/places/Places.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"

#include <QStringDecoder>

#include <cstdlib>

namespace tn::servercfg {

namespace {

// Longer than any password of UserDialog::kMaxPassword characters can be in UTF-8.
constexpr qsizetype kMaxPasswordBytes = UserDialog::kMaxPassword * 4;

enum class Line { Read, None, TooLong, NotUtf8 };

// One line of the stream without its line end. A password is text: bytes that are not UTF-8 are refused, never
// replaced (different passwords would become one).
Line readLine(std::FILE* in, QString* text) {
    QByteArray line;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        line += char(c);
        if (line.size() > kMaxPasswordBytes + 1) // room for a "\r" of the longest
            return Line::TooLong;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty() && c == EOF)
        return Line::None;
    if (line.size() > kMaxPasswordBytes)
        return Line::TooLong;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = utf8(line);
    return utf8.hasError() ? Line::NotUtf8 : Line::Read;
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
    // As given: the server finds an existing login by it as it finds a typed one, and a new one is made only
    // when the users dialog would make it.
    const QString login = arguments.value(at + 1);
    if (login.trimmed().isEmpty()) {
        std::fprintf(err, "tnsrvcfg: %s needs a login name\n", qPrintable(arguments[at]));
        return 2;
    }
    // A refused folder is an error, not a login without a password: the status the help gives for errors.
    if (!set)
        tn::places::setRefusalNotice([](const QString&) { std::_Exit(2); });
    // A missing library starts from the blank template, as the window does.
    const QString library = medialib::libraryDatabasePath();
    medialib::makeLibraryDatabase(library);
    auto& connection = medialib::LibraryConnection::current();
    if (!connection.open(library)) {
        std::fprintf(err, "tnsrvcfg: the library %s cannot be opened\n", qPrintable(library));
        return 2;
    }
    UserStore users(connection.database());
    if (!set) {
        const bool usable = users.hasUsablePassword(login);
        // A library whose logins cannot be read is an error, not a login without a password.
        if (!users.lastError().isEmpty()) {
            std::fprintf(err, "tnsrvcfg: the logins cannot be read: %s\n", qPrintable(users.lastError()));
            return 2;
        }
        return usable ? 0 : 1;
    }
    QString password;
    const Line line = readLine(in, &password);
    if (line == Line::None) {
        std::fprintf(err, "tnsrvcfg: no password on standard input\n");
        return 2;
    }
    if (line == Line::NotUtf8) {
        std::fprintf(err, "tnsrvcfg: the password on standard input is not UTF-8 text\n");
        return 2;
    }
    if (line == Line::TooLong || password.size() < UserDialog::kMinLength ||
        password.size() > UserDialog::kMaxPassword) {
        std::fprintf(err, "tnsrvcfg: a password has %d to %d characters\n", UserDialog::kMinLength,
                     UserDialog::kMaxPassword);
        return 2;
    }
    // A login is made only by the users dialog's rule, on the text as given; one that exists keeps its name.
    if (!users.exists(login) && UserDialog::loginRefusal(login) != 0) {
        std::fprintf(err, "tnsrvcfg: a new login has %d to %d characters, each a to z (lower case) or 0 to 9\n",
                     UserDialog::kMinLength, UserDialog::kMaxLogin);
        return 2;
    }
    if (!users.setPassword(login, password)) {
        std::fprintf(err, "tnsrvcfg: the password could not be stored: %s\n", qPrintable(users.lastError()));
        return 2;
    }
    return 0;
}

} // namespace tn::servercfg

#include "servercfg/PasswordTool.h"

#include "medialib/library/LibraryConnection.h"
#include "platform/places/Places.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"

#include "shared/lang/MUI.h"
#include "shared/password/Password.h"
#include "shared/registry/RegistryModule.h"

#include <QStringDecoder>

#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace tn::servercfg {

namespace {

// Longer than any password the rule lets through can be in UTF-8.
constexpr qsizetype kMaxPasswordBytes = tn::password::kMaxPasswordLength * 4;

enum class Line { Read, None, TooLong, NotUtf8 };

// One line of the stream without its line end. A password is text: bytes that are not UTF-8 are refused, never
// replaced (different passwords would become one).
Line readLine(std::FILE* in, QString* text) {
    QByteArray line;
    int c;
    bool tooLong = false;
    // Read to the line's end whatever its length, so what follows on a terminal is not taken as a command.
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        if (line.size() <= kMaxPasswordBytes + 1) // room for a "\r" of the longest
            line += char(c);
        else
            tooLong = true;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty() && c == EOF)
        return Line::None;
    if (tooLong || line.size() > kMaxPasswordBytes)
        return Line::TooLong;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = utf8(line);
    return utf8.hasError() ? Line::NotUtf8 : Line::Read;
}

// The terminal's settings while echo is off, put back also when a signal ends the program meanwhile.
struct termios savedTerminal;
int terminalFd = -1;

void restoreTerminal() {
    if (terminalFd >= 0)
        ::tcsetattr(terminalFd, TCSANOW, &savedTerminal);
}

void restoreAndRaise(int signal) {
    restoreTerminal();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Reads a line from a terminal without showing it, after the prompt. Echo goes off before the prompt shows, so
// nothing typed after it is ever shown.
Line readHidden(std::FILE* in, std::FILE* err, const char* prompt, QString* text) {
    const int fd = ::fileno(in);
    struct termios quiet;
    const bool hidden = ::tcgetattr(fd, &savedTerminal) == 0;
    struct sigaction restore {}, before[4];
    const int signals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    if (hidden) {
        terminalFd = fd;
        restore.sa_handler = restoreAndRaise;
        for (int i = 0; i < 4; ++i)
            ::sigaction(signals[i], &restore, &before[i]);
        quiet = savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt, err);
    std::fflush(err);
    const Line line = readLine(in, text);
    if (hidden) {
        restoreTerminal();
        terminalFd = -1;
        for (int i = 0; i < 4; ++i)
            ::sigaction(signals[i], &before[i], nullptr);
    }
    std::fputc('\n', err); // the line end the user typed was not shown
    return line;
}

// A text of the user's language, as the window would show it; the English form when no language file loads.
QString languageText(int number, const QVariantList& params, const QString& english) {
    tn::lang::clsMUI lang;
    lang.setProjectID(QStringLiteral("TNSRVCFG"));
    lang.setLangFolder(tn::places::resourceDir() + QStringLiteral("/Lang/"));
    bool numeric = false;
    const QString stored = tn::shared::GetRegValue(
        tn::shared::HKEY_CURRENT_USER, QStringLiteral("Software\\Ovadel\\Tunaro\\Misc"), QStringLiteral("LCID"));
    const int lcid = stored.trimmed().toInt(&numeric);
    lang.setLCID(numeric ? lcid : 0);
    const QString text = lang.LCID() > 0 ? lang.Text(number, params) : QString();
    return text.isEmpty() ? english : text;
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
    // A login is made only by the users dialog's rule, on the text as given; one that exists keeps its name.
    // Told before a password is asked for.
    if (!users.exists(login) && UserDialog::loginRefusal(login) != 0) {
        std::fprintf(err, "tnsrvcfg: a new login has %d to %d characters, each a to z (lower case) or 0 to 9\n",
                     UserDialog::kMinLength, UserDialog::kMaxLogin);
        return 2;
    }
    QString password;
    // On a terminal the password is asked for and not shown, and asked again, as the users dialog does.
    const bool terminal = ::isatty(::fileno(in));
    const QByteArray prompt = QStringLiteral("Password for %1: ").arg(login).toLocal8Bit();
    const Line line = terminal ? readHidden(in, err, prompt.constData(), &password) : readLine(in, &password);
    if (line == Line::None) {
        std::fprintf(err, "tnsrvcfg: no password on standard input\n");
        return 2;
    }
    if (line == Line::NotUtf8) {
        std::fprintf(err, "tnsrvcfg: the password on standard input is not UTF-8 text\n");
        return 2;
    }
    // The one password rule, told as the users dialog tells it.
    QVariantList params;
    int refusal = line == Line::TooLong ? 246 : UserDialog::passwordRefusal(password, &params);
    if (line == Line::TooLong)
        params = {tn::password::kMaxPasswordLength};
    if (refusal == 0 && terminal) {
        QString again;
        if (readHidden(in, err, "Password (confirm): ", &again) != Line::Read || again != password)
            refusal = 217;
    }
    if (refusal != 0) {
        const QString english = QStringLiteral("a password has %1 to %2 characters")
                                    .arg(tn::password::kMinPasswordLength)
                                    .arg(tn::password::kMaxPasswordLength);
        std::fprintf(err, "tnsrvcfg: %s\n",
                     qPrintable(languageText(refusal, params,
                                             refusal == 217 ? QStringLiteral("the passwords differ") : english)));
        return 2;
    }
    if (!users.setPassword(login, password)) {
        std::fprintf(err, "tnsrvcfg: the password could not be stored: %s\n", qPrintable(users.lastError()));
        return 2;
    }
    return 0;
}

} // namespace tn::servercfg

#include "indexer/protocol/ControlProtocol.h"

#include "platform/places/Places.h"
#include "platform/registry/Registry.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tn::indexer {

namespace {

QString setting(const char* path, const char* defaultValue) {
    return shared::ReadAppSetting(QString::fromLatin1(path), QString::fromLatin1(defaultValue), true);
}

// A word is kWordLength characters of `digits`; anything else stored (a built-in word of an earlier
// version, a hand-made one) is no secret.
bool isWord(const QByteArray& text, const char* digits) {
    if (text.size() != kWordLength)
        return false;
    for (const char c : text)
        if (!std::strchr(digits, c) || c == 0)
            return false;
    return true;
}

QString word(const char* settingPath, const char* digits) {
    const QString path = QString::fromLatin1(settingPath);
    const qsizetype cut = path.lastIndexOf(u'\\');
    const QString key = QStringLiteral("Software\\Ovadel\\Tunaro\\") + path.left(cut);
    const QString name = path.mid(cut + 1);
    reg::Value stored;
    if (reg::readValue(reg::Hive::CurrentUser, key, name, &stored) == reg::Status::Ok && isWord(stored.data, digits))
        return QString::fromLatin1(stored.data);
    QByteArray fresh(kWordLength, '0');
    QRandomGenerator* random = QRandomGenerator::system(); // the system's cryptographic source
    const int base = int(std::strlen(digits));
    for (char& c : fresh)
        c = digits[random->bounded(base)];
    // Kept by whichever program got there first, so every program agrees.
    reg::keepOrWriteValue(
        reg::Hive::CurrentUser, key, name, [digits](const reg::Value& v) { return isWord(v.data, digits); },
        reg::Value::string(QString::fromLatin1(fresh)), &stored);
    return isWord(stored.data, digits) ? QString::fromLatin1(stored.data) : QString::fromLatin1(fresh);
}

} // namespace

QString requestWord() {
    return word(kRequestWordSetting, "0123456789abcdef");
}

QString answerWord() {
    return word(kAnswerWordSetting, "0123456789ABCDEF");
}

QString engineLockPath() {
    return places::dataDir();
}

int takeEngineLock(bool* busy, QString* error) {
    *busy = false;
    const int fd = ::open(QFile::encodeName(engineLockPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // A client's check (engineLockHeld) holds a shared lock for an instant: a few short retries tell that
    // apart from an engine, which holds its lock for good.
    int tries = 0;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if ((e == EWOULDBLOCK || e == EINTR) && ++tries < 25) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        ::close(fd);
        *busy = e == EWOULDBLOCK;
        *error = QString::fromLocal8Bit(std::strerror(e));
        return -1;
    }
    return fd;
}

bool engineLockHeld() {
    const int fd = ::open(QFile::encodeName(engineLockPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also releases a lock taken here
    return held;
}

QByteArray makeFrame(const QString& text) {
    QByteArray bytes = text.toLatin1();
    if (bytes.size() > kFrameSize)
        return {};
    bytes.append(kFrameSize - bytes.size(), '\0');
    return bytes;
}

bool FrameSplitter::next(QString& message) {
    if (buffer_.size() - offset_ < kFrameSize) {
        // Keep only the partial frame, so the buffer never grows past two frames' worth of reads.
        if (offset_ > 0) {
            buffer_.remove(0, offset_);
            offset_ = 0;
        }
        return false;
    }
    const char* frame = buffer_.constData() + offset_;
    const qsizetype length = qstrnlen(frame, kFrameSize);
    message = QString::fromLatin1(frame, length);
    offset_ += kFrameSize;
    return true;
}

quint16 portFromText(const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 0 && port <= 65535 ? quint16(port) : kDefaultPort;
}

quint16 configuredPort() {
    return portFromText(setting(kPortSetting, "7009"));
}

int publishedPort() {
    const QString text = setting(kRunningPortSetting, "").trimmed();
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port > 0 && port <= 65535 ? port : -1;
}

QString ValueAfterEq(const QString& text) {
    const qsizetype eq = text.indexOf(u'=');
    return eq < 0 ? QString() : text.mid(eq + 1);
}

} // namespace tn::indexer

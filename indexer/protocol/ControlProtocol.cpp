#include "indexer/protocol/ControlProtocol.h"

#include "shared/programhelpers/ProgramHelpers.h"

namespace tn::indexer {

namespace {

QString setting(const char* path, const char* defaultValue) {
    return shared::ReadAppSetting(QString::fromLatin1(path), QString::fromLatin1(defaultValue), true);
}

} // namespace

QString requestWord() {
    return setting(kRequestWordSetting, "tunaro-hail").toLower();
}

QString answerWord() {
    return setting(kAnswerWordSetting, "Tunaro-Here");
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

#include "platform/services/EventLog.h"

#include <QByteArray>
#include <QMutex>

#include <syslog.h>

namespace tn::services {

namespace {

QMutex logMutex;
// openlog keeps the pointer, so the identifier lives as long as the process.
QByteArray identifier;

} // namespace

void writeEvent(const QString& source, EventType type, const QString& text) {
    const int priority = type == EventType::Error     ? LOG_ERR
                         : type == EventType::Warning ? LOG_WARNING
                                                      : LOG_INFO;
    QMutexLocker lock(&logMutex);
    const QByteArray wanted = source.toUtf8();
    if (identifier != wanted || identifier.isEmpty()) {
        closelog();
        identifier = wanted;
        openlog(identifier.constData(), LOG_PID, LOG_USER);
    }
    syslog(priority, "%s", text.toUtf8().constData());
}

} // namespace tn::services

#include "server/ServerLog.h"

#include "platform/datetime/DateTime.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <ctime>

namespace tn::server {

namespace {

// "HH:mm:ss" of the local time, remade once a second.
QByteArray clockText() {
    static time_t last = 0;
    static char text[20] = "1899-12-30 00:00:00";
    const time_t now = time(nullptr);
    if (now != last) {
        tn::datetime::localDateTimeChars(qint64(now), text);
        last = now;
    }
    return QByteArray(text + 11, 8);
}

} // namespace

void clsLog::Add(const QString& text) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("||"));
    if (!pending_.isEmpty())
        pending_ += "\r\n";
    pending_ += '[' + clockText() + "] " + line.toUtf8();
}

void clsLog::Commit() {
    if (pending_.isEmpty())
        return;
    QByteArray text = std::move(pending_);
    pending_ = QByteArray();
    text += "\r\n";
    if (file_.isEmpty() || !QFileInfo::exists(folder_ + file_))
        file_ =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".LOG");
    QFile f(folder_ + file_);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(text);
}

void clsLog::Clear() {
    pending_ = QByteArray();
}

void clsLog::Reset(bool commitCurrentData) {
    if (commitCurrentData)
        Commit();
    Clear();
    file_.clear();
}

void clsLog::setOutputFolder(const QString& folder) {
    folder_ = folder;
    if (!folder_.endsWith(u'/'))
        folder_ += u'/';
}

QString escapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace tn::server

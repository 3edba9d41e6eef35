#pragma once
// The loopback CD-database server of the tests (cddb_server.py) with its script of replies; the setting the
// lookup window reads names it while it runs.
#include "desktop/cdrip/CddbForm.h"
#include "desktop/services/AppSettings.h"
#include "tests/support/TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <QVector>
#include <gtest/gtest.h>

namespace tn::test {

// The first rule whose prefix starts a command answers it; mode "normal", "stall", "huge", "status500",
// "endless" or "trickle" (see cddb_server.py).
struct Rule {
    QString prefix, reply, mode;
};

class CddbServer {
public:
    CddbServer(const TempHome& home, const QVector<Rule>& rules) : log_(home.file(QStringLiteral("cddb.log"))) {
        QJsonArray array;
        for (const Rule& r : rules)
            array.append(QJsonObject{{QStringLiteral("prefix"), r.prefix},
                                     {QStringLiteral("reply"), r.reply},
                                     {QStringLiteral("mode"), r.mode.isEmpty() ? QStringLiteral("normal") : r.mode}});
        const QString script = home.file(QStringLiteral("cddb.json"));
        writeFile(script, QJsonDocument(array).toJson());
        writeFile(log_, {});
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {sourceDir() + QStringLiteral("/desktop/cdrip/tests/cddb_server.py"), script, log_});
        EXPECT_TRUE(process_.waitForReadyRead(20000));
        const QByteArray port = process_.readLine().trimmed();
        desktop::WriteAppSetting(QLatin1String(desktop::kCddbServerSetting),
                                 QStringLiteral("127.0.0.1:") + QString::fromLatin1(port));
    }
    ~CddbServer() {
        process_.kill();
        process_.waitForFinished();
    }
    // One line per request: path, content type, body.
    QStringList requests() const {
        QStringList lines = QString::fromLatin1(readFile(log_)).split(u'\n', Qt::SkipEmptyParts);
        lines.removeAll(QStringLiteral("closed"));
        return lines;
    }
    // Whether an "endless" reply found its client gone.
    bool clientClosed() const { return readFile(log_).contains("closed\n"); }
    // The commands posted, decoded.
    QStringList commands() const {
        QStringList out;
        for (const QString& line : requests()) {
            const QString body = line.section(u' ', 2);
            const QString cmd = body.section(u'&', 0, 0).mid(4);
            out << QUrl::fromPercentEncoding(cmd.toLatin1());
        }
        return out;
    }

private:
    QString log_;
    QProcess process_;
};

} // namespace tn::test

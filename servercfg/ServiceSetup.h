#pragma once
// Keeps the server's service and its start-up entry in line with "start with the session" and the run mode:
//   not started with the session: no service, no entry;
//   started as the service:        the service installed, no entry;
//   started as a program:          no service, the entry set.
// The service is installed and removed by the server program itself ("/install", "/uninstall").
#include <QString>
#include <QStringList>

namespace tn::servercfg {

inline constexpr const char* kServerServiceName = "Tunaro Server";

struct ServiceStatus {
    bool installed = false;
    bool running = false;
};
ServiceStatus ServerServiceStatus();
// Starts the installed service; true when it runs afterwards.
bool StartServerService();

struct ServiceOutcome {
    bool serviceRemoved = false;
    bool failed = false;
    QString detail; // what failed, for the message
    bool settingsFailed = false; // a server setting could not be stored: nothing is shown as saved
};

class ServiceSetup {
public:
    // `waitMs` bounds each run of the server program; the start-up entry starts it with `startArguments`.
    explicit ServiceSetup(QString serverProgram, int waitMs = 60000, QStringList startArguments = {});

    // Whether the service and the entry already are as the two flags ask.
    bool inLine(bool autoStart, bool runAsService) const;
    ServiceOutcome apply(bool autoStart, bool runAsService) const;

private:
    bool runServer(const QString& sw, QString* detail) const;

    QString program_;
    int waitMs_;
    QStringList startArguments_;
};

} // namespace tn::servercfg

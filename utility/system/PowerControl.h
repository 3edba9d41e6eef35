#pragma once
// Ending the session and stopping or restarting the machine, through systemd-logind on the system bus. Tests
// put a recording stand-in in its place: no test may ever end a session or stop the machine.
#include <QString>

#include <memory>

namespace tn::utility {

class PowerControl {
public:
    virtual ~PowerControl() = default;
    // Each gives True when the request was accepted. logind has no forced form; `force` says whether the
    // caller asked for one.
    virtual bool logOff(bool force) = 0;
    virtual bool reboot(bool force) = 0;
    virtual bool powerOff(bool force) = 0;
};

// logind on the given D-Bus connection name ("" for the system bus).
std::unique_ptr<PowerControl> makeLogindPowerControl(const QString& connectionName = QString());

// The power control the system class uses: logind unless one was set.
PowerControl& powerControl();
// Replaces it for this process; nullptr restores logind.
void setPowerControl(std::shared_ptr<PowerControl> control);

} // namespace tn::utility

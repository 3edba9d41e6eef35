#pragma once
// Which visitor addresses count as local: the one rule for the pages' TnS.IsLocalIP and the listener's
// "local addresses only" check.
#include <QString>

namespace tn::netaddr {

// True for the loopback address 127.0.0.1 (or ::1) and for 192.168.0.0/16 and 172.16.0.0/12, also in the
// IPv4-mapped IPv6 form. Other loopback addresses, 10.0.0.0/8, host names and any text that is not a plain
// address (blanks, leading zeros, zones) are not local.
bool isLocalAddress(const QString& address);

// True for a loopback address (127.0.0.0/8, ::1, also IPv4-mapped): a visitor on this machine itself.
bool isThisMachine(const QString& address);

} // namespace tn::netaddr

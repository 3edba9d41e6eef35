#include "server/ControlPeer.h"

#include <QFile>
#include <QtGlobal>
#include <QList>

namespace tn::server {

int controlPort() {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("TUNARO_SERVER_CONTROL_PORT", &ok);
    return ok && port >= 1 && port <= 65535 ? port : 7008;
}

namespace {

QByteArray readTable(const char* path) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The tables are produced as they are read: readAll, not the (zero) size.
    return f.readAll();
}

// Each row: "sl local_address rem_address st tx:rx tr:when retrnsmt uid ..."; the address is the raw
// network-order value printed as hex words, the port a host-order number.
enum class Match { None, Own, Foreign };

Match scan(const QByteArray& table, bool v6, quint32 addr, quint16 port, uid_t uid) {
    Match result = Match::None;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 8)
            continue;
        const qsizetype colon = f[1].indexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        if (f[1].mid(colon + 1).toUInt(&ok, 16) != port || !ok)
            continue;
        const QByteArray local = f[1].left(colon);
        bool matches = false;
        if (!v6 && local.size() == 8) {
            const quint32 a = local.toUInt(&ok, 16);
            matches = ok && (a == addr || a == 0);
        } else if (v6 && local.size() == 32) {
            // Any address, or the IPv4 address in its mapped form.
            const QByteArray any(32, '0');
            const QByteArray mapped = QByteArray(16, '0') + "FFFF0000" + QByteArray::number(addr, 16).rightJustified(8, '0').toUpper();
            matches = local == any || local.toUpper() == mapped;
        }
        if (!matches)
            continue;
        const uint owner = f[7].toUInt(&ok);
        if (!ok || owner != uid)
            return Match::Foreign;
        result = Match::Own;
    }
    return result;
}

} // namespace

bool sentByUser(const sockaddr_in& from, uid_t uid, const QByteArray& udp4, const QByteArray& udp6) {
    const quint32 addr = from.sin_addr.s_addr;
    const quint16 port = ntohs(from.sin_port);
    const Match a = scan(udp4, false, addr, port, uid);
    const Match b = scan(udp6, true, addr, port, uid);
    if (a == Match::Foreign || b == Match::Foreign)
        return false;
    return a == Match::Own || b == Match::Own;
}

bool sentByUser(const sockaddr_in& from, uid_t uid) {
    return sentByUser(from, uid, readTable("/proc/net/udp"), readTable("/proc/net/udp6"));
}

} // namespace tn::server

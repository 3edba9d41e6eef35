// Datagrams on the control link of a real server: whatever arrives, the only answers are the commands' own
// (the command followed by ":" and its result), and the link goes on answering.
#include "server/HttpText.h"
#include "server/tests/FuzzServer.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

using namespace tn::server;

namespace {

fuzz::LoopbackServer& server() {
    static fuzz::LoopbackServer* running = [] {
        const QString home = fuzz::fuzzHome();
        fuzz::putFile(home + QStringLiteral("/root/a.txt"), "a");
        SaveServerSetting(QStringLiteral("LogServer"), QStringLiteral("0"));
        ServerOptions options;
        options.folders.mainPath = home + u'/';
        options.folders.scriptsPath = home + QStringLiteral("/root");
        options.folders.cachePath = home + QStringLiteral("/cache");
        options.folders.logsPath = home + QStringLiteral("/logs");
        return new fuzz::LoopbackServer(options, nullptr, true);
    }();
    return *running;
}

int client() {
    static const int s = fuzz::controlClient(server().controlPath());
    return s;
}

void send(const QByteArray& datagram) {
    ::send(client(), datagram.constData(), size_t(datagram.size()), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1400)
        return 0;
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    // The one command that ends the program would end the run itself.
    if (datagram == "[>quit]")
        return 0;
    const int s = client();
    send(datagram);
    // A probe behind it: the link answers in order, so every reply before the probe's is the datagram's own.
    send("[?version]");
    const QByteArray probeReply = "[?version]:" + VersionText().toLatin1();
    for (int replies = 0;; ++replies) {
        QByteArray reply;
        if (!fuzz::receiveDatagram(s, &reply))
            __builtin_trap(); // the link stopped answering
        if (reply == probeReply && (replies > 0 || datagram != "[?version]"))
            break;
        if (replies > 0 || !reply.startsWith(QByteArray(datagram + ':')))
            __builtin_trap(); // an answer the datagram did not ask for
    }
    return 0;
}

// The engine's command handling with the messages of sixteen clients in any order: identification (more
// clients than places), queries, commands and intervals, and the clients' send queues behind them.
#include "indexer/protocol/ControlServer.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

class Engine : public tn::indexer::ControlHandler {
public:
    QString versionText() const override { return QStringLiteral("1.2.3"); }
    int currentState() const override { return active_ ? 1 : 0; }
    int currentProgress() const override { return 7; }
    bool active() const override { return active_; }
    void startIndex(bool) override { active_ = true; }
    void cancelRun() override { active_ = false; }
    void terminate() override {}
    void setScanInterval(qint32) override {}

private:
    bool active_ = false;
};

const QString kRequest = QStringLiteral("0123456789abcdef0123456789abcdef");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "control_handle_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    {
        Engine engine;
        tn::indexer::ControlServer server(engine);
        server.setWords(kRequest, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
        std::vector<quint64> clients;
        for (int i = 0; i < 16; ++i)
            clients.push_back(server.attach(new QTcpSocket)); // never connected: nothing is sent
        // Records: a client byte, a length byte, the message's bytes; a message that begins with 0x01 stands
        // for the request word, which the input cannot guess.
        size_t at = 0;
        while (at + 2 <= size) {
            const quint64 client = clients[data[at] % clients.size()];
            const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
            const char* bytes = reinterpret_cast<const char*>(data + at + 2);
            at += 2 + length;
            const QString message = length > 0 && bytes[0] == 1
                                        ? kRequest
                                        : QString::fromLatin1(bytes, qstrnlen(bytes, length));
            server.handle(client, message);
            if (server.identifiedCount() > tn::indexer::kMaxClients ||
                server.connectedCount() > tn::indexer::kMaxClients + tn::indexer::ControlServer::kMaxUnidentified)
                __builtin_trap();
            // The interval rule on any text: a whole number within half of what was written.
            if (const std::optional<qint32> seconds = tn::indexer::parseInterval(message)) {
                bool ok = false;
                const double written = message.trimmed().toDouble(&ok);
                if (!ok || written - double(*seconds) > 0.5 || double(*seconds) - written > 0.5)
                    __builtin_trap();
            }
        }
    }
    // The sockets of dropped clients go with the next event-loop turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

// Messages of the engine's link as the desktop's client reads them, one per line of the input.
#include "desktop/engine/IndexEngineForm.h"

#include <cstddef>
#include <cstdint>

// Each line of the input is handed to the client as one message, and every event it raises is
// counted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tn::desktop::IndexEngineForm client;
    // All three kinds of events are switched on, so each message the client can parse raises its
    // event.
    client.StateEventsEnabled = client.ProgressEventsEnabled = client.CompletedEventsEnabled = true;
    int events = 0;
    QObject::connect(&client, &tn::desktop::IndexEngineForm::IndexProgressChanged, [&](qint16) { ++events; });
    QObject::connect(&client, &tn::desktop::IndexEngineForm::IndexStateChanged,
                     [&](qint16, const QString&) { ++events; });
    QObject::connect(&client, &tn::desktop::IndexEngineForm::IndexCompleted,
                     [&](qint32, qint32, qint32, qint32) { ++events; });
    // Empty input still gives one empty line, and a trailing newline adds an empty last line.
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    for (const QByteArray& line : lines)
        client.handleMessage(QString::fromLatin1(line));
    // A line may raise at most one event: 3 lines with 4 events returns 1.
    return events <= lines.size() ? 0 : 1;
}

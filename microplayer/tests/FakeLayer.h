#pragma once
// A playback layer that records every command and answers from a table, for the engine's and the widget's
// tests; it stands in for the interpreter while it lives.
#include "platform/playback/CommandLayer.h"

#include <QMap>
#include <QPair>
#include <QStringList>

namespace tn::test {

struct FakeLayer : playback::CommandLayer {
    FakeLayer();
    ~FakeLayer() override;

    // Exact command text -> error code and reply; other commands succeed with no reply.
    QMap<QString, QPair<int, QString>> answers;
    QStringList sent;
    uint32_t levels = 0xFFFFFFFFu;
    bool volumeReadable = true;
    QList<uint32_t> volumeWrites;

    void answer(const QString& command, const QString& reply, int code = 0) { answers[command] = {code, reply}; }
    int count(const QString& command) const { return int(sent.count(command)); }

    int sendString(const QString& command, QString* reply) override;
    QString errorString(int code) override;
    bool setVolume(uint32_t v) override;
    bool getVolume(uint32_t* v) override;
};

} // namespace tn::test

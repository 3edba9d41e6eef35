/*
 * Registers itself as the player's command layer for as long as it lives, logs each command in
 * order, and answers by exact text from the table; a command not in the table gets code 0 and an
 * empty reply. It also keeps the last volume written, every write in order, and a switch that
 * makes volume reads report failure.
 */
#include "microplayer/tests/FakeLayer.h"

#include "microplayer/MpMod.h"

namespace tn::test {

FakeLayer::FakeLayer() {
    microplayer::SetCommandLayer(this);
}
FakeLayer::~FakeLayer() {
    microplayer::SetCommandLayer(nullptr);
}

int FakeLayer::sendString(const QString& command, QString* reply) {
    sent << command;
    const auto it = answers.constFind(command);
    if (reply)
        *reply = it == answers.constEnd() ? QString() : it->second;
    // The reply and the code come from the same lookup, so a command in the table with a code but
    // no reply text returns that code and an empty string.
    return it == answers.constEnd() ? 0 : it->first;
}

QString FakeLayer::errorString(int code) {
    return code ? QStringLiteral("error %1").arg(code) : QString();
}

bool FakeLayer::setVolume(uint32_t v) {
    levels = v;
    volumeWrites << v;
    return true;
}

bool FakeLayer::getVolume(uint32_t* v) {
    *v = levels;
    return volumeReadable;
}

} // namespace tn::test

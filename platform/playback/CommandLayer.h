#pragma once
// What the player engine needs of the playback layer: command strings with their replies and error texts,
// and the program's output volume. The interpreter is the real one; tests put a recording one in its place.
#include <QString>
#include <cstdint>

namespace tn::playback {

class CommandLayer {
public:
    virtual ~CommandLayer() = default;
    // Runs one command string; 0 when it succeeded, else an error code. `reply` (may be null) gets the
    // command's answer, empty when it has none.
    virtual int sendString(const QString& command, QString* reply) = 0;
    // The text of an error code; empty for 0.
    virtual QString errorString(int code) = 0;
    // This program's output volume, left level in the low 16 bits and right in the high 16 bits.
    virtual bool setVolume(uint32_t levels) = 0;
    virtual bool getVolume(uint32_t* levels) = 0;
};

} // namespace tn::playback

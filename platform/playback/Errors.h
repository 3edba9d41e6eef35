#pragma once
// The error codes of the command interpreter and their texts (what the player shows as its last error).
#include <QString>

namespace tn::playback {

enum ErrorCode : int {
    NoError = 0,
    UnknownCommand = 261,
    MissingDevice,
    DeviceNotOpen,
    AliasInUse,
    FileNotFound,
    NotPlayable,
    NoDisc,
    BadTimeFormat,
    OutOfRange,
    BadTrack,
    MissingParameter,
    BadParameter,
    UnknownItem,
    NoOutput,
    UnclosedQuote,
};

// An empty text for NoError; a generic text for a code it does not know.
QString errorText(int code);

} // namespace tn::playback

/*
 * Maps each error code of the interpreter to the sentence shown to the user.
 */
#include "platform/playback/Errors.h"

namespace tn::playback {

QString errorText(int code) {
    switch (code) {
    case NoError:
        // An empty text, so the last-error text is blank after a success.
        return {};
    case UnknownCommand:
        return QStringLiteral("The command is not known to the player.");
    case MissingDevice:
        return QStringLiteral("The command names no device.");
    case DeviceNotOpen:
        return QStringLiteral("The device is not open, or its name is not known.");
    case AliasInUse:
        return QStringLiteral("The alias is already used by an open device.");
    case FileNotFound:
        return QStringLiteral("The file cannot be found or opened.");
    case NotPlayable:
        return QStringLiteral("The file holds no sound that can be played.");
    case NoDisc:
        return QStringLiteral("The drive holds no readable audio disc.");
    case BadTimeFormat:
        return QStringLiteral("The time format is not valid for this device.");
    case OutOfRange:
        return QStringLiteral("The position lies outside the medium.");
    case BadTrack:
        return QStringLiteral("The track number is not valid.");
    case MissingParameter:
        return QStringLiteral("The command lacks a value it needs.");
    case BadParameter:
        return QStringLiteral("A value of the command is not valid.");
    case UnknownItem:
        return QStringLiteral("The device does not know this item.");
    case NoOutput:
        return QStringLiteral("No audio output can play the sound.");
    case UnclosedQuote:
        return QStringLiteral("A quoted name of the command is not closed.");
    // Any other code gets a generic text carrying the number, so 300 gives "Unknown player error
    // 300."
    default:
        return QStringLiteral("Unknown player error %1.").arg(code);
    }
}

} // namespace tn::playback

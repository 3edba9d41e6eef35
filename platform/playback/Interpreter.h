#pragma once
// The command-string interpreter: opens files and audio CDs under aliases, plays ranges of them, stops,
// closes, sets the time format and answers status questions, as the player sends them:
//   open "<file>" alias <a> [shareable] [wait]        open "<drive or cue>" type cdaudio alias <a> ...
//   play <a> [from <p>] [to <p>] [notify] [wait]       stop <a>       close <a>|all
//   set <a> time format milliseconds|ms|msf|tmsf      capability <a> device type
//   status <a> mode|length|position|current track|media present|number of tracks|time format|ready
//   status <a> length|position|type track <n>
// Names with blanks are quoted ("..."; a quote inside is doubled). Keywords and aliases ignore letter case.
// Positions are milliseconds, "mm:ss:ff" (msf; CD frames of 1/75 s) or "tt:mm:ss:ff" (tmsf; a plain
// number is a track). On a CD they count from the disc's first sector; "to" past the last track is the end
// of the disc's audio.
#include "platform/playback/AudioOutput.h"
#include "platform/playback/CommandLayer.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>

namespace tn::playback {

class Interpreter : public CommandLayer {
public:
    explicit Interpreter(OutputFactory outputs = defaultOutputs());
    ~Interpreter() override;

    int sendString(const QString& command, QString* reply) override;
    QString errorString(int code) override;
    bool setVolume(uint32_t levels) override;
    bool getVolume(uint32_t* levels) override;

    // Why the playing of an alias ended early (a medium that could not be read on); empty otherwise.
    QString playFailure(const QString& alias) const;

private:
    struct Device;
    int run(const QStringList& words, QString* reply);

    OutputFactory outputs_;
    mutable std::recursive_mutex m_;
    std::map<QString, std::unique_ptr<Device>> devices_; // by lower-cased alias
};

} // namespace tn::playback

/*
 * Runs text commands against a table of open devices keyed by lowercase alias, guarded by m_.
 * sendString splits a command into words, drops the wait and notify words, and passes the rest to
 * run. run dispatches on the first word and looks the device up by the second. Each device wraps a
 * Playback over a file or CD source and keeps its own time format, which converts positions in
 * commands and replies to and from sample frames. Failures come back as codes from Errors.h, and a
 * reply is passed on only when the command succeeded.
 */
#include "platform/playback/Interpreter.h"

#include "platform/cdio/Toc.h"
#include "platform/playback/Errors.h"
#include "platform/playback/Playback.h"

#include <QFileInfo>
#include <QStringList>

#include <optional>

namespace tn::playback {

namespace {

// Msf and Tmsf are only ever set on a CD device, so the code for them may use the disc.
enum class TimeFormat { Milliseconds, Msf, Tmsf };
constexpr int64_t kFramesPerSector = 588;

// Splits a command into words; a quoted word keeps its blanks, a doubled quote inside it is one quote.
bool splitCommand(const QString& command, QStringList* words) {
    // Example: open "my ""big"" song.mp3" alias a gives open, my "big" song.mp3, alias, a. A quote
    // opens a quoted word only at the start of a word; in the middle of one it is an ordinary
    // character. Text right after a closing quote joins the same word, and "" alone is an empty
    // word. Returns false only for a quote left open.
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c == QLatin1Char('"') && !inWord) {
            inWord = true;
            for (++i;; ++i) {
                if (i >= command.size())
                    return false;
                if (command[i] == QLatin1Char('"')) {
                    if (i + 1 < command.size() && command[i + 1] == QLatin1Char('"')) {
                        word += QLatin1Char('"');
                        ++i;
                        continue;
                    }
                    break;
                }
                word += command[i];
            }
        } else if (c.isSpace()) {
            if (inWord)
                *words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        *words << word;
    return true;
}

bool same(const QString& word, const char* keyword) {
    return word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

// A number of a command; refused above 2^40 (35 years in milliseconds), so the sums on it cannot overflow.
std::optional<int64_t> wholeNumber(const QString& text) {
    // Rejects negative numbers and any text that is not a whole number, such as 1.5 or an empty
    // field.
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < 0 || v > (int64_t(1) << 40))
        return std::nullopt;
    return v;
}

QString twoDigits(int64_t v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// Sectors as minutes:seconds:frames at 75 sectors a second: 4567 sectors is 01:00:67.
QString msfText(int64_t sectors) {
    return twoDigits(sectors / (75 * 60)) + QLatin1Char(':') + twoDigits(sectors / 75 % 60) + QLatin1Char(':') +
           twoDigits(sectors % 75);
}

} // namespace

// One open device: its playback, the type it reports, and the time format its positions are read
// and written in. disc is set only on CD devices.
struct Interpreter::Device {
    bool cd = false;
    QString type; // the device type it reports
    TimeFormat format = TimeFormat::Milliseconds;
    std::unique_ptr<Playback> playback;
    CdSource* disc = nullptr; // the source as a disc, on a CD device

    Source& source() { return playback->source(); }
    int rate() { return source().rate(); }

    // Index in the table of contents of the track holding the sector; -1 before the first.
    int trackAt(int64_t sector) const {
        // Scans every entry and keeps the last whose start sector is at or before the sector.
        const auto& tracks = disc->toc().tracks;
        int found = -1;
        for (int i = 0; i < tracks.size(); ++i)
            if (tracks[i].lsn <= sector)
                found = i;
        return found;
    }
    int trackIndex(int64_t number) const {
        const auto& tracks = disc->toc().tracks;
        for (int i = 0; i < tracks.size(); ++i)
            if (tracks[i].number == number)
                return i;
        return -1;
    }
    // A track ends where the next one starts; the last ends at the lead-out.
    int64_t trackEnd(int index) const {
        const auto& toc = disc->toc();
        return index + 1 < toc.tracks.size() ? toc.tracks[index + 1].lsn : toc.leadoutLsn;
    }

    // A position text in the current format as a frame; error code on failure. `isEnd` allows a track
    // number past the last, which stands for the end of the disc's audio.
    int parsePosition(const QString& text, bool isEnd, int64_t* frame) {
        // Milliseconds become frames at the source rate: 1500 ms at 44100 Hz is 66150 frames.
        if (format == TimeFormat::Milliseconds) {
            const auto ms = wholeNumber(text);
            if (!ms)
                return BadParameter;
            *frame = *ms * rate() / 1000;
            return NoError;
        }
        const QStringList parts = text.split(QLatin1Char(':'));
        QVector<int64_t> v;
        for (const QString& p : parts) {
            const auto n = wholeNumber(p);
            if (!n)
                return BadParameter;
            v << *n;
        }
        if (v.size() > (format == TimeFormat::Tmsf ? 4 : 3))
            return BadParameter;
        // Missing trailing fields count as 0: "2:30" is 2 minutes 30 seconds, (2 * 4500 + 30 * 75)
        // * 588 = 6615000 frames.
        if (format == TimeFormat::Msf) {
            while (v.size() < 3)
                v << 0;
            *frame = (v[0] * 60 * 75 + v[1] * 75 + v[2]) * kFramesPerSector;
            return NoError;
        }
        while (v.size() < 4)
            v << 0;
        // Tmsf counts from the track's first sector: "3:1:0:0" is one minute into track 3, and "3"
        // alone is its start.
        const int index = trackIndex(v[0]);
        if (index < 0) {
            const auto& tracks = disc->toc().tracks;
            if (isEnd && !tracks.isEmpty() && v[0] > tracks.back().number) {
                *frame = source().endFrame();
                return NoError;
            }
            return BadTrack;
        }
        *frame = (disc->toc().tracks[index].lsn + v[1] * 60 * 75 + v[2] * 75 + v[3]) * kFramesPerSector;
        return NoError;
    }

    QString positionText(int64_t frame) {
        if (format == TimeFormat::Milliseconds)
            return QString::number(frame * 1000 / rate());
        const int64_t sector = frame / kFramesPerSector;
        if (format == TimeFormat::Msf)
            return msfText(sector);
        // A sector before the first track is shown in the first track, at 00:00:00.
        const int index = std::max(trackAt(sector), 0);
        const auto& t = disc->toc().tracks[index];
        return twoDigits(t.number) + QLatin1Char(':') + msfText(std::max<int64_t>(sector - t.lsn, 0));
    }
    QString lengthText(int64_t frames) {
        if (format == TimeFormat::Milliseconds)
            return QString::number(frames * 1000 / rate());
        return msfText(frames / kFramesPerSector);
    }
};

Interpreter::Interpreter(OutputFactory outputs) : outputs_(std::move(outputs)) {}

// Clears the table under the lock, so no command runs on a device while its Playback is destroyed.
Interpreter::~Interpreter() {
    std::lock_guard lock(m_);
    devices_.clear();
}

QString Interpreter::errorString(int code) {
    return errorText(code);
}

bool Interpreter::setVolume(uint32_t levels) {
    setOutputVolume(levels);
    return true;
}

bool Interpreter::getVolume(uint32_t* levels) {
    *levels = outputVolume();
    return true;
}

// Empty when the alias is not open.
QString Interpreter::playFailure(const QString& alias) const {
    std::lock_guard lock(m_);
    const auto it = devices_.find(alias.toLower());
    return it == devices_.end() ? QString() : it->second->playback->failure();
}

int Interpreter::sendString(const QString& command, QString* reply) {
    if (reply)
        reply->clear();
    QStringList words;
    if (!splitCommand(command, &words))
        return UnclosedQuote;
    // Waiting and notification change nothing here: every command completes before it returns.
    words.removeIf([](const QString& w) { return same(w, "wait") || same(w, "notify"); });
    // After that filtering, a command of only ignored words is unknown, and a verb alone lacks its
    // device.
    if (words.isEmpty())
        return UnknownCommand;
    if (words.size() < 2)
        return MissingDevice;
    // Only the table lookup and run need the lock; splitting uses no shared state.
    std::lock_guard lock(m_);
    QString answer;
    const int rc = run(words, &answer);
    if (reply && rc == NoError)
        *reply = answer;
    return rc;
}

// Gets a split command of at least two words, with m_ held.
int Interpreter::run(const QStringList& w, QString* reply) {
    const QString& verb = w[0];
    if (same(verb, "open")) {
        // The second word is the file or drive, and also the alias unless an alias option replaces
        // it.
        QString type, alias = w[1].toLower();
        // Options come as keyword and value, except shareable, which takes none and has no effect.
        for (int i = 2; i < w.size(); ++i) {
            if (same(w[i], "shareable"))
                continue;
            if (i + 1 >= w.size())
                return MissingParameter;
            if (same(w[i], "type"))
                type = w[++i].toLower();
            else if (same(w[i], "alias"))
                alias = w[++i].toLower();
            else
                return BadParameter;
        }
        // Checked before anything is opened, so a taken alias never touches the file or drive.
        if (devices_.count(alias))
            return AliasInUse;
        auto device = std::make_unique<Device>();
        QString error;
        if (type == QLatin1String("cdaudio")) {
            auto disc = CdSource::open(w[1], &error);
            if (!disc)
                return NoDisc;
            device->cd = true;
            device->type = type;
            // Kept before the source is moved into the Playback, to reach the disc's table of
            // contents later.
            device->disc = disc.get();
            device->playback = std::make_unique<Playback>(std::move(disc), outputs_);
        } else if (!type.isEmpty() && type != QLatin1String("mpegvideo") && type != QLatin1String("waveaudio")) {
            return BadParameter;
        } else {
            // Existence is checked first, so a missing file gives FileNotFound while an unreadable
            // or non-regular one gives NotPlayable.
            if (!QFileInfo::exists(w[1]))
                return FileNotFound;
            auto file = openFileSource(w[1], &error);
            if (!file)
                return NotPlayable;
            // The reported type follows the extension: .wav is waveaudio and anything else is
            // mpegvideo, whatever type was asked for.
            device->type = w[1].endsWith(QLatin1String(".wav"), Qt::CaseInsensitive) ? QStringLiteral("waveaudio")
                                                                                     : QStringLiteral("mpegvideo");
            device->playback = std::make_unique<Playback>(std::move(file), outputs_);
        }
        devices_[alias] = std::move(device);
        return NoError;
    }

    // close all needs no open device, so it is handled before the alias lookup.
    if (same(verb, "close") && same(w[1], "all")) {
        devices_.clear();
        return NoError;
    }
    const auto it = devices_.find(w[1].toLower());
    if (it == devices_.end())
        return DeviceNotOpen;
    Device& d = *it->second;

    if (same(verb, "close")) {
        devices_.erase(it);
        return NoError;
    }
    if (same(verb, "stop")) {
        d.playback->stop();
        return NoError;
    }
    if (same(verb, "play")) {
        int64_t from = -1, to = -1;
        // Arguments come in from/to pairs; a to position may name the track after the last one,
        // meaning the end of the disc.
        for (int i = 2; i < w.size(); i += 2) {
            if (i + 1 >= w.size())
                return MissingParameter;
            int64_t* target = same(w[i], "from") ? &from : same(w[i], "to") ? &to : nullptr;
            if (!target)
                return BadParameter;
            if (const int rc = d.parsePosition(w[i + 1], target == &to, target); rc != NoError)
                return rc;
        }
        // Stopped before the range is worked out on the source, which the playing thread reads.
        d.playback->stop();
        // Without from, play resumes at the current position, read after the stop.
        if (from < 0)
            from = d.playback->position();
        const int64_t end = d.source().endFrame();
        if (from > end)
            return OutOfRange;
        if (d.cd) {
            // Play through the audio only: never into a data track or the gap before one.
            const int64_t audioEnd = int64_t(d.disc->audioEnd(int32_t(from / kFramesPerSector))) * kFramesPerSector;
            // Example: with from in track 1 and a data track starting at sector 20000, to is
            // capped at 20000 * 588 frames, or earlier if the reader ends track 1's audio before
            // that gap.
            to = to < 0 ? audioEnd : std::min(to, audioEnd);
        }
        if (to < 0)
            to = end;
        // A to equal to from is accepted; a to past the end or before from is refused.
        if (to > end || to < from)
            return OutOfRange;
        QString error;
        // Any failure to start is reported as NoOutput, and the text in error is dropped.
        if (!d.playback->play(from, to, &error))
            return NoOutput;
        return NoError;
    }
    if (same(verb, "set")) {
        // Only "set <alias> time format <f>" is understood. Fewer than five words gives
        // MissingParameter; other words give BadParameter.
        if (w.size() < 5 || !same(w[2], "time") || !same(w[3], "format"))
            return w.size() < 5 ? MissingParameter : BadParameter;
        const QString f = w[4].toLower();
        // msf and tmsf are refused on a file device with BadTimeFormat, which keeps disc in use
        // only on CD devices.
        if (f == QLatin1String("milliseconds") || f == QLatin1String("ms"))
            d.format = TimeFormat::Milliseconds;
        else if (f == QLatin1String("msf") && d.cd)
            d.format = TimeFormat::Msf;
        else if (f == QLatin1String("tmsf") && d.cd)
            d.format = TimeFormat::Tmsf;
        else
            return BadTimeFormat;
        return NoError;
    }
    if (same(verb, "capability")) {
        if (w.size() >= 4 && same(w[2], "device") && same(w[3], "type")) {
            *reply = d.type;
            return NoError;
        }
        // Every open device answers true to can play.
        if (w.size() >= 4 && same(w[2], "can") && same(w[3], "play")) {
            *reply = QStringLiteral("true");
            return NoError;
        }
        return w.size() < 3 ? MissingParameter : UnknownItem;
    }
    if (!same(verb, "status"))
        return UnknownCommand;

    if (w.size() < 3)
        return MissingParameter;
    // The words after the alias form one lowercase item, so "status a Number Of Tracks" matches
    // "number of tracks".
    const QString item = w.mid(2).join(QLatin1Char(' ')).toLower();
    // "<item> track <n>"
    const qsizetype trackAt = item.indexOf(QLatin1String(" track "));
    // Needs text before " track ": "length track 2" splits into what = length and n = 2.
    if (trackAt > 0) {
        const QString what = item.left(trackAt);
        const auto n = wholeNumber(item.mid(trackAt + 7));
        if (!n)
            return BadParameter;
        if (!d.cd) {
            // A file is its one track, from its start to its end.
            if (*n != 1 || what == QLatin1String("type"))
                return BadTrack;
            if (what == QLatin1String("position"))
                *reply = d.positionText(d.source().firstFrame());
            else if (what == QLatin1String("length"))
                *reply = d.lengthText(d.source().endFrame() - d.source().firstFrame());
            else
                return UnknownItem;
            return NoError;
        }
        // On a CD the number is a track number from the table, not an index into it.
        const int index = d.trackIndex(*n);
        if (index < 0)
            return BadTrack;
        const auto& t = d.disc->toc().tracks[index];
        // A track's length in sectors is its distance to the next track's start or to the
        // lead-out, shown in the device's format.
        if (what == QLatin1String("length"))
            *reply = d.lengthText((d.trackEnd(index) - t.lsn) * kFramesPerSector);
        else if (what == QLatin1String("position"))
            *reply = d.positionText(int64_t(t.lsn) * kFramesPerSector);
        else if (what == QLatin1String("type"))
            *reply = t.audio ? QStringLiteral("audio") : QStringLiteral("other");
        else
            return UnknownItem;
        return NoError;
    }
    // Items without a track number describe the whole device. current track is the track holding
    // the play position, or 1 for a file, and media present and ready always answer true.
    if (item == QLatin1String("mode"))
        *reply = d.playback->playing() ? QStringLiteral("playing") : QStringLiteral("stopped");
    else if (item == QLatin1String("length"))
        *reply = d.lengthText(d.source().endFrame() - d.source().firstFrame());
    else if (item == QLatin1String("position"))
        *reply = d.positionText(d.playback->position());
    else if (item == QLatin1String("current track"))
        *reply = QString::number(
            d.cd ? d.disc->toc().tracks[std::max(d.trackAt(d.playback->position() / kFramesPerSector), 0)].number
                 : 1);
    else if (item == QLatin1String("media present") || item == QLatin1String("ready"))
        *reply = QStringLiteral("true");
    else if (item == QLatin1String("number of tracks"))
        *reply = QString::number(d.cd ? d.disc->toc().tracks.size() : 1);
    else if (item == QLatin1String("time format"))
        *reply = d.format == TimeFormat::Milliseconds ? QStringLiteral("milliseconds")
                 : d.format == TimeFormat::Msf        ? QStringLiteral("msf")
                                                      : QStringLiteral("tmsf");
    else
        return UnknownItem;
    return NoError;
}

} // namespace tn::playback

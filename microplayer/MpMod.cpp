/*
 * Builds the command strings of the player engine and sends each through CommandLayer(), which is
 * either a set layer or the process's interpreter. MciSend and MciQuery overwrite lastError after
 * every command, so LastMciError describes only the most recent one, including status queries and
 * stop/close. Playback uses the alias mplayer, which MciPlayFile and MciPlayCdTrack first stop and
 * close. The CD probes open their own alias audiocd_test and, once it has opened, close it before
 * returning. MciPlayStatus queries in milliseconds and then switches back to tmsf, the format the
 * track play command uses.
 */
#include "microplayer/MpMod.h"

#include "microplayer/MainMod.h"
#include "platform/playback/Interpreter.h"

#include <algorithm>
#include <memory>

namespace tn::microplayer {

namespace {

// Not owned: whoever sets a layer must keep it alive while it is chosen.
playback::CommandLayer* chosen = nullptr;
QString lastError;

// The numeric value of a reply, 0 when it is not a number.
double numeric(const QString& reply) {
    bool ok = false;
    const double v = reply.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

bool isNumber(const QString& reply) {
    bool ok = false;
    reply.trimmed().toDouble(&ok);
    return ok;
}

// Opens the probe alias on the drive; the probe is shareable, so a drive whose track is playing answers too.
bool openProbe(const QString& drive) {
    return MciSend(QStringLiteral("open ") + QuoteName(drive) +
                   QStringLiteral(" type cdaudio alias audiocd_test wait shareable"));
}

bool mediaPresent() {
    return MciQuery(QStringLiteral("status audiocd_test media present wait")).toLower().contains(QLatin1String("true"));
}

} // namespace

playback::CommandLayer& CommandLayer() {
    if (chosen)
        return *chosen;
    // Built on the first call that finds no layer chosen, and kept for the rest of the process.
    static playback::Interpreter interpreter;
    return interpreter;
}

void SetCommandLayer(playback::CommandLayer* layer) {
    chosen = layer;
}

QString LastMciError() {
    return lastError;
}

QString QuoteName(const QString& name) {
    // Inner quotes are doubled: my "live".mp3 becomes "my ""live"".mp3".
    return QLatin1Char('"') + QString(name).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

bool MciSend(const QString& command) {
    const int rc = CommandLayer().sendString(command, nullptr);
    lastError = MciErrorText(rc);
    return rc == 0;
}

QString MciQuery(const QString& command) {
    QString reply;
    const int rc = CommandLayer().sendString(command, &reply);
    lastError = MciErrorText(rc);
    return TrimAtNull(reply);
}

QString MciErrorText(int code) {
    return code == 0 ? QString() : TrimAtNull(CommandLayer().errorString(code));
}

void MciStopClose() {
    // Both are sent whether or not mplayer is open; a failure here only sets lastError.
    MciSend(QStringLiteral("stop mplayer wait"));
    MciSend(QStringLiteral("close mplayer wait"));
}

bool MciPlayFile(const QString& path) {
    MciStopClose();
    if (!PathExists(path))
        return false;
    if (!MciSend(QStringLiteral("open ") + QuoteName(path) + QStringLiteral(" alias mplayer wait shareable")))
        return false;
    // Uses notify rather than wait, so the call returns while playing goes on.
    return MciSend(QStringLiteral("play mplayer notify"));
}

bool MciPlayCdTrack(const QString& drive, qint32 track) {
    MciStopClose();
    if (track < 1 || track > 99)
        track = 1;
    if (!MciSend(QStringLiteral("open ") + QuoteName(drive) + QStringLiteral(" type cdaudio alias mplayer wait shareable")))
        return false;
    // The result of the format command is ignored. In tmsf, from 3 to 4 plays from track 3's start
    // up to track 4's start, and track 99 asks for 100.
    MciSend(QStringLiteral("set mplayer time format tmsf wait"));
    return MciSend(QStringLiteral("play mplayer from %1 to %2").arg(track).arg(track + 1));
}

bool MciIsPlaying() {
    return MciQuery(QStringLiteral("status mplayer mode wait")).toLower() == QLatin1String("playing");
}

PLAY_STATUS MciPlayStatus(qint32 cdTrack) {
    PLAY_STATUS st;
    MciSend(QStringLiteral("set mplayer time format milliseconds wait"));
    double length = 0, trackStart = 0;
    // Any other reply, an empty one included, takes the file branch.
    if (MciQuery(QStringLiteral("capability mplayer device type wait")) != QLatin1String("cdaudio")) {
        length = numeric(MciQuery(QStringLiteral("status mplayer length wait")));
    } else {
        st.IsCD = true;
        // The track that was started, when known: once it has played to its end the device stands at the
        // next track's start, and the display keeps the final position of the one that played.
        const QString track = cdTrack > 0 ? QString::number(cdTrack)
                                          : MciQuery(QStringLiteral("status mplayer current track wait"));
        if (isNumber(track)) {
            st.Track = qint32(numeric(track));
            length = numeric(MciQuery(QStringLiteral("status mplayer length track %1 wait").arg(st.Track)));
            trackStart = numeric(MciQuery(QStringLiteral("status mplayer position track %1 wait").arg(st.Track)));
        }
    }
    st.Length = SecondsToClock(length / 1000);
    const QString position = MciQuery(QStringLiteral("status mplayer position wait"));
    if (!position.isEmpty()) {
        // Gives the position within the track: 400000 minus a track start of 300000 gives 100000
        // ms, which is 00:01:40, or 50 percent of a 200000 ms track.
        double p = numeric(position) - trackStart;
        // Clamped only when the started track is known; a device already past that track's end
        // then still shows at most its length, 100 percent.
        if (cdTrack > 0 && length > 0)
            p = std::clamp(p, 0.0, length);
        st.Position = SecondsToClock(p / 1000);
        if (length > 0)
            st.Percent = float(p * 100 / length);
    }
    MciSend(QStringLiteral("set mplayer time format tmsf wait"));
    return st;
}

bool IsAudioCd(const QString& drive) {
    if (!openProbe(drive))
        return false;
    // Short-circuits: with no media the other queries are skipped. Reply words are compared in
    // lower case, and the probe is closed whatever the answer.
    const bool yes = mediaPresent() && numeric(MciQuery(QStringLiteral("status audiocd_test number of tracks wait"))) > 0 &&
                     MciQuery(QStringLiteral("status audiocd_test type track 1 wait")).toLower() == QLatin1String("audio");
    MciSend(QStringLiteral("close audiocd_test wait"));
    return yes;
}

qint32 CdTrackCount(const QString& drive) {
    if (!openProbe(drive))
        return 0;
    qint32 n = 0;
    if (mediaPresent())
        n = std::max(0, qint32(numeric(MciQuery(QStringLiteral("status audiocd_test number of tracks wait")))));
    MciSend(QStringLiteral("close audiocd_test wait"));
    return n;
}

QString CdTrackLength(const QString& drive, qint32 track) {
    if (!openProbe(drive))
        return {};
    MciSend(QStringLiteral("set audiocd_test time format msf wait"));
    QString reply = MciQuery(QStringLiteral("status audiocd_test length track %1 wait").arg(track)).toLower();
    MciSend(QStringLiteral("close audiocd_test wait"));
    // A reply without a colon, such as "n/a", gives an empty text.
    return reply.contains(QLatin1Char(':')) ? reply : QString();
}

} // namespace tn::microplayer

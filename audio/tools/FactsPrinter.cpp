/*
 * Turns one audio file into the tool's output lines. fileProblem uses stat and a non-blocking open
 * to confirm that the path is a readable regular file with a supported extension. describeFile
 * then chooses the reader by extension and emits name=value lines, and escaped keeps every value
 * on one line. main calls fileProblem first; even so, describeFile answers with a single error=
 * line when its reader rejects the file.
 */
#include "audio/tools/FactsPrinter.h"

#include "audio/info/MP3Info.h"
#include "audio/info/WAVInfo.h"
#include "audio/wma/WMAInfo.h"
#include "platform/filenames/FileNames.h"


#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::audio {
namespace {

// Booleans print as 1 or 0, which is what the cross-check tests compare against.
QString flag(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// Turns errno into its message in the locale's encoding. It is called straight after the failing
// call, so errno still belongs to that call.
QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Walks the UTF-16 units one at a time. pairHalf marks a surrogate that is part of a well-formed
// pair, so whole pairs pass through unchanged while a lone surrogate is escaped.
QString escaped(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool pairHalf = (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ||
                              (QChar::isLowSurrogate(c) && i > 0 && text[i - 1].isHighSurrogate());
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (c >= 0xDC80 && c <= 0xDCFF && !pairHalf)
            out += QStringLiteral("\\x%1").arg(int(c - 0xDC00), 2, 16, QLatin1Char('0'));
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
                 (QChar::isSurrogate(c) && !pairHalf))
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        else
            out += QChar(c);
    }
    return out;
}

// stat rules out a missing path, a folder and anything that is not a regular file before any open
// is tried. Only then is the file opened, to prove it can be read.
QString fileProblem(const QString& path) {
    const QByteArray name = filenames::encodeName(path);
    struct stat st;
    if (path.isEmpty() || ::stat(name.constData(), &st) != 0)
        return path.isEmpty() ? QStringLiteral("no file named") : errorText(errno);
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("is a folder");
    // A pipe or device is never opened: reading one could wait for ever.
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    // O_NONBLOCK and O_NOCTTY keep this open from waiting or taking a terminal if the path stopped
    // being a regular file after stat. The descriptor is closed at once, since only whether the
    // open succeeds matters.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return QStringLiteral("cannot be read: ") + errorText(errno);
    ::close(fd);
    // The extension test comes last, so a missing or unreadable file reports that error rather
    // than its name. The match ignores case, as describeFile's does.
    if (!path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive) &&
        !path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive) &&
        !path.endsWith(QLatin1String(".wma"), Qt::CaseInsensitive))
        return QStringLiteral("not an .mp3, .wma or .wav file");
    // An empty string means the file can be described.
    return {};
}

QStringList describeFile(const QString& path) {
    QStringList out;
    // Each line is the field name, '=' and the escaped value, so a tag holding a newline still
    // stays on its own line.
    const auto add = [&](const char* name, const QString& value) {
        out << QLatin1String(name) + QLatin1Char('=') + escaped(value);
    };
    // A file its reader rejects yields a list holding only the error= line, which main turns into
    // a stderr message. A file that is accepted lists the same fields in the same order each time.
    if (path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
        ovMP3Info info;
        info.setMp3File(path);
        // Tags alone, or text, make no MP3 file.
        if (!info.Loaded() || info.HeaderInfo()->Frequency() <= 0)
            return {QStringLiteral("error=not an MP3 file it can read: no MPEG audio frames in it")};
        // Loaded is 1 on every path that reaches this line, because the check above returns
        // otherwise; the tests key on this line.
        add("Loaded", flag(info.Loaded()));
        const auto h = info.HeaderInfo();
        add("Version", QString::number(h->Version()));
        add("VersionText", h->VersionText());
        add("Layer", QString::number(h->Layer()));
        add("LayerText", h->LayerText());
        add("VBR", flag(h->VBR()));
        add("CRCProtected", flag(h->CRCProtected()));
        add("Bitrate", QString::number(h->Bitrate()));
        add("BitRateDesc", h->BitRateDesc());
        add("Frequency", QString::number(h->Frequency()));
        add("FrequencyDesc", h->FrequencyDesc());
        add("ChannelMode", QString::number(h->ChannelMode()));
        add("ChannelModeText", h->ChannelModeText());
        add("Copyright", flag(h->Copyright()));
        add("Original", flag(h->Original()));
        add("Emphasis", QString::number(h->Emphasis()));
        add("Seconds", QString::number(h->Seconds()));
        add("ID3V1", flag(h->ID3V1()));
        add("ID3V2", flag(h->ID3V2()));
        const auto t = info.ID3Info();
        add("Title", t->Title());
        add("Artist", t->Artist());
        add("Album", t->Album());
        add("Track", t->Track());
        add("Year", t->Year());
        add("Genre", QString::number(t->Genre()));
        add("GenreDesc", t->GenreText());
        return out;
    }
    if (path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) {
        ovWAVInfo info;
        info.setWAVFile(path);
        // A format chunk too short to say how the samples are laid out leaves nothing to play.
        if (!info.Loaded() || !info.IsWAV() || info.Channels() <= 0 || info.SampleRate() <= 0)
            return {QStringLiteral("error=not a WAV file it can read")};
        add("Loaded", flag(info.Loaded()));
        add("IsWAV", flag(info.IsWAV()));
        add("FileSize", QString::number(info.FileSize()));
        // Nine significant digits keep the fraction: a length of 2.000022676 s prints as
        // 2.00002268, not the default six-digit 2.00002.
        add("AudioLength", QString::number(double(info.AudioLength()), 'g', 9));
        add("Bitrate", QString::number(info.Bitrate()));
        add("BitRateDesc", info.BitRateDesc());
        add("Channels", QString::number(info.Channels()));
        add("ChannelMode", info.ChannelMode());
        add("SampleRate", QString::number(info.SampleRate()));
        add("SampleRateDesc", info.SampleRateDesc());
        add("SampleSize", QString::number(info.SampleSize()));
        add("SampleSizeDesc", info.SampleSizeDesc());
        return out;
    }
    if (path.endsWith(QLatin1String(".wma"), Qt::CaseInsensitive)) {
        ovWMAInfo info;
        info.setWMAFile(path);
        // The two rejections are kept apart so that a truncated ASF header gets its own message.
        if (!info.Loaded() || !info.IsWMA())
            return {QStringLiteral("error=not a WMA file it can read")};
        if (!info.HeaderWhole())
            return {QStringLiteral("error=not a WMA file it can read: its ASF header is cut short")};
        add("Loaded", flag(info.Loaded()));
        add("IsWMA", flag(info.IsWMA()));
        add("FileSize", QString::number(info.FileSize()));
        add("Duration", QString::number(info.Duration(), 'g', 9));
        add("DurationDesc", info.DurationDesc());
        // Twelve significant digits print these doubles whole: at the default six digits, a rate
        // of 1411200 would come out as 1.4112e+06.
        add("Bitrate", QString::number(info.Bitrate(), 'g', 12));
        add("BitRateDesc", info.BitRateDesc());
        add("Frequency", QString::number(info.Frequency(), 'g', 12));
        add("FrequencyDesc", info.FrequencyDesc());
        add("ChannelMode", info.ChannelMode());
        add("IsVBR", flag(info.IsVBR()));
        add("Title", info.Title());
        add("Artist", info.Artist());
        add("Album", info.Album());
        add("Track", info.Track());
        add("Year", info.Year());
        add("Genre", QString::number(info.ID3v2GenreID()));
        add("GenreDesc", info.GenreString());
        add("Mood", info.Mood());
        return out;
    }
    // Reached only for a name that fileProblem refuses, and it uses the same text so that both
    // paths give one message.
    add("error", QStringLiteral("not an .mp3, .wma or .wav file"));
    return out;
}

} // namespace tn::audio

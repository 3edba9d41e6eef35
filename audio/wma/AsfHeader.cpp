#include "audio/wma/AsfHeader.h"

#include "audio/wma/AsfGuids.h"
#include "audio/wma/AsfWalk.h"

#include "audio/info/NumberText.h"
#include "platform/vbrt/VbRuntime.h"

#include <array>
#include <cstring>

namespace tn::audio::asf {

namespace {

constexpr int kMaxObjects = 4096;

void contentDescription(Reader r, Facts& f) {
    quint16 len[5];
    for (quint16& l : len)
        if (!r.num(l))
            return;
    QString title, author;
    if (len[0] > 0) {
        if (!r.text(len[0], title))
            return;
        if (f.title.isEmpty())
            f.title = title;
    }
    if (len[1] > 0 && r.text(len[1], author) && f.artist.isEmpty())
        f.artist = author;
}

// A text read as a whole number, made positive; an accounting-style "(17)" counts like -17.
bool genreNumberFromText(const QString& text, qint32& out) {
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')')))
        t = t.mid(1, t.size() - 2).trimmed();
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    if (!ok || n < -0x7FFFFFFFLL || n > 0x7FFFFFFFLL)
        return false;
    out = qint32(n < 0 ? -n : n);
    return true;
}

void extendedContent(Reader r, Facts& f) {
    quint16 count = 0;
    if (!r.num(count))
        return;
    for (int i = 0; i < count; ++i) {
        quint16 nameLen = 0, type = 0, valueLen = 0;
        QString name;
        if (!r.num(nameLen) || !r.text(nameLen, name) || !r.num(type) || !r.num(valueLen))
            return;
        QString text;
        qint64 number = 0;
        bool isNumber = true;
        QByteArray raw(valueLen, '\0');
        if (!r.bytes(raw.data(), valueLen))
            return;
        const auto* v = reinterpret_cast<const uchar*>(raw.constData());
        switch (type) {
        case 0: // text
            text = textBeforeNul(QString::fromUtf16(reinterpret_cast<const char16_t*>(v), valueLen / 2));
            isNumber = false;
            break;
        case 1: // bytes: no text, no number
            isNumber = false;
            break;
        case 2: // Boolean, 32-bit here
        case 3:
            number = valueLen >= 4 ? endian::le32(v) : 0;
            break;
        case 4:
            number = valueLen >= 8 ? qint64(endian::le64(v) & 0x7FFFFFFFFFFFFFFFULL) : 0;
            break;
        case 5:
            number = valueLen >= 2 ? endian::le16(v) : 0;
            break;
        default:
            isNumber = false;
            break;
        }
        // A number reads as its digits, 0 too, as other readers show it.
        const auto numberOrText = [&] { return isNumber ? QString::number(number) : text; };
        if (name == QLatin1String("WM/AlbumArtist")) {
            if (f.artist.isEmpty())
                f.artist = text;
        } else if (name == QLatin1String("WM/AlbumTitle")) {
            if (f.album.isEmpty())
                f.album = text;
        } else if (name == QLatin1String("WM/Year")) {
            if (const QString t = numberOrText(); !t.isEmpty())
                f.year = t;
        } else if (name == QLatin1String("WM/TrackNumber")) {
            if (const QString t = numberOrText(); !t.isEmpty())
                f.track = t;
        } else if (name == QLatin1String("WM/Genre")) {
            f.genre = text;
        } else if (name == QLatin1String("WM/GenreID")) {
            if (isNumber)
                f.genreId = qint32(std::min<qint64>(number, 0x7FFFFFFF));
            else
                genreNumberFromText(text, f.genreId); // not a number: the genre stays as it was
        } else if (name == QLatin1String("WM/Mood")) {
            f.mood = text;
        } else if (name == QLatin1String("IsVBR")) {
            f.vbr = number != 0;
        }
    }
}

// Which facts the codec description stated in the words where they are expected.
struct Stated {
    bool bitrate = false, frequency = false, channels = false;
};

// "128 kbps, 44 kHz, stereo 1-pass CBR": the rate in word 0, the frequency in word 2, the channels in word 4.
// Encoders also write other shapes ("VBR Quality 100, 44 kHz, 2 channel 16 bit 1-pass VBR"); a fact whose
// words are not where this reading expects them is left to the stream properties.
void codecDescription(const QString& description, Facts& f, Stated& stated) {
    const QStringList words = description.trimmed().split(QLatin1Char(' '));
    if (words.size() < 5)
        return;
    const auto numberBefore = [&](int at, QLatin1String unit) {
        return vb::isNumeric(words[at]) && words[at + 1].startsWith(unit, Qt::CaseInsensitive);
    };
    stated = {};
    if (numberBefore(0, QLatin1String("kbps"))) {
        stated.bitrate = true;
        f.bitrate = vb::val(words[0]) * 1000;
        f.bitrateText = words[0] + QStringLiteral(" kbps");
    }
    if (numberBefore(2, QLatin1String("kHz"))) {
        stated.frequency = true;
        f.frequency = double(vb::roundHalfEven(vb::val(words[2]) * 1000));
        f.frequencyText = words[2] + QStringLiteral(" kHz");
    }
    if (words[4].compare(QLatin1String("mono"), Qt::CaseInsensitive) == 0 ||
        words[4].compare(QLatin1String("stereo"), Qt::CaseInsensitive) == 0) {
        stated.channels = true;
        f.channelMode = words[4].left(1).toUpper() + words[4].mid(1).toLower();
    }
    // The rate mode ends the description, wherever that is.
    if (words.contains(QLatin1String("VBR")))
        f.vbr = true;
    else if (words.size() >= 7)
        f.vbr = false;
}

void codecList(Reader r, Facts& f, Stated& stated) {
    quint32 count = 0;
    if (!r.skip(16) || !r.num(count))
        return;
    for (quint32 i = 0; i < count; ++i) {
        quint16 type = 0, nameLen = 0, descLen = 0, infoLen = 0;
        QString name, description;
        if (!r.num(type) || !r.num(nameLen) || !r.text(qint64(nameLen) * 2, name) || !r.num(descLen) ||
            !r.text(qint64(descLen) * 2, description) || !r.num(infoLen) || !r.skip(infoLen))
            return;
        if (type == 2 && !description.isEmpty())
            codecDescription(description, f, stated);
    }
}

void fileProperties(Reader r, Facts& f) {
    quint64 play = 0, send = 0, prerollMs = 0;
    if (!r.skip(40) || !r.num(play))
        return;
    // The play duration counts the preroll; the listening time does not.
    quint64 preroll = 0;
    if (r.num(send) && r.num(prerollMs) && prerollMs < play / 10000)
        preroll = prerollMs * 10000;
    f.duration = vb::roundHalfEven(double(play - preroll) / 1e7, 4);
}

struct StreamFormat {
    int channels = 0;
    quint32 rate = 0, bytesPerSecond = 0;
};

void streamProperties(Reader r, StreamFormat& s) {
    Guid type;
    quint32 specificLen = 0;
    if (!r.guid(type) || type != kAudioMedia || !r.skip(16 + 8) || !r.num(specificLen) ||
        !r.skip(4 + 2 + 4) || specificLen < 16)
        return;
    quint16 tag = 0, channels = 0;
    quint32 rate = 0, bytes = 0;
    if (r.num(tag) && r.num(channels) && r.num(rate) && r.num(bytes) && s.rate == 0) {
        s.channels = channels;
        s.rate = rate;
        s.bytesPerSecond = bytes;
    }
}

} // namespace

QString textBeforeNul(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

bool readHeader(ByteSource& source, Facts& f) {
    Reader head(source, 0, source.size());
    Guid id;
    quint64 headerSize = 0;
    quint32 objects = 0;
    quint8 reserved1 = 0, reserved2 = 0;
    if (!head.guid(id) || id != kHeader || !head.num(headerSize) || !head.num(objects) ||
        !head.num(reserved1) || !head.num(reserved2) || reserved2 != 2)
        return false;
    const qint64 end = qint64(std::min<quint64>(headerSize, quint64(source.size())));
    StreamFormat stream;
    Stated stated;
    int objectsSeen = 0;
    const qint64 walked = walkObjects(source, kHeaderObjectSize, end, [&](const Guid& object, qint64 pos, qint64 size) {
        Reader body(source, pos + kObjectHeader, pos + size);
        if (object == kContentDescription)
            contentDescription(body, f);
        else if (object == kExtendedContent)
            extendedContent(body, f);
        else if (object == kCodecList)
            codecList(body, f, stated);
        else if (object == kFileProperties)
            fileProperties(body, f);
        else if (object == kStreamProperties)
            streamProperties(body, stream);
        return object != kDataObject && ++objectsSeen < kMaxObjects;
    });
    f.whole = headerSize <= quint64(source.size()) && walked == end;
    // What the codec description does not state plainly (or leaves empty) the stream properties hold. The
    // rate of a variable-rate stream is its average there, not the description's target.
    if (stream.rate > 0) {
        if (!stated.frequency) {
            f.frequency = stream.rate;
            f.frequencyText = compactNumber(stream.rate / 1000.0, 3, vb::NumberFormat::user()) + QStringLiteral(" kHz");
        }
        // The rate and its text come from one source: a variable rate's description names its target, not
        // the rate the file has.
        if ((!stated.bitrate || f.vbr) && stream.bytesPerSecond > 0) {
            f.bitrate = double(stream.bytesPerSecond) * 8;
            f.bitrateText = QString::number(vb::roundHalfEven(f.bitrate / 1000)) + QStringLiteral(" kbps");
        }
        if (!stated.channels && stream.channels > 0)
            f.channelMode = stream.channels == 1 ? QStringLiteral("Mono") : QStringLiteral("Stereo");
    }
    return true;
}

} // namespace tn::audio::asf

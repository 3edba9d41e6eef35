#include "audio/mp3enc/LameEncoder.h"

#include "audio/mp3enc/Mp3Writer.h"
#include "platform/files/NewFile.h"
#include "audio/wavreader/WavReader.h"
#include "platform/lame/Encoder.h"
#include "platform/lame/Version.h"

#include <QFileInfo>

namespace tn::audio {

namespace {

// How each quality preset (its number is the index + 1, -1 included) shapes the stream before the record's
// own rate and VBR fields apply. Names follow the presets: CBR presets set LAME's algorithm quality, VBR
// presets a VBR quality; the manual presets take the bit rate as given.
struct PresetRule {
    int preset;
    lame::RateControl rateControl;
    int algorithmQuality; // -1: LAME's default
    float vbrQuality;
    int fixedBitrate; // 0: the record's bit rate
};
constexpr PresetRule kPresets[] = {
    {-1, lame::RateControl::Cbr, -1, 4, 0},  // defaults
    {0, lame::RateControl::Cbr, 5, 4, 0},    // CBR 128, normal
    {1, lame::RateControl::Cbr, 7, 4, 0},    // CBR 128, low
    {2, lame::RateControl::Cbr, 2, 4, 0},    // CBR 128, high
    {3, lame::RateControl::Vbr, 5, 6, 0},    // VBR 100-140 (voice)
    {4, lame::RateControl::Vbr, 3, 2, 0},    // VBR 190-200
    {5, lame::RateControl::Cbr, 0, 4, 0},    // CBR 128, very high
    {6, lame::RateControl::Vbr, 3, 2, 0},    // VBR 170-210
    {7, lame::RateControl::Vbr, 5, 2, 0},    // VBR 170-210, fast
    {8, lame::RateControl::Vbr, 3, 0, 0},    // VBR 200-240
    {9, lame::RateControl::Vbr, 5, 0, 0},    // VBR 200-240, fast
    {10, lame::RateControl::Cbr, 2, 4, 320}, // CBR 320
    {11, lame::RateControl::Abr, -1, 4, 0},  // ABR, manual rate
    {12, lame::RateControl::Cbr, -1, 4, 0},  // CBR, manual rate
    {13, lame::RateControl::Cbr, 4, 4, 0},   // CBR 128, medium
    {14, lame::RateControl::Cbr, 6, 4, 0},   // CBR 128, medium fast
};

const PresetRule& presetRule(int preset) {
    for (const PresetRule& r : kPresets)
        if (r.preset == preset)
            return r;
    return kPresets[0];
}

const char* lameErrorText(int code) {
    switch (code) {
    case 1:
        return "Invalid Format";
    case 2:
        return "Invalid Format Parameters";
    case 3:
        return "Out of LAME handles";
    case 4:
        return "LAME handle is invalid";
    case 5:
        return "Buffer is too small";
    }
    return "";
}

// LAME's results as the engine's codes 1 to 5.
int engineCode(const lame::Error& e) {
    switch (e.code()) {
    case -1:
        return 5;
    case -2:
        return 3;
    case -3:
        return 4;
    }
    return 1;
}

[[noreturn]] void raise(const char* procedure, int code) {
    throw AudioError(29770 + code, AudioError::sourceOf(procedure), QLatin1String(lameErrorText(code)));
}

void check(const char* procedure, const lame::Error& e) {
    if (!e.ok())
        raise(procedure, engineCode(e));
}

lame::Settings settingsFor(const cLameEncoder::Config& c, int inputRate, int inputChannels) {
    const PresetRule& rule = presetRule(c.preset);
    lame::Settings s;
    s.inputRate = inputRate;
    s.inputChannels = inputChannels;
    s.outputRate = c.sampleRate;
    s.mode = lame::Mode(c.mode);
    s.rateControl = rule.rateControl;
    s.algorithmQuality = rule.algorithmQuality;
    s.vbrQuality = rule.vbrQuality;
    s.bitrateKbps = rule.fixedBitrate ? rule.fixedBitrate : c.bitrate;
    if (rule.rateControl == lame::RateControl::Vbr)
        s.bitrateKbps = 0; // a VBR preset keeps its own floor unless VBR is asked for below
    if (c.vbrEnabled) {
        s.rateControl = lame::RateControl::Vbr;
        s.vbrQuality = float(std::clamp(c.vbrQuality, 0, 9));
        s.bitrateKbps = c.bitrate; // the record's rate is the VBR minimum
    }
    if (s.rateControl == lame::RateControl::Abr && c.abrBitrate > 0)
        s.bitrateKbps = c.abrBitrate;
    s.maxBitrateKbps = c.maxBitrate;
    s.original = c.original;
    s.copyright = c.copyright;
    s.crc = c.crc;
    s.privateBit = c.privateBit;
    s.strictIso = c.strictIso;
    s.disableReservoir = c.noReservoir;
    s.writeVbrTag = c.writeVbrHeader;
    return s;
}

} // namespace

cLameEncoderVersion::cLameEncoderVersion() {
    const lame::Version v = lame::libraryVersion();
    major_ = quint8(v.major);
    minor_ = quint8(v.minor);
    alpha_ = quint8(v.alpha);
    beta_ = quint8(v.beta);
    homePage_ = v.url.left(129);
}

QDateTime cLameEncoderVersion::ReleaseDate() const {
    // The library states no release date: the date type's zero value.
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

cLameEncoder::cLameEncoder() = default;
cLameEncoder::~cLameEncoder() = default;

const cLameEncoderVersion& cLameEncoder::Version() {
    if (!version_)
        version_ = std::make_unique<cLameEncoderVersion>();
    return *version_;
}

void cLameEncoder::setWAVFile(const QString& path) {
    if (!path.isEmpty() && QFileInfo::exists(path))
        wavFile_ = path;
}

void cLameEncoder::setUseVBR(bool on) {
    config_.vbrEnabled = on;
    config_.vbrMethod = on ? 0 : -1;
}

bool cLameEncoder::Encode() {
    try {
        // Blocks of one MPEG-1 frame; LAME keeps what does not fill a frame for the next call.
        constexpr int kBlockFrames = 1152;
        cWavReader reader;
        reader.setReadBufferSize(kBlockFrames);
        // The stream takes the WAV's own rate and channels; a reader that opened nothing reports it below.
        if (!wavFile_.isEmpty())
            reader.OpenFile(wavFile_);
        const int rate = reader.isOpen() ? reader.SampleRate() : config_.sampleRate;
        const int channels = reader.isOpen() ? reader.Channels() : 2;
        lame::Encoder stream;
        if (!stream.open(settingsFor(config_, rate, channels)).ok())
            raise("lameInit", 2);

        // Unnamed until whole, so a kill or a cancel leaves nothing; the writer opens it by its /proc name.
        files::NewFile out(mp3File_);
        cMp3Writer writer;
        writer.setBufferSize(lame::Encoder::outputBufferSize(kBlockFrames));
        writer.setFileName(out.path());
        const auto buffer = [&] {
            return std::span<uint8_t>(writer.BufferPointer(), size_t(writer.BufferSize()));
        };

        const qint64 total = reader.AudioLength() * channels;
        qint64 done = 0;
        bool cancel = false;
        int bytes = 0;
        while (!cancel && reader.Read()) {
            check("lameConvert",
                  stream.encode(reader.ReadBufferPtr(), int(reader.ReadBufferSize()), buffer(), &bytes));
            writer.WriteBufferToFile(bytes);
            done += reader.ReadBufferSize() * channels;
            if (progress_)
                progress_(done, total, cancel);
        }
        if (cancel)
            return false; // the temporary file goes with its owner
        if (reader.ReadSize() > 0) {
            check("lameConvert",
                  stream.encode(reader.ReadBufferPtr(), int(reader.ReadSize()), buffer(), &bytes));
            writer.WriteBufferToFile(bytes);
        }
        check("lameConvert", stream.flush(buffer(), &bytes));
        writer.WriteBufferToFile(bytes);
        // The header frame now knows the frame count and sizes: it goes back over the placeholder at the
        // start.
        if (const int n = stream.headerFrame(buffer()); n > 0)
            writer.RewriteStart(n);
        writer.CloseFile();
        // A cancel asked for before the file is in place still counts.
        if (cancelCheck_ && cancelCheck_())
            return false;
        if (!out.commit(files::NewFile::Existing::Replace))
            throw AudioError(29872, AudioError::sourceOf("OpenFile"),
                             QStringLiteral("Unable to open file for writing"));
        if (progress_) {
            bool ignored = false;
            progress_(total, total, ignored);
        }
        return true;
    } catch (const AudioError& e) {
        if (e.source() == AudioError::sourceOf("lameInit"))
            throw;
        throw AudioError(e.number(), AudioError::sourceOf("lameConvert"), e.description());
    }
}

} // namespace tn::audio

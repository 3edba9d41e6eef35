/*
 * Opens one audio file through FFmpeg, limited to the file protocol and the mp3, asf and wav
 * demuxers, and decodes its best audio stream. The resampler turns it into the caller's channel
 * count, rate and sample layout (16-bit interleaved or float planes). open must succeed before
 * read, seek or position do anything, and it rebuilds all state in a fresh Impl. read pulls
 * packets, decoded frames and resampler output in turn until it has a non-empty chunk or reaches
 * the end. seek resets the decoder and the resampler and sets skipUntil, so that read drops output
 * frames before the target by counting them in delivered.
 */
#include "platform/av/AudioReader.h"
#include "platform/filenames/FileNames.h"

#include "platform/av/Frame.h"

#include <QFile>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tn::av {

namespace {
// Probing reads at most 1 << 20 = 1048576 bytes and analyses at most 5 seconds of stream.
constexpr int64_t kProbeBytes = 1 << 20;
constexpr int64_t kAnalyzeSeconds = 5;
// The containers of the suite's files: MP3, WMA (ASF) and WAV.
constexpr const char* kFormats = "mp3,asf,wav";
} // namespace

// Owns the FFmpeg contexts of one open file; its destructor frees them in reverse order of
// creation.
struct AudioReader::Impl {
    AVFormatContext* fmt = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // FFmpeg polls this during blocking I/O, and a non-zero result aborts the call. The flag
    // pointer is the one the reader held when open ran, and a null pointer never interrupts.
    static int interrupted(void* self) {
        const std::atomic<bool>* flag = static_cast<Impl*>(self)->cancel;
        return flag && flag->load() ? 1 : 0;
    }
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    int stream = -1;
    SampleKind kind = SampleKind::Int16Interleaved;
    int outChannels = 2;
    int outRate = 0;
    // Counts output frames from the stream start, including frames dropped after a seek. It is -1
    // between a seek and the first decoded frame.
    qint64 delivered = 0;
    // After a seek: output frames before this one (in output frames from the start) are dropped.
    qint64 skipUntil = -1;
    // The three stages finish in order: packets run out, then the decoder is drained, then the
    // resampler.
    bool inputDone = false;   // no more packets
    bool decoderDone = false; // decoder drained
    bool swrDone = false;
    Frame frame;
    Packet packet;

    ~Impl() {
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
    }

    // Converts `in` (or drains the resampler when null) into the chunk.
    Error convert(const AVFrame* in, AudioChunk& chunk) {
        const int inCount = in ? in->nb_samples : 0;
        // cap is the most output swr can produce for inCount input frames plus what it still
        // buffers. The buffers are sized to it, and out[8] matches open's limit of 8 channels.
        const int cap = swr_get_out_samples(swr, inCount);
        if (cap < 0)
            return Error::fromResult(cap, "swr_get_out_samples");
        chunk.frames = 0;
        if (cap == 0)
            return {};
        uint8_t* out[8] = {};
        if (kind == SampleKind::Int16Interleaved) {
            chunk.interleaved.resize(size_t(cap) * size_t(outChannels));
            out[0] = reinterpret_cast<uint8_t*>(chunk.interleaved.data());
        } else {
            chunk.planes.resize(size_t(outChannels));
            for (int c = 0; c < outChannels; ++c) {
                chunk.planes[size_t(c)].resize(size_t(cap));
                out[c] = reinterpret_cast<uint8_t*>(chunk.planes[size_t(c)].data());
            }
        }
        const int n = swr_convert(swr, out, cap,
                                  in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, inCount);
        if (n < 0)
            return Error::fromResult(n, "swr_convert");
        // Frames a seek asked to skip, from the front of this block.
        int drop = 0;
        // Frames up to skipUntil are cut from the front. For example, with skipUntil 44100,
        // delivered 43000 and n = 1152, drop = 1100, so 52 frames are kept and delivered becomes
        // 44152.
        if (skipUntil > delivered)
            drop = int(std::min<qint64>(n, skipUntil - delivered));
        chunk.frames = n - drop;
        if (kind == SampleKind::Int16Interleaved) {
            chunk.interleaved.erase(chunk.interleaved.begin(),
                                    chunk.interleaved.begin() + ptrdiff_t(drop) * outChannels);
            chunk.interleaved.resize(size_t(n - drop) * size_t(outChannels));
        } else {
            for (auto& p : chunk.planes) {
                p.erase(p.begin(), p.begin() + drop);
                p.resize(size_t(n - drop));
            }
        }
        delivered += n;
        return {};
    }

    // The frame's start in output frames, from its timestamp; -1 when it has none.
    qint64 frameStart(const AVFrame* f) const {
        // The best-effort timestamp is preferred, taken relative to the stream start and rescaled
        // to output frames. For example, 90000 ticks at 1/90000 with outRate 44100 gives 44100.
        const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (ts == AV_NOPTS_VALUE)
            return -1;
        const AVStream* s = fmt->streams[stream];
        int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        return av_rescale_q(ts - start, s->time_base, AVRational{1, outRate});
    }
};

AudioReader::AudioReader() = default;
AudioReader::~AudioReader() = default;
AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;

void AudioReader::close() {
    d_.reset();
}
bool AudioReader::isOpen() const {
    return d_ != nullptr;
}

Error AudioReader::open(const QString& path, SampleKind kind, int outChannels, int outRate) {
    quietLibraryLog();
    // The old file is closed first, so a failed open leaves the reader closed. The new state lives
    // in the local d until the very end, and every early return frees what was set up so far
    // through Impl's destructor.
    close();
    if (outChannels < 1 || outChannels > 8)
        return Error(AVERROR(EINVAL), QStringLiteral("open: 1 to 8 output channels"));
    auto d = std::make_unique<Impl>();
    d->kind = kind;
    d->outChannels = outChannels;
    d->cancel = cancel_;
    if (path.isEmpty())
        return Error(AVERROR(ENOENT), QStringLiteral("open: no path"));
    d->fmt = avformat_alloc_context();
    if (!d->fmt)
        return Error(AVERROR(ENOMEM), QStringLiteral("avformat_alloc_context: out of memory"));
    // The callback is set before avformat_open_input so that probing can be cancelled too.
    d->fmt->interrupt_callback = {&Impl::interrupted, d.get()};
    // Probing and the stream analysis look at a bounded part of the file, however it is made.
    d->fmt->probesize = kProbeBytes;
    d->fmt->format_probesize = kProbeBytes;
    d->fmt->max_analyze_duration = kAnalyzeSeconds * AV_TIME_BASE;
    // A path is a file, never a URL of another protocol ("concat:", "http:"), and the file is read only as
    // one of the formats the suite handles, so no playlist inside it can name other files or addresses.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    // The explicit "file:" prefix makes FFmpeg use the file protocol whatever the encoded name
    // looks like.
    const QByteArray url = "file:" + tn::filenames::encodeName(path);
    int rc = avformat_open_input(&d->fmt, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return Error::fromResult(rc, "avformat_open_input");
    if ((rc = avformat_find_stream_info(d->fmt, nullptr)) < 0)
        return Error::fromResult(rc, "avformat_find_stream_info");
    const AVCodec* decoder = nullptr;
    // On success rc is the chosen stream's index and decoder is set for it.
    rc = av_find_best_stream(d->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (rc < 0)
        return Error::fromResult(rc, "av_find_best_stream");
    d->stream = rc;
    // The demuxer skips the other streams. read also checks stream_index, because av_read_frame
    // can still return their packets.
    for (unsigned i = 0; i < d->fmt->nb_streams; ++i)
        if (int(i) != d->stream)
            d->fmt->streams[i]->discard = AVDISCARD_ALL;
    d->codec = avcodec_alloc_context3(decoder);
    if (!d->codec)
        return Error(AVERROR(ENOMEM), QStringLiteral("avcodec_alloc_context3: out of memory"));
    if ((rc = avcodec_parameters_to_context(d->codec, d->fmt->streams[d->stream]->codecpar)) < 0)
        return Error::fromResult(rc, "avcodec_parameters_to_context");
    if ((rc = avcodec_open2(d->codec, decoder, nullptr)) < 0)
        return Error::fromResult(rc, "avcodec_open2");
    // The resampler setup below needs a positive source rate and channel count.
    if (d->codec->sample_rate <= 0 || d->codec->ch_layout.nb_channels <= 0)
        return Error(AVERROR_INVALIDDATA,
                     QStringLiteral("open: the audio stream states no rate or channels"));
    // An unordered layout gets the default layout for its channel count, so the resampler has
    // channel positions to map.
    if (d->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&d->codec->ch_layout, d->codec->ch_layout.nb_channels);

    // A rate of 0 or below keeps the source rate.
    d->outRate = outRate > 0 ? outRate : d->codec->sample_rate;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels);
    const AVSampleFormat outFormat =
        kind == SampleKind::Int16Interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    rc = swr_alloc_set_opts2(&d->swr, &outLayout, outFormat, d->outRate, &d->codec->ch_layout,
                             d->codec->sample_fmt, d->codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0)
        return Error::fromResult(rc, "swr_alloc_set_opts2");
    // One source channel goes to every output channel at full level, not split between them.
    if (d->codec->ch_layout.nb_channels == 1 && outChannels == 2) {
        double matrix[2] = {1.0, 1.0};
        swr_set_matrix(d->swr, matrix, 1);
    }
    if ((rc = swr_init(d->swr)) < 0)
        return Error::fromResult(rc, "swr_init");
    d_ = std::move(d);
    return {};
}

int AudioReader::sourceRate() const {
    return d_ ? d_->codec->sample_rate : 0;
}
int AudioReader::sourceChannels() const {
    return d_ ? d_->codec->ch_layout.nb_channels : 0;
}
int AudioReader::outputRate() const {
    return d_ ? d_->outRate : 0;
}

// The stream's own duration comes first, in its time base: 441000 ticks at 1/44100 is 10.0 s. The
// container's duration in AV_TIME_BASE units comes next, and 0 means unknown.
double AudioReader::duration() const {
    if (!d_)
        return 0;
    const AVStream* s = d_->fmt->streams[d_->stream];
    if (s->duration > 0 && s->time_base.den > 0)
        return double(s->duration) * av_q2d(s->time_base);
    if (d_->fmt->duration > 0)
        return double(d_->fmt->duration) / AV_TIME_BASE;
    return 0;
}

double AudioReader::position() const {
    if (!d_ || d_->outRate <= 0)
        return 0;
    // While a seek is pending, the target is reported: skipUntil 88200 at 44100 Hz is 2.0 s.
    return double(d_->delivered < 0 ? d_->skipUntil : d_->delivered) / d_->outRate;
}

QString AudioReader::formatName() const {
    return d_ && d_->fmt->iformat ? QString::fromLatin1(d_->fmt->iformat->name) : QString();
}

// The loop ends with a non-empty chunk, an error, or end set with zero frames. Frames dropped
// entirely after a seek, or held back by the resampler, make it go round again.
Error AudioReader::read(AudioChunk& chunk, bool* end) {
    *end = false;
    chunk.frames = 0;
    if (!d_)
        return Error(AVERROR(EINVAL), QStringLiteral("read: no file open"));
    Impl& d = *d_;
    for (;;) {
        if (d.decoderDone) {
            // No frame came after the seek, so the position is taken as the target.
            if (d.delivered < 0) // a seek past the last frame
                d.delivered = d.skipUntil;
            if (d.swrDone) {
                *end = true;
                return {};
            }
            // A null input flushes what swr still holds. Only an empty flush marks the resampler
            // done and sets end, so a non-empty flush is followed by another one on the next call.
            if (Error e = d.convert(nullptr, chunk); !e.ok())
                return e;
            if (chunk.frames == 0) {
                d.swrDone = true;
                *end = true;
            }
            return {};
        }
        int rc = avcodec_receive_frame(d.codec, d.frame.get());
        if (rc == 0) {
            // Only the first frame after a seek matters, because it moves delivered off -1. If the
            // decoder lands at frame 87000 for a target of 88200, delivered starts at 87000 and
            // the first 1200 frames are dropped. A frame with no timestamp counts as starting at
            // the target.
            if (d.skipUntil >= 0) {
                // The first frame after a seek says where the decoder landed; count from there.
                const qint64 at = d.frameStart(d.frame.get());
                if (at >= 0 && d.delivered < 0)
                    d.delivered = at;
                else if (d.delivered < 0)
                    d.delivered = d.skipUntil;
            }
            Error e = d.convert(d.frame.get(), chunk);
            d.frame.unref();
            if (!e.ok() || chunk.frames > 0)
                return e;
            continue;
        }
        if (rc == AVERROR_EOF) {
            d.decoderDone = true;
            continue;
        }
        if (rc != AVERROR(EAGAIN))
            return Error::fromResult(rc, "avcodec_receive_frame");
        if (d.inputDone) {
            // Already drained: a decoder that still asks for input has nothing more to give.
            d.decoderDone = true;
            continue;
        }
        rc = av_read_frame(d.fmt, d.packet.get());
        if (rc == AVERROR_EOF) {
            d.inputDone = true;
            // The null packet puts the decoder into draining, and it then returns EOF once its
            // last frames are out.
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        if (rc < 0)
            return Error::fromResult(rc, "av_read_frame");
        // Packets of other streams are released without decoding.
        if (d.packet->stream_index == d.stream) {
            rc = avcodec_send_packet(d.codec, d.packet.get());
            // A damaged packet is skipped as players do; the stream goes on.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                d.packet.unref();
                return Error::fromResult(rc, "avcodec_send_packet");
            }
        }
        d.packet.unref();
    }
}

Error AudioReader::seek(double seconds) {
    if (!d_)
        return Error(AVERROR(EINVAL), QStringLiteral("seek: no file open"));
    Impl& d = *d_;
    // Negative values and NaN both fail the test and become 0.
    if (!(seconds > 0))
        seconds = 0;
    const AVStream* s = d.fmt->streams[d.stream];
    const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    // The target is the requested second in the stream's time base, offset by the stream start.
    const int64_t target = start + av_rescale_q(int64_t(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, s->time_base);
    // Land on or before the target, then decode forward and drop what lies before it.
    int rc = avformat_seek_file(d.fmt, d.stream, INT64_MIN, target, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0)
        rc = av_seek_frame(d.fmt, d.stream, target, AVSEEK_FLAG_BACKWARD);
    // If both seek calls fail, the method returns before any state changes, so reading goes on
    // from where it was.
    if (rc < 0)
        return Error::fromResult(rc, "avformat_seek_file");
    avcodec_flush_buffers(d.codec);
    // Drop what the resampler still holds from before the seek.
    swr_close(d.swr);
    if ((rc = swr_init(d.swr)) < 0)
        return Error::fromResult(rc, "swr_init");
    d.inputDone = d.decoderDone = d.swrDone = false;
    d.packet.unref();
    d.frame.unref();
    // The target in output frames: 1.5 s at 44100 Hz gives 66150.
    d.skipUntil = qint64(std::llround(seconds * d.outRate));
    d.delivered = -1; // set by the first decoded frame
    return {};
}

} // namespace tn::av

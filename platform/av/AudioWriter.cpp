/*
 * Encodes planar float audio with an FFmpeg encoder and writes it into a file through an FFmpeg
 * muxer. open builds the output context, the encoder, one stream and a sample FIFO, opens the file
 * and writes the header; the writer counts as open only once every step has succeeded. write
 * appends samples to the FIFO and encodes as many whole encoder frames as it holds, carrying the
 * remainder forward. finish pads and encodes the remainder, drains the encoder and writes the
 * trailer, after which write and finish return EINVAL. Impl owns every FFmpeg object and frees it
 * on each exit path.
 */
#include "platform/av/AudioWriter.h"
#include "platform/filenames/FileNames.h"

#include "platform/av/Frame.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
}

namespace tn::av {

namespace {

// The ASF packet's own header and one payload's header, with room to spare (the muxer needs about 30 bytes).
constexpr int kAsfPacketOverhead = 32;

} // namespace

// `pts` and `encoded` both count samples per channel; `pts` includes the silence finish pads with,
// while `encoded` counts only caller samples. `frame` and `packet` are reused for every encode.
struct AudioWriter::Impl {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVStream* stream = nullptr;
    bool headerWritten = false;
    qint64 pts = 0;
    qint64 encoded = 0;
    Frame frame;
    Packet packet;

    // Runs after a failed open as well as after finish: each free accepts an object never created,
    // and pb is closed here only when finish did not close it.
    ~Impl() {
        av_audio_fifo_free(fifo);
        avcodec_free_context(&codec);
        if (fmt) {
            if (fmt->pb)
                avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Takes every packet the encoder has ready. EAGAIN (it needs more input) and EOF (it is fully
    // flushed) both end the loop with success.
    Error drainPackets() {
        for (;;) {
            int rc = avcodec_receive_packet(codec, packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return {};
            if (rc < 0)
                return Error::fromResult(rc, "avcodec_receive_packet");
            // avformat_write_header may replace the stream's time base, so timestamps move from
            // samples to the stream's units, e.g. pts 44100 at 1/44100 becomes 1000 at 1/1000.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(fmt, packet.get());
            packet.unref();
            if (rc < 0)
                return Error::fromResult(rc, "av_interleaved_write_frame");
        }
    }

    // Encodes one frame of `n` samples from the buffer (n may be short at the end).
    Error encodeFromFifo(int n) {
        // Drops the previous frame's buffers, which the encoder may still reference, so that
        // av_frame_get_buffer allocates fresh ones for this frame.
        frame.unref();
        frame->nb_samples = n;
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        int rc = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
        if (rc < 0 || (rc = av_frame_get_buffer(frame.get(), 0)) < 0)
            return Error::fromResult(rc, "av_frame_get_buffer");
        // Callers only ask for n when the FIFO holds at least n samples: write checks the size,
        // and finish pads first.
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) != n)
            return Error(AVERROR_BUG, QStringLiteral("av_audio_fifo_read: short read"));
        // The codec time base is 1/sampleRate, so pts advances by samples: with 2048-sample
        // frames, successive frames carry 0, 2048, 4096.
        frame->pts = pts;
        pts += n;
        encoded += n;
        if ((rc = avcodec_send_frame(codec, frame.get())) < 0)
            return Error::fromResult(rc, "avcodec_send_frame");
        return drainPackets();
    }
};

// Defined here, where Impl is complete, because unique_ptr<Impl> must see the full type to delete
// it.
AudioWriter::AudioWriter() = default;
AudioWriter::~AudioWriter() = default;
AudioWriter::AudioWriter(AudioWriter&&) noexcept = default;
AudioWriter& AudioWriter::operator=(AudioWriter&&) noexcept = default;

bool AudioWriter::isOpen() const {
    return d_ != nullptr;
}

// Any file already open is discarded without a trailer. The new one is built in a local and moved
// into d_ only on success, so a failure leaves isOpen false and the local's destructor frees the
// partial work.
Error AudioWriter::open(const QString& path, const WriterSettings& s) {
    quietLibraryLog();
    d_.reset();
    auto d = std::make_unique<Impl>();
    const QByteArray file = tn::filenames::encodeName(path);
    int rc = avformat_alloc_output_context2(&d->fmt, nullptr, s.container.toLatin1().constData(),
                                            file.constData());
    if (rc < 0 || !d->fmt)
        return Error::fromResult(rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND, "avformat_alloc_output_context2");
    const AVCodec* enc = avcodec_find_encoder_by_name(s.encoder.toLatin1().constData());
    if (!enc)
        return Error(AVERROR_ENCODER_NOT_FOUND, QStringLiteral("no encoder %1").arg(s.encoder));
    d->stream = avformat_new_stream(d->fmt, nullptr);
    d->codec = avcodec_alloc_context3(enc);
    if (!d->stream || !d->codec)
        return Error(AVERROR(ENOMEM), QStringLiteral("open: out of memory"));
    // The encoder always receives planar float, the layout write takes. An encoder that does not
    // accept it fails in avcodec_open2.
    d->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d->codec->sample_rate = s.sampleRate;
    d->codec->bit_rate = s.bitrate;
    av_channel_layout_default(&d->codec->ch_layout, s.channels);
    d->codec->time_base = AVRational{1, s.sampleRate};
    if (d->fmt->oformat->flags & AVFMT_GLOBALHEADER)
        d->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(d->codec, enc, nullptr)) < 0)
        return Error::fromResult(rc, "avcodec_open2");
    if ((rc = avcodec_parameters_from_context(d->stream->codecpar, d->codec)) < 0)
        return Error::fromResult(rc, "avcodec_parameters_from_context");
    d->stream->time_base = d->codec->time_base;
    // The FIFO starts with room for four frames, or four samples when frame_size is 0;
    // av_audio_fifo_write grows it when more is written.
    d->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, s.channels, std::max(d->codec->frame_size, 1) * 4);
    if (!d->fifo)
        return Error(AVERROR(ENOMEM), QStringLiteral("av_audio_fifo_alloc: out of memory"));
    // The path is a file, never a URL of another protocol.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The "file:" prefix makes a name such as "odd:name.wav" a file rather than a protocol, and
    // the whitelist rejects every other protocol.
    const QByteArray url = QByteArray("file:") + file;
    rc = avio_open2(&d->fmt->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return Error::fromResult(rc, "avio_open");
    // The ASF muxer's packets are 3,200 bytes unless told; packets a whole number of frames do not fill are
    // padded, so a 320 kbit/s stream would take 552 kbit/s on disc and 192 kbit/s 276. A packet that holds one
    // frame and its headers keeps the asked rate.
    AVDictionary* muxer = nullptr;
    // block_align is only known after avcodec_open2. When it is 0, the muxer keeps its default
    // packet size.
    if (s.container == QLatin1String("asf") && d->codec->block_align > 0)
        av_dict_set_int(&muxer, "packet_size", d->codec->block_align + kAsfPacketOverhead, 0);
    rc = avformat_write_header(d->fmt, &muxer);
    av_dict_free(&muxer);
    if (rc < 0)
        return Error::fromResult(rc, "avformat_write_header");
    d->headerWritten = true;
    d_ = std::move(d);
    return {};
}

// planes must point to one array of at least `frames` floats for each channel the writer was
// opened with. For example, with 2048-sample frames and writes of 1000, the third write brings the
// FIFO to 3000, one frame is encoded and 952 samples wait.
Error AudioWriter::write(const float* const* planes, int frames) {
    if (!d_)
        return Error(AVERROR(EINVAL), QStringLiteral("write: no file open"));
    if (frames <= 0)
        return {};
    Impl& d = *d_;
    if (av_audio_fifo_write(d.fifo, reinterpret_cast<void**>(const_cast<float**>(planes)), frames) != frames)
        return Error(AVERROR(ENOMEM), QStringLiteral("av_audio_fifo_write: out of memory"));
    // An encoder with frame_size 0 accepts any count, so everything just written goes into one
    // frame.
    const int size = d.codec->frame_size > 0 ? d.codec->frame_size : frames;
    while (av_audio_fifo_size(d.fifo) >= size)
        if (Error e = d.encodeFromFifo(size); !e.ok())
            return e;
    return {};
}

Error AudioWriter::finish() {
    if (!d_)
        return Error(AVERROR(EINVAL), QStringLiteral("finish: no file open"));
    Impl& d = *d_;
    if (const int rest = av_audio_fifo_size(d.fifo); rest > 0) {
        // A fixed-frame encoder takes the last frame padded with silence.
        const bool variable = d.codec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
        // Variable-frame-size encoders, and those with frame_size 0, take the short remainder as
        // it is.
        const int size = d.codec->frame_size > 0 && !variable ? d.codec->frame_size : rest;
        // For example, with frame_size 2048 and 952 samples left, 1096 zero samples are appended
        // to each channel.
        if (size > rest) {
            std::vector<std::vector<float>> silence(size_t(d.codec->ch_layout.nb_channels),
                                                    std::vector<float>(size_t(size - rest)));
            std::vector<float*> ptrs;
            for (auto& p : silence)
                ptrs.push_back(p.data());
            av_audio_fifo_write(d.fifo, reinterpret_cast<void**>(ptrs.data()), size - rest);
        }
        if (Error e = d.encodeFromFifo(size); !e.ok())
            return e;
        // Removes the padding from the count, so that encodedSeconds reflects only the caller's
        // audio.
        d.encoded -= size - rest;
    }
    // A null frame puts the encoder into draining; drainPackets then collects everything until
    // EOF.
    int rc = avcodec_send_frame(d.codec, nullptr);
    if (rc < 0)
        return Error::fromResult(rc, "avcodec_send_frame");
    if (Error e = d.drainPackets(); !e.ok())
        return e;
    if ((rc = av_write_trailer(d.fmt)) < 0)
        return Error::fromResult(rc, "av_write_trailer");
    // Closing here reports a failed close. avio_closep nulls pb, so ~Impl does not close the file
    // again.
    if ((rc = avio_closep(&d.fmt->pb)) < 0)
        return Error::fromResult(rc, "avio_close");
    d_.reset();
    return {};
}

// Counts only samples already passed to the encoder; samples still in the FIFO are not included.
// Returns 0 once finish has closed the writer.
double AudioWriter::encodedSeconds() const {
    return d_ && d_->codec->sample_rate > 0 ? double(d_->encoded) / d_->codec->sample_rate : 0;
}

// The current output position of the file, which is 0 when nothing is open.
qint64 AudioWriter::bytesWritten() const {
    return d_ && d_->fmt->pb ? avio_tell(d_->fmt->pb) : 0;
}

} // namespace tn::av

/*
 * Opens a RIFF WAVE file and serves its 16-bit PCM sample data one block at a time through a
 * single heap buffer. OpenFile finds the WAVE form, the fmt chunk and a data chunk that follows
 * it, and records where the data starts and how long it is. It then sizes the buffer from the
 * block size in frames. Read and the two seeks all work on position_, a byte offset into the data.
 * Every failure is thrown through RaiseError, and the block size can change only while no file is
 * open.
 */
#include "audio/wavreader/WavReader.h"

#include "audio/riff/RiffWalker.h"

#include <QtEndian>
#include <cstring>
#include <new>

namespace tn::audio {

namespace {

// The cap keeps a caller's block size from asking for an absurd allocation.
constexpr qint64 kMaxBlockBytes = qint64(64) << 20;

// Codes 1 to 9 each have a text; any other code gives an empty message.
const char* errorText(int code) {
    switch (code) {
    case 1:
        return "Only stereo 16 bit wave files supported.";
    case 2:
        return "Unable to open file.";
    case 3:
        return "Not a Wave file.";
    case 4:
        return "Unable to retrieve format chunk";
    case 5:
        return "Error reading format";
    case 6:
        return "No Wave File Open";
    case 7:
        return "Insufficient memory";
    case 8:
        return "Position out of range";
    case 9:
        return "Cannot change buffer size whilst a file is open.";
    }
    return "";
}

} // namespace

// Releases the file and the buffer.
cWavReader::~cWavReader() {
    CloseFile();
}

void cWavReader::RaiseError(int code) const {
    // The thrown number is 29670 plus the code, so code 5 is thrown as 29675.
    throw AudioError(29670 + code, AudioError::sourceOf("cWavePlayer"), QLatin1String(errorText(code)));
}

void cWavReader::setFileName(const QString& path) {
    // OpenFile returns false without throwing only for an empty path, and throws on any other
    // failure, so fileName_ changes only on a successful open.
    if (OpenFile(path))
        fileName_ = path;
}

void cWavReader::CloseFile() {
    // channels_, sampleRate_ and fileName_ survive a close; dataSize_ going to 0 makes AudioLength
    // 0.
    file_.reset();
    FreeBuffer();
    dataStart_ = dataSize_ = position_ = lastRead_ = blockBytes_ = 0;
}

bool cWavReader::OpenFile(const QString& path) {
    // Closing first means a failed open leaves the reader closed rather than on the previous file.
    CloseFile();
    if (path.isEmpty())
        return false;
    // The file stays in a local until every check passes, so a throw leaves file_ null.
    auto file = std::make_unique<FileSource>();
    if (!file->open(path))
        RaiseError(2);
    const auto form = riff::findForm(*file, "WAVE");
    if (!form)
        RaiseError(3);
    const auto fmt = riff::findChunk(*file, *form, "fmt ");
    if (!fmt)
        RaiseError(4);
    uchar area[50] = {};
    // Reads at most 50 bytes of the fmt body. A two-byte fmt chunk has a size below 16 and raises
    // code 5.
    const qint64 want = std::min<qint64>(fmt->declaredSize, sizeof area);
    if (fmt->size < 16 || file->readAt(fmt->dataOffset, reinterpret_cast<char*>(area), want) < 16)
        RaiseError(5);
    // Fmt body offsets: channels at 2, rate at 4, bits per sample at 14. The format tag at offset
    // 0 is not read.
    const int channels = qFromLittleEndian<quint16>(area + 2);
    const int rate = int(qFromLittleEndian<quint32>(area + 4));
    const int bits = qFromLittleEndian<quint16>(area + 14);
    if (bits != 16 || (channels != 1 && channels != 2))
        RaiseError(1);
    // The search begins at the end of the fmt chunk, so a data chunk placed before fmt is not
    // found and raises code 6.
    const auto data = riff::findChunk(*file, *form, "data", fmt->end());
    if (!data)
        RaiseError(6);
    channels_ = channels;
    sampleRate_ = rate;
    dataStart_ = data->dataOffset;
    dataSize_ = data->size;
    position_ = 0;
    file_ = std::move(file);
    // The buffer is sized after channels_ is set, because frameBytes depends on it.
    if (!AllocBuffer()) {
        CloseFile();
        RaiseError(7);
    }
    return true;
}

bool cWavReader::AllocBuffer() {
    FreeBuffer();
    // Dividing the cap avoids overflow: stereo allows up to 16777216 frames. A size of zero or
    // less also fails, and OpenFile reports that as code 7.
    if (blockFrames_ <= 0 || blockFrames_ > kMaxBlockBytes / frameBytes())
        return false;
    blockBytes_ = blockFrames_ * frameBytes();
    // (bytes + 1) / 2 zero-filled samples; the default of 32768 stereo frames gives 65536.
    buffer_.reset(new (std::nothrow) int16_t[size_t(blockBytes_ + 1) / 2]());
    return buffer_ != nullptr;
}

bool cWavReader::Read() {
    if (!isOpen())
        RaiseError(6);
    const qint64 remaining = dataSize_ - position_;
    const qint64 n = std::min(remaining, blockBytes_);
    // Past the end, lastRead_ is left untouched, so ReadSize still reports the previous block.
    if (n <= 0)
        return false;
    // A file cut short reads as what is there; the rest of the block counts as silence.
    const qint64 got = file_->readAt(dataStart_ + position_, reinterpret_cast<char*>(buffer_.get()), n);
    // A negative return counts as zero bytes read.
    if (got < n)
        std::memset(reinterpret_cast<char*>(buffer_.get()) + std::max<qint64>(got, 0), 0,
                    size_t(n - std::max<qint64>(got, 0)));
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        for (qint64 i = 0; i < n / 2; ++i)
            buffer_[i] = qFromLittleEndian(buffer_[i]);
    position_ += n;
    lastRead_ = n;
    // True only when data remains beyond this block. With 10 stereo frames and 4-frame blocks (40
    // and 16 bytes), the remaining byte counts are 40, 24 and 8, giving true, true, false.
    return remaining > blockBytes_;
}

void cWavReader::SeekAbsolute(qint64 frame) {
    // frame equal to AudioLength is allowed and places the position at the end.
    if (!isOpen() || frame < 0 || frame * frameBytes() > dataSize_)
        RaiseError(8);
    position_ = frame * frameBytes();
}

void cWavReader::SeekRelative(qint64 frames) {
    const qint64 target = position_ + frames * frameBytes();
    if (!isOpen() || target < 0 || target > dataSize_)
        RaiseError(8);
    position_ = target;
}

void cWavReader::setReadBufferSize(qint64 frames) {
    if (isOpen())
        RaiseError(9);
    // The size is not checked here; AllocBuffer checks it on the next open.
    blockFrames_ = frames;
}

} // namespace tn::audio

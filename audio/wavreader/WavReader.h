#pragma once
// Hands out the sample data of a 16-bit PCM WAV file block by block through one buffer.
#include "audio/codecerror/AudioError.h"
#include "audio/input/ByteSource.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace tn::audio {

// Positions and lengths at the interface count sample frames (one 16-bit sample per channel). Errors are
// thrown as AudioError 29670 + code.
class cWavReader {
public:
    cWavReader() = default;
    ~cWavReader();
    cWavReader(const cWavReader&) = delete;
    cWavReader& operator=(const cWavReader&) = delete;

    QString FileName() const { return fileName_; }
    // Opens the file; the name is kept only when the open succeeds. An empty name opens nothing.
    void setFileName(const QString& path);
    void CloseFile();
    bool OpenFile(const QString& path);
    // Fills the buffer with the next block; true while more sample data follows it.
    bool Read();
    // Byte offset from the start of the data where the next Read begins.
    qint64 BufferStartPosition() const { return isOpen() ? position_ : 0; }
    qint64 AudioLength() const { return dataSize_ / frameBytes(); }
    void SeekAbsolute(qint64 frame);
    void SeekRelative(qint64 frames);
    qint64 ReadBufferSize() const { return blockFrames_; }
    void setReadBufferSize(qint64 frames);
    qint64 ReadSize() const { return lastRead_ / frameBytes(); }
    const int16_t* ReadBufferPtr() const { return buffer_.get(); }

    // The format of the open file.
    int Channels() const { return channels_; }
    int SampleRate() const { return sampleRate_; }

    bool isOpen() const { return file_ != nullptr; }

private:
    [[noreturn]] void RaiseError(int code) const;
    bool AllocBuffer();
    void FreeBuffer() { buffer_.reset(); }
    qint64 frameBytes() const { return qint64(channels_) * 2; }

    QString fileName_;
    std::unique_ptr<FileSource> file_;
    int channels_ = 2;
    int sampleRate_ = 0;
    qint64 dataStart_ = 0;
    qint64 dataSize_ = 0;
    qint64 position_ = 0; // bytes from dataStart_
    qint64 blockFrames_ = 32768;
    qint64 blockBytes_ = 0; // blockFrames_ in bytes of the open file
    qint64 lastRead_ = 0;
    std::unique_ptr<int16_t[]> buffer_;
};

} // namespace tn::audio

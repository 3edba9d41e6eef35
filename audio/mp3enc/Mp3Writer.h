#pragma once
// One output buffer and one output file for the MP3 encoder; errors are thrown as AudioError 29870 + code.
#include "audio/codecerror/AudioError.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

namespace tn::audio {

class cMp3Writer {
public:
    cMp3Writer() = default;
    ~cMp3Writer();
    cMp3Writer(const cMp3Writer&) = delete;
    cMp3Writer& operator=(const cMp3Writer&) = delete;

    // Flushes and closes the file when one is open; a failed flush raises 29875.
    void CloseFile();
    // Creates the file anew (an existing one is truncated); the name is kept even when that fails.
    void setFileName(const QString& path);
    QString FileName() const { return fileName_; }
    qint32 BufferSize() const { return bufferSize_; }
    // Replaces the buffer by one of that many bytes.
    void setBufferSize(qint32 size);
    uint8_t* BufferPointer() const { return buffer_.get(); }
    // Writes `count` bytes from the start of the buffer; returns the bytes written.
    qint32 WriteBufferToFile(qint32 count);
    // Puts `count` bytes of the buffer back over the start of the file (the encoder's header frame), leaving
    // the write position at the end.
    void RewriteStart(qint32 count);

private:
    [[noreturn]] void RaiseError(const char* procedure, int code) const;
    bool AllocateBuffer(qint32 size);
    void FreeBuffer() { buffer_.reset(); }

    QString fileName_;
    qint32 bufferSize_ = 8192;
    std::unique_ptr<uint8_t[]> buffer_;
    QFile file_;
};

} // namespace tn::audio

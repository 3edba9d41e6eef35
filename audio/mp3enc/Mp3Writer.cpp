/*
 * Owns the MP3 encoder's output buffer and output file, and turns every failure into an AudioError
 * numbered 29870 plus a local code from 1 to 5. setFileName closes any earlier file, makes sure a
 * buffer exists and opens the new path emptied. WriteBufferToFile appends the first count bytes of
 * the buffer, and RewriteStart copies them over the file's start and then returns to the end.
 * setBufferSize replaces the buffer, so bytes already placed in it are lost. CloseFile flushes
 * before closing, so bytes that still fail to reach the disk raise code 5.
 */
#include "audio/mp3enc/Mp3Writer.h"

#include <new>

namespace tn::audio {

namespace {

// Upper bound for any buffer: 64 << 20 is 67,108,864 bytes. AllocateBuffer refuses larger sizes
// and sizes of zero or less.
constexpr qint32 kMaxBuffer = 64 << 20;

const char* errorText(int code) {
    switch (code) {
    case 1:
        return "Unable to allocate output buffer for writing";
    case 2:
        return "Unable to open file for writing";
    case 3:
        return "Cannot write more data than is available in the buffer";
    case 4:
        return "File not open for writing";
    case 5:
        return "Failed to write buffer to file";
    }
    // A code outside 1 to 5 gets an empty description.
    return "";
}

} // namespace

void cMp3Writer::RaiseError(const char* procedure, int code) const {
    // For example, code 2 becomes error number 29872, the number the tests expect when a file
    // cannot be opened.
    throw AudioError(29870 + code, AudioError::sourceOf(procedure), QLatin1String(errorText(code)));
}

cMp3Writer::~cMp3Writer() {
    if (file_.isOpen())
        file_.close();
}

void cMp3Writer::CloseFile() {
    if (file_.isOpen()) {
        // Buffered bytes that cannot be written are a failed write, not a quietly short file.
        const bool flushed = file_.flush();
        file_.close();
        if (!flushed)
            RaiseError("WriteBufferToFile", 5);
    }
}

void cMp3Writer::setFileName(const QString& path) {
    CloseFile();
    fileName_ = path;
    // A buffer is allocated here only when none exists yet. bufferSize_ starts at 8192, so a
    // writer that never calls setBufferSize still gets one.
    if (!buffer_ && !AllocateBuffer(bufferSize_))
        RaiseError("AllocateBuffer", 1);
    file_.setFileName(path);
    // An empty path fails before any open is tried. Truncate empties an existing file: in the
    // tests a 5000-byte file reads as 0 bytes once this returns.
    if (path.isEmpty() || !file_.open(QIODevice::ReadWrite | QIODevice::Truncate))
        RaiseError("OpenFile", 2);
}

void cMp3Writer::setBufferSize(qint32 size) {
    // The old buffer is freed first. If the new allocation fails, the writer is left with no
    // buffer and bufferSize_ keeps its old value, so later writes raise code 4.
    FreeBuffer();
    if (!AllocateBuffer(size))
        RaiseError("AllocateBuffer", 1);
    bufferSize_ = size;
}

bool cMp3Writer::AllocateBuffer(qint32 size) {
    if (size <= 0 || size > kMaxBuffer)
        return false;
    // The trailing () zero-fills the new bytes. nothrow turns a failed allocation into nullptr
    // instead of an exception.
    buffer_.reset(new (std::nothrow) uint8_t[size_t(size)]());
    return buffer_ != nullptr;
}

qint32 cMp3Writer::WriteBufferToFile(qint32 count) {
    // The count is checked before the file, so a bad count on a closed writer reports 29873, not
    // 29874.
    if (count > bufferSize_ || count < 0)
        RaiseError("WriteBufferToFile", 3);
    if (!file_.isOpen() || !buffer_)
        RaiseError("WriteBufferToFile", 4);
    // A count of zero is accepted as a no-op, but only after the file and buffer are known to
    // exist.
    if (count == 0)
        return 0;
    // A short write counts as a failure: no partial count is ever returned.
    if (file_.write(reinterpret_cast<const char*>(buffer_.get()), count) != count)
        RaiseError("WriteBufferToFile", 5);
    return count;
}

void cMp3Writer::RewriteStart(qint32 count) {
    if (count > bufferSize_ || count < 0)
        RaiseError("WriteBufferToFile", 3);
    if (!file_.isOpen() || !buffer_)
        RaiseError("WriteBufferToFile", 4);
    // end is the current write position. For example, after writes of 16 and 4 bytes it is 20, and
    // count may not exceed it, so a rewrite never makes the file longer.
    const qint64 end = file_.pos();
    if (count > end || !file_.seek(0) ||
        file_.write(reinterpret_cast<const char*>(buffer_.get()), count) != count || !file_.seek(end))
        RaiseError("WriteBufferToFile", 5);
}

} // namespace tn::audio

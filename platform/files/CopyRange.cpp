/*
 * Copies a byte range between open files and keeps the source's holes. copyRange asks the source
 * where the next data region starts and where it ends (SEEK_DATA, SEEK_HOLE). Each hole is
 * skipped, or zeroed by zeroRange when the destination is not fresh. Each data run is read and
 * written in pieces of at most kBlock bytes.
 */
#include "platform/files/CopyRange.h"

#include "platform/files/FileDescriptor.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>

namespace tn::files {

namespace {

// Zeroes a range of a file that already holds data: a hole where the file system makes one, else zero bytes.
bool zeroRange(int fd, qint64 at, qint64 length) {
    // The punch keeps the file's size; where it fails, zero bytes are written instead.
    if (length <= 0 || ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length) == 0)
        return true;
    static const QByteArray zeros(kBlock, '\0');
    for (qint64 done = 0; done < length;) {
        const qint64 n = std::min(kBlock, length - done);
        if (!writeFullAt(fd, zeros.constData(), size_t(n), at + done))
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool copyRange(int from, qint64 fromAt, int to, qint64 toAt, qint64 length, bool freshDestination,
               const std::function<void(qint64)>& progress) {
    QByteArray buffer;
    qint64 done = 0;
    while (done < length) {
        qint64 data = ::lseek(from, fromAt + done, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                data = fromAt + done; // no hole support: everything is data
            else
                data = fromAt + length; // only a hole is left
        }
        // SEEK_DATA may find data past the range; the clamp keeps the skipped hole inside it.
        data = std::min(data, fromAt + length);
        if (data > fromAt + done) {
            if (!freshDestination && !zeroRange(to, toAt + done, data - fromAt - done))
                return false;
            done = data - fromAt;
            if (progress)
                progress(done);
            continue;
        }
        qint64 hole = ::lseek(from, fromAt + done, SEEK_HOLE);
        if (hole < 0)
            hole = fromAt + length;
        const qint64 run = std::min(hole, fromAt + length) - (fromAt + done);
        if (buffer.isEmpty())
            buffer.resize(kBlock);
        // At least one byte is asked for, so a zero-length run still moves on.
        const qint64 want = std::min(kBlock, std::max<qint64>(run, 1));
        const ssize_t n = readFullAt(from, buffer.data(), size_t(want), fromAt + done);
        // A read that ends early, with the source shorter than the range, stops the copy as a
        // failure.
        if (n <= 0 || !writeFullAt(to, buffer.constData(), size_t(n), toAt + done))
            return false;
        done += n;
        if (progress)
            progress(done);
    }
    return true;
}

} // namespace tn::files

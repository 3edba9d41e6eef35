/*
 * Plays a sound file through the av audio reader, decoding to interleaved 16-bit samples at the
 * reader's output rate. The source counts the next frame it will hand out, so a seek to that same
 * frame does not move the decoder.
 */
#include "platform/playback/Source.h"

#include "platform/av/AudioReader.h"

#include <QFileInfo>

#include <cmath>

namespace tn::playback {

namespace {

class FileSource : public Source {
public:
    bool open(const QString& path, QString* error) {
        // Only a regular file: a folder named like a sound file, a pipe or a device would fail late or block.
        const QFileInfo info(path);
        if (!info.isFile()) {
            *error = QStringLiteral("not a file");
            return false;
        }
        const av::Error e = reader_.open(path, av::SampleKind::Int16Interleaved, 2);
        if (!e.ok()) {
            *error = e.message();
            return false;
        }
        // Length in frames from the duration in seconds: 3.5 s at 48000 Hz is 168000 frames.
        end_ = int64_t(std::llround(reader_.duration() * reader_.outputRate()));
        return true;
    }

    int rate() const override { return reader_.outputRate(); }
    int64_t firstFrame() const override { return 0; }
    int64_t endFrame() const override { return end_; }

    bool seek(int64_t frame, QString* error) override {
        if (frame == next_)
            return true;
        const av::Error e = reader_.seek(double(frame) / rate());
        if (!e.ok()) {
            *error = e.message();
            return false;
        }
        next_ = frame;
        return true;
    }

    bool read(std::vector<int16_t>& samples, QString* error) override {
        bool end = false;
        const av::Error e = reader_.read(chunk_, &end);
        if (!e.ok()) {
            *error = e.message();
            return false;
        }
        if (end) {
            samples.clear();
        } else {
            // Swapping hands over the decoded buffer without a copy and leaves the caller's old
            // vector in chunk_ for reuse. An empty vector marks the end.
            samples.swap(chunk_.interleaved);
            next_ += chunk_.frames;
        }
        return true;
    }

private:
    av::AudioReader reader_;
    av::AudioChunk chunk_;
    int64_t end_ = 0;
    int64_t next_ = 0;
};

} // namespace

// nullptr, with error set, when the path is not a regular file or the reader cannot open it.
std::unique_ptr<Source> openFileSource(const QString& path, QString* error) {
    auto source = std::make_unique<FileSource>();
    if (!source->open(path, error))
        return nullptr;
    return source;
}

} // namespace tn::playback

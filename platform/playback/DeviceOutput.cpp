/*
 * Plays samples on the default audio device through a Qt audio sink. The writer thread copies
 * frames into a bounded ring of bytes, and the sink pulls from that ring on a thread owned by the
 * output. An anchor object lives on that thread, so the sink can be created and destroyed there
 * with a blocking queued call. Closing the ring releases a writer waiting in put or drain, and
 * playedFrames counts the bytes the sink has pulled.
 */
#include "platform/playback/AudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tn::playback {

namespace {

// The samples between the writer and the sound device: the device pulls what it needs.
class Ring : public QIODevice {
public:
    // Opened read-only because the sink only pulls; writeData refuses writes, which go through put
    // instead.
    explicit Ring(int64_t capacity) : capacity_(capacity) { open(QIODevice::ReadOnly); }

    // Appends, waiting while the ring is full; false once closed.
    bool put(const char* data, int64_t size) {
        std::unique_lock lock(m_);
        while (size > 0) {
            cv_.wait(lock, [&] { return closed_ || int64_t(bytes_.size()) < capacity_; });
            if (closed_)
                return false;
            // Takes at most the free space, so a write larger than the room goes in pieces: with
            // 88200 bytes free, 100000 bytes go in as 88200, then 11800 once the sink has read
            // enough.
            const int64_t n = std::min<int64_t>(size, capacity_ - int64_t(bytes_.size()));
            bytes_.insert(bytes_.end(), data, data + n);
            data += n;
            size -= n;
        }
        return true;
    }
    void waitEmpty() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return closed_ || bytes_.empty(); });
    }
    void closeRing() {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }
    int64_t consumed() const { return consumed_.load(); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        std::lock_guard lock(m_);
        return qint64(bytes_.size()) + QIODevice::bytesAvailable();
    }

protected:
    // Hands the sink whatever is buffered, possibly 0 bytes, and wakes a writer waiting for room
    // or for an empty ring.
    qint64 readData(char* out, qint64 max) override {
        std::lock_guard lock(m_);
        const qint64 n = std::min<qint64>(max, qint64(bytes_.size()));
        std::copy(bytes_.begin(), bytes_.begin() + n, out);
        bytes_.erase(bytes_.begin(), bytes_.begin() + n);
        consumed_ += n;
        cv_.notify_all();
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<char> bytes_;
    int64_t capacity_;
    std::atomic<int64_t> consumed_{0};
    bool closed_ = false;
};

class DeviceOutput : public AudioOutput {
public:
    explicit DeviceOutput(QAudioDevice device) : device_(std::move(device)) {
        thread_.start();
    }
    ~DeviceOutput() override {
        stop();
        thread_.quit();
        thread_.wait();
    }

    bool start(int rate, int channels, QString* error) override {
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device_.isFormatSupported(format)) {
            if (error)
                *error = QStringLiteral("the audio device does not take this format");
            return false;
        }
        bytesPerFrame_ = channels * 2;
        // Capacity in bytes: at 44100 Hz stereo, 44100 * 4 / 2 = 88200 bytes. Each start makes a
        // new ring.
        ring_ = std::make_unique<Ring>(int64_t(rate) * bytesPerFrame_ / 2); // half a second
        bool ok = false;
        // The sink lives on the output's own thread, which runs its event loop.
        QMetaObject::invokeMethod(
            &anchor_,
            [&] {
                // Runs on the output's thread while the caller waits, so ok is set before it is
                // read; start must not be called from that thread itself, or the blocking call
                // would wait forever.
                sink_ = std::make_unique<QAudioSink>(device_, format);
                sink_->start(ring_.get());
                ok = sink_->error() == QAudio::NoError;
            },
            Qt::BlockingQueuedConnection);
        if (!ok && error)
            *error = QStringLiteral("the audio device cannot be opened");
        return ok;
    }

    void write(const int16_t* samples, int frames) override {
        if (ring_)
            ring_->put(reinterpret_cast<const char*>(samples), int64_t(frames) * bytesPerFrame_);
    }
    void drain() override {
        if (ring_)
            ring_->waitEmpty();
    }
    // Closes the ring first so a writer blocked in put or drain returns, then destroys the sink on
    // its own thread. The closed ring stays closed until the next start makes a new one.
    void stop() override {
        if (ring_)
            ring_->closeRing();
        if (sink_)
            QMetaObject::invokeMethod(&anchor_, [this] { sink_.reset(); }, Qt::BlockingQueuedConnection);
    }
    int64_t playedFrames() const override {
        return ring_ && bytesPerFrame_ ? ring_->consumed() / bytesPerFrame_ : 0;
    }

private:
    struct Thread : QThread {
        Thread(QObject* anchor) { anchor->moveToThread(this); }
    };
    QAudioDevice device_;
    QObject anchor_;
    Thread thread_{&anchor_};
    std::unique_ptr<Ring> ring_;
    std::unique_ptr<QAudioSink> sink_;
    int bytesPerFrame_ = 4;
};

} // namespace

// nullptr without a Qt application object, or when no default output device exists.
std::unique_ptr<AudioOutput> makeDeviceOutput() {
    if (!QCoreApplication::instance())
        return nullptr;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return nullptr;
    return std::make_unique<DeviceOutput>(device);
}

} // namespace tn::playback

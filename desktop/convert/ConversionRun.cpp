#include "desktop/convert/ConversionRun.h"

#include "audio/decoder/DSADecoder.h"
#include "audio/id3/ID3InfoClass.h"
#include "audio/info/MP3Info.h"
#include "audio/mp3enc/MP3LameEncoder.h"
#include "audio/wma/WMAInfo.h"
#include "audio/wmaenc/WMAEncoder.h"
#include "desktop/services/FileCopy.h"
#include "desktop/services/ProgramPaths.h"
#include "platform/av/AudioReader.h"
#include "platform/files/Files.h"
#include "platform/files/NewFile.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace tn::desktop {

QString statusText(RowStatus status) {
    switch (status) {
    case RowStatus::Ready:
        return QStringLiteral("ready");
    case RowStatus::Decoding:
        return QStringLiteral("decoding");
    case RowStatus::Encoding:
        return QStringLiteral("encoding");
    case RowStatus::Completed:
        return QStringLiteral("completed");
    case RowStatus::Failed:
        return QStringLiteral("failed");
    case RowStatus::Canceled:
        return QStringLiteral("canceled");
    }
    return {};
}

QString sourceType(const QString& path) {
    return path.right(3).toUpper();
}

namespace {

// What a file's worker reports; each call is made on the worker's thread.
struct Reports {
    std::function<void(RowStatus)> status;
    std::function<void(float percent)> progress;
    std::function<void()> stepDone;
};

struct FileTask {
    QString source, target;
    ConversionOptions options;
};

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO));
}

// A file whose tags could not be written is no finished conversion.
bool tagged(const files::EditResult& written, ConversionFailure* failure) {
    if (!written)
        *failure = {ConversionFailure::TagsFailed, written.reason};
    return written.written;
}

// Why the encoder or decoder gave up on a source: a file that cannot be opened, one that holds no audio of
// the suite's kinds (a text file named .mp3), or else the step's own reason.
ConversionFailure stepFailure(const QString& source, const QString& why, const std::atomic<bool>& cancel) {
    av::AudioReader reader;
    reader.setCancelFlag(&cancel);
    const av::Error opened = reader.open(source, av::SampleKind::Int16Interleaved, 2);
    if (opened.ok() || opened.interrupted())
        return {ConversionFailure::EncodeFailed, why};
    const int error = -opened.code(); // FFmpeg's codes are negated system error numbers
    if (error == ENOENT || error == EACCES || error == EPERM || error == EISDIR || error == ELOOP || error == EIO)
        return {ConversionFailure::SourceUnreadable, systemReason(error)};
    return {ConversionFailure::NotDecodable, {}};
}

TagValues sourceTags(const QString& source, const QString& type) {
    TagValues t;
    if (type == QLatin1String("WMA")) {
        audio::ovWMAInfo info;
        info.setWMAFile(source);
        if (info.Loaded()) {
            t.Album = info.Album().trimmed();
            t.Artist = info.Artist().trimmed();
            t.Title = info.Title().trimmed();
            t.Track = audio::trackNumberText(info.Track());
            t.Year = info.Year().trimmed();
            // The result's genre is one byte: a number outside it names no genre.
            const qint32 id = info.ID3v2GenreID();
            t.GenreID = id >= 0 && id <= 255 ? quint8(id) : 255;
            t.GenreText = info.GenreString().trimmed();
            // Many files name their genre by text alone; an MP3 result can hold only the number.
            if (t.GenreID == 255 && !t.GenreText.isEmpty()) {
                const qint32 byName = info.GenreIndex(t.GenreText);
                if (byName >= 0 && byName < 255)
                    t.GenreID = quint8(byName);
            }
        }
    } else if (type == QLatin1String("MP3")) {
        audio::ovMP3Info info;
        info.setMp3File(source);
        if (info.Loaded()) {
            const auto id3 = info.ID3Info();
            t.Album = id3->Album().trimmed();
            t.Artist = id3->Artist().trimmed();
            t.Title = id3->Title().trimmed();
            t.Track = audio::trackNumberText(id3->Track());
            t.Year = id3->Year().trimmed();
            t.GenreID = id3->Genre();
            t.GenreText = info.GenreDesc(t.GenreID);
        }
    }
    return t;
}

void applyOverrides(TagValues& t, const TagOverrides& o) {
    if (o.Title)
        t.Title = o.Title->trimmed();
    if (o.Artist)
        t.Artist = o.Artist->trimmed();
    if (o.Album)
        t.Album = o.Album->trimmed();
    if (o.Year)
        t.Year = o.Year->trimmed();
    if (o.setGenre) {
        t.GenreText = o.GenreText.trimmed();
        t.GenreID = o.GenreID;
    }
}

// Calls `stop` soon after the run's cancel flag is raised, while this thread waits in an audio object.
class CancelWatch {
public:
    CancelWatch(const std::atomic<bool>& flag, std::function<void()> stop) {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [&flag, stop = std::move(stop)] {
            if (flag)
                stop();
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

bool decode(const QString& type, const QString& from, const QString& to, const std::atomic<bool>& cancel) {
    audio::ovDSADecoder decoder;
    const CancelWatch watch(cancel, [&decoder] { decoder.Cancel(); });
    if (type == QLatin1String("MP3") && decoder.MP3DecAvailable())
        return decoder.MP3Decode(from, to, 600);
    if (type == QLatin1String("WMA") && decoder.WMADecAvailable())
        return decoder.WMADecode(from, to, 600);
    return false;
}

// Converts one file into a new file in its target's folder, unnamed until it takes the target's name at
// commit, in queue order; on failure or cancel nothing is left, and a kill leaves nothing there either.
// Encoders and taggers go by the name's extension, so the file is made in a folder of this file's own and then
// copied into the unnamed one, which is made first: a folder that cannot be written is known before any work.
std::shared_ptr<files::NewFile> convertFile(const FileTask& task, const std::atomic<bool>& cancel,
                                            const Reports& report, ConversionFailure* failure) {
    const QString out = task.options.outputType;
    const QString type = sourceType(task.source);
    if (out == QLatin1String("WAV") && type == QLatin1String("WAV")) {
        *failure = {ConversionFailure::AlreadyWav, {}};
        return {};
    }
    TagValues tags;
    if ((type == QLatin1String("WMA") || type == QLatin1String("MP3")) && out != QLatin1String("WAV"))
        tags = sourceTags(task.source, type);
    applyOverrides(tags, task.options.overrides);

    if (files::nameTaken(task.target)) {
        *failure = {ConversionFailure::TargetExists, {}};
        return {};
    }
    auto placed = std::make_shared<files::NewFile>(task.target, 0600);
    if (!placed->isOpen()) {
        *failure = {ConversionFailure::TargetFolder, systemReason(placed->error())};
        return {};
    }
    const std::unique_ptr<WorkFolder> work = MakeTempFolder(QStringLiteral("CONV"));
    if (!work) {
        *failure = {ConversionFailure::NoWorkFolder, {}};
        return {};
    }
    const QString made = work->filePath(QStringLiteral("converted.") + out.toLower());

    QString input = task.source;
    QString tempWav;
    QString why; // what the encoder said when it gave up
    bool success = false;
    bool lastStep = false; // the step that makes the result ran: it ends once the result is beside its target
    if (out == QLatin1String("MP3")) {
        if (type == QLatin1String("WMA") || type == QLatin1String("MP3")) {
            report.status(RowStatus::Decoding);
            // In the run's working folder: a kill leaves it to the next start's sweep with the folder.
            tempWav = MakeTempFileName(QStringLiteral(".WAV"), nullptr, nullptr, work->path());
            input = !tempWav.isEmpty() && decode(type, task.source, tempWav, cancel) ? tempWav : QString();
            report.stepDone();
        }
        if (!cancel && !input.isEmpty()) {
            report.status(RowStatus::Encoding);
            audio::ovMP3LameEncoder encoder;
            const CancelWatch watch(cancel, [&encoder] { encoder.CancelEncoding(); });
            QObject::connect(&encoder, &audio::ovMP3LameEncoder::EncodingProgress, report.progress);
            ApplyEncoderSetup(task.options.encoding, &encoder);
            encoder.setWaveFile(input);
            encoder.setMp3File(made);
            success = encoder.Encode();
            if (!success)
                why = encoder.LastError().description();
            else
                success = tagged(WriteMp3Tags(made, tags), failure);
            lastStep = true;
        }
    } else if (out == QLatin1String("WMA")) {
        if (!cancel) {
            report.status(RowStatus::Encoding);
            audio::ovWMAEncoder encoder;
            const CancelWatch watch(cancel, [&encoder] { encoder.CancelEncoding(); });
            QObject::connect(&encoder, &audio::ovWMAEncoder::EncodingProgress,
                             [&report](float percent, qint64) { report.progress(percent); });
            ApplyEncoderSetup(task.options.encoding, &encoder);
            encoder.setSourceFile(input);
            encoder.setTargetFile(made);
            success = encoder.Encode();
            if (!success)
                why = encoder.LastError();
            else
                success = tagged(WriteWmaTags(made, tags), failure);
            lastStep = true;
        }
    } else if (!cancel) {
        report.status(RowStatus::Decoding);
        success = decode(type, task.source, made, cancel);
        lastStep = true;
    }
    if (!tempWav.isEmpty())
        files::removeFile(tempWav);
    if (success && !cancel) {
        const CopyOutcome copied = copyInto(made, *placed, cancel);
        success = copied.kind == CopyOutcome::Copied;
        if (!success && copied.kind == CopyOutcome::Failed)
            *failure = {ConversionFailure::TargetFolder, systemReason(copied.errorNumber)};
    }
    if (lastStep && !cancel)
        report.stepDone();
    if (!success || cancel) {
        if (!cancel && failure->kind == ConversionFailure::None)
            *failure = stepFailure(task.source, why, cancel);
        return {}; // the unnamed file goes with it
    }
    return placed;
}

} // namespace

ConversionRun::ConversionRun(QVector<Row> rows, ConversionOptions options, Library library, FailurePrompt prompt,
                             QObject* parent)
    : QObject(parent), rows_(std::move(rows)), options_(std::move(options)), library_(std::move(library)),
      prompt_(std::move(prompt)) {
    state_.resize(rows_.size());
    parallel_ = options_.parallel > 0 ? options_.parallel : qMax(1, QThread::idealThreadCount());
    for (int row = 0; row < rows_.size(); ++row)
        totalSteps_ += stepsOf(row);
}

int ConversionRun::stepsOf(int row) const {
    // An MP3 or WMA source is decoded first for an MP3 result.
    const QString type = sourceType(rows_[row].source);
    return options_.outputType == QLatin1String("MP3") &&
                   (type == QLatin1String("WMA") || type == QLatin1String("MP3"))
               ? 2
               : 1;
}

ConversionRun::~ConversionRun() {
    *cancelFlag_ = true;
    for (QThread* t : threads_) {
        t->wait();
        delete t;
    }
    // Finished files still waiting for their turn were never named: they go with their outcomes.
}

int ConversionRun::inFlight() const {
    int n = 0;
    for (const RowState& s : state_)
        n += s.inFlight ? 1 : 0;
    return n;
}

void ConversionRun::start() {
    if (started_)
        return;
    started_ = true;
    pump();
    finishIfIdle();
}

void ConversionRun::cancel() {
    if (!isRunning() || canceled_)
        return;
    canceled_ = true;
    stopRunning();
}

void ConversionRun::stopRunning() {
    stopping_ = true;
    *cancelFlag_ = true;
    finishIfIdle();
}

void ConversionRun::pump() {
    // A finished file keeps its descriptors until its turn to be named, so the run converts only so far
    // ahead of the earliest unnamed row: what it holds open does not grow with the queue.
    const int ahead = 2 * parallel_;
    while (!stopping_ && nextDispatch_ < rows_.size() && inFlight() < parallel_ &&
           nextDispatch_ < nextCommit_ + ahead)
        dispatch(nextDispatch_++);
}

void ConversionRun::setStatus(int row, RowStatus status) {
    Q_EMIT rowStatus(row, status);
}

void ConversionRun::dispatch(int row) {
    RowState& s = state_[row];
    ++s.generation;
    s.dispatched = true;
    s.inFlight = true;
    s.decoding = false;
    s.doneSteps = 0;
    s.stepFraction = 0;
    s.outcome.reset();
    const int generation = s.generation;
    FileTask task{rows_[row].source, rows_[row].target, options_};
    const auto cancel = cancelFlag_;
    QThread* thread = QThread::create([this, row, generation, task, cancel] {
        Reports report;
        report.status = [this, row, generation](RowStatus st) {
            QMetaObject::invokeMethod(this, [this, row, generation, st] { workerStatus(row, generation, st); }, Qt::QueuedConnection);
        };
        report.progress = [this, row, generation](float percent) {
            QMetaObject::invokeMethod(this, [this, row, generation, percent] { workerProgress(row, generation, percent); }, Qt::QueuedConnection);
        };
        report.stepDone = [this, row, generation] {
            QMetaObject::invokeMethod(this, [this, row, generation] { workerStep(row, generation); }, Qt::QueuedConnection);
        };
        Outcome outcome;
        outcome.file = convertFile(task, *cancel, report, &outcome.failure);
        outcome.ok = outcome.file != nullptr;
        QMetaObject::invokeMethod(this, [this, row, generation, outcome] { workerDone(row, generation, outcome); }, Qt::QueuedConnection);
    });
    threads_ << thread;
    connect(thread, &QThread::finished, this, [this, thread] {
        threads_.removeOne(thread);
        thread->deleteLater();
    });
    thread->start();
}

void ConversionRun::workerStatus(int row, int generation, RowStatus status) {
    RowState& s = state_[row];
    if (s.generation != generation || !s.inFlight || stopping_)
        return;
    s.decoding = status == RowStatus::Decoding;
    s.stepFraction = 0;
    setStatus(row, status);
    showProgress();
}

void ConversionRun::workerProgress(int row, int generation, float percent) {
    RowState& s = state_[row];
    if (s.generation != generation || !s.inFlight || stopping_)
        return;
    s.stepFraction = qBound(0.0f, percent / 100.0f, 1.0f);
    showProgress();
}

void ConversionRun::workerStep(int row, int generation) {
    RowState& s = state_[row];
    // A stopped run's bar stays where the stop found it.
    if (s.generation != generation || !s.inFlight || stopping_)
        return;
    ++s.doneSteps;
    s.stepFraction = 0;
    showProgress();
}

void ConversionRun::showProgress() {
    // The current file is the earliest one still converting; the overall bar counts finished steps and the
    // share of the steps under way.
    // With none converting (the last file ended, or failed in its decode) the bar shows again where it stood.
    bool converting = false;
    for (int row = nextCommit_; row < rows_.size() && !converting; ++row) {
        const RowState& s = state_[row];
        if (s.inFlight) {
            converting = true;
            filePercent_ = qRound(s.stepFraction * 100);
            Q_EMIT fileProgress(filePercent_, !s.decoding);
        }
    }
    if (!converting)
        Q_EMIT fileProgress(filePercent_, true);
    if (totalSteps_ <= 0)
        return;
    double done = 0;
    for (const RowState& s : state_)
        done += s.doneSteps + (s.inFlight ? s.stepFraction : 0);
    Q_EMIT overallProgress(qBound(0, int(std::lround(done * 100.0 / totalSteps_)), 100));
}

void ConversionRun::workerDone(int row, int generation, const Outcome& outcome) {
    RowState& s = state_[row];
    if (s.generation != generation)
        return; // an unnamed file it made goes with it
    s.inFlight = false;
    s.outcome = outcome;
    if (stopping_) {
        finishIfIdle();
        return;
    }
    // Every step of a file that ended is done, also those a failure skipped: the bar ends at 100.
    s.doneSteps = stepsOf(row);
    s.stepFraction = 0;
    if (outcome.ok)
        filePercent_ = 100;
    showProgress();
    commitReady();
    pump();
    finishIfIdle();
}

bool ConversionRun::commit(int row) {
    RowState& s = state_[row];
    const Row& r = rows_[row];
    bool ok = s.outcome->ok;
    if (ok) {
        // The finished file takes the target's name only while nothing has it.
        ok = s.outcome->file && s.outcome->file->commit(files::NewFile::Existing::Keep);
        if (!ok && s.outcome->file)
            s.outcome->failure = s.outcome->file->error() == EEXIST
                                     ? ConversionFailure{ConversionFailure::TargetExists, {}}
                                     : ConversionFailure{ConversionFailure::TargetFolder,
                                                         systemReason(s.outcome->file->error())};
        s.outcome->file.reset();
        s.outcome->ok = false; // the unnamed file is named or gone either way
    }
    if (ok) {
        if (options_.deleteSources && r.source != r.target && files::removeFile(r.source)) {
            if (library_.remove)
                library_.remove(r.source);
            libraryChanged_ = true;
        }
        if (options_.addToLibrary) {
            if (library_.add)
                library_.add(r.target);
            libraryChanged_ = true;
        }
    }
    setStatus(row, ok ? RowStatus::Completed : RowStatus::Failed);
    return ok;
}

void ConversionRun::commitReady() {
    while (!asking_ && !stopping_ && nextCommit_ < rows_.size() && state_[nextCommit_].outcome) {
        const int row = nextCommit_;
        if (commit(row)) {
            ++nextCommit_;
            continue;
        }
        ++failures_;
        FailureAnswer answer = FailureAnswer::Ignore;
        if (prompt_) {
            asking_ = true;
            answer = prompt_(row, state_[row].outcome->failure);
            asking_ = false;
        }
        if (stopping_) { // canceled while the question was open: the failed row stays failed
            ++nextCommit_;
            finishIfIdle();
            return;
        }
        if (answer == FailureAnswer::Abort) {
            ++nextCommit_;
            stopRunning();
            return;
        }
        if (answer == FailureAnswer::Retry) {
            --failures_;
            dispatch(row);
            return;
        }
        ++nextCommit_;
    }
}

void ConversionRun::finishIfIdle() {
    if (ended_ || !started_ || asking_)
        return;
    if (!stopping_) {
        if (nextCommit_ < rows_.size())
            return;
    } else if (inFlight() > 0) {
        return;
    }
    // Rows converted ahead of a stop are undone: after a cancel each row under way says it was cancelled; after
    // an Abort they are as if never reached.
    for (int row = nextCommit_; row < rows_.size(); ++row) {
        RowState& s = state_[row];
        s.outcome.reset(); // an unnamed file it made goes with it
        if (s.dispatched)
            setStatus(row, canceled_ ? RowStatus::Canceled : RowStatus::Ready);
    }
    ended_ = true;
    Q_EMIT finished();
}

} // namespace tn::desktop

#pragma once
// The conversion of the converter window's queue: each file is decoded and encoded off the window's thread,
// several at once, in a private temporary folder (encoders and taggers go by the name's extension), and
// copied beside its target under a working name that no search of the library lists; the results then take
// their names one row after the other, in queue order, so a failed row stops the run where the rows before it
// are done and the ones after it untouched. A target name that exists is never written over; a failed or
// cancelled file leaves nothing behind.
#include "desktop/encset/EncodedTags.h"
#include "desktop/services/AppSettings.h"
#include "platform/files/NewFile.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace tn::desktop {

// Tags the user sets by hand; an unset one keeps what the source holds.
struct TagOverrides {
    std::optional<QString> Title, Artist, Album, Year;
    bool setGenre = false;
    quint8 GenreID = 255;
    QString GenreText;
};

struct ConversionOptions {
    QString outputType = QStringLiteral("MP3"); // "MP3", "WMA" or "WAV"
    TagOverrides overrides;
    bool deleteSources = false;
    bool addToLibrary = true;
    // The MP3 or WMA encoder's setup, settled when the run is made.
    EncoderSetup encoding;
    // Files converted at once; 0 for one per processor core.
    int parallel = 0;
};

enum class RowStatus { Ready, Decoding, Encoding, Completed, Failed, Canceled };
enum class FailureAnswer { Abort, Retry, Ignore };

// Why a file was not converted.
struct ConversionFailure {
    enum Kind {
        None,
        SourceUnreadable, // the source cannot be opened (detail: the system's reason)
        NotDecodable,     // the source is not audio of its kind (a text file named .mp3, a damaged file)
        AlreadyWav,       // a WAV file is not converted to WAV
        TargetExists,     // a file has the target's name
        TargetFolder,     // the target's folder cannot be written (detail: the system's reason)
        NoWorkFolder,     // no private temporary folder could be made
        EncodeFailed,     // the encoder or decoder gave up (detail: its reason, when it gave one)
        TagsFailed,       // the result's tags could not be written (detail: the reason)
    };
    Kind kind = None;
    QString detail;
};

// The status word of the progress list.
QString statusText(RowStatus status);
// "MP3", "WMA" or "WAV" from the last three characters of a path, upper-cased; anything else as it is.
QString sourceType(const QString& path);

class ConversionRun : public QObject {
    Q_OBJECT
public:
    struct Row {
        QString source, target;
    };
    // The library, reached on the window's thread: add a finished file, remove a deleted source's row.
    struct Library {
        std::function<bool(const QString& path)> add;
        std::function<bool(const QString& path)> remove;
    };
    // Asked on the window's thread after a row failed, with the reason.
    using FailurePrompt = std::function<FailureAnswer(int row, const ConversionFailure& why)>;

    ConversionRun(QVector<Row> rows, ConversionOptions options, Library library, FailurePrompt prompt,
                  QObject* parent = nullptr);
    // Cancels what still runs and waits for it (at most about a second).
    ~ConversionRun() override;

    void start();
    // Asks every running file to stop; the run then ends with every row under way "canceled".
    void cancel();

    int TotalSteps() const { return totalSteps_; }
    bool isRunning() const { return started_ && !ended_; }
    bool wasCanceled() const { return canceled_; }
    int failures() const { return failures_; }
    bool libraryChanged() const { return libraryChanged_; }

Q_SIGNALS:
    void rowStatus(int row, tn::desktop::RowStatus status);
    // The current file's bar: percent, and whether it can show progress at all (a decode gives none).
    void fileProgress(int percent, bool visible);
    void overallProgress(int percent);
    void finished();

private:
    struct Outcome {
        bool ok = false;
        std::shared_ptr<files::NewFile> file; // the finished file, unnamed in the target's folder
        ConversionFailure failure;
    };
    struct RowState {
        int generation = 0;
        bool dispatched = false;
        bool inFlight = false;
        bool decoding = false;
        int doneSteps = 0;
        float stepFraction = 0;
        std::optional<Outcome> outcome;
    };

    void pump();
    void dispatch(int row);
    void workerStatus(int row, int generation, RowStatus status);
    void workerProgress(int row, int generation, float percent);
    void workerStep(int row, int generation);
    void workerDone(int row, int generation, const Outcome& outcome);
    void commitReady();
    bool commit(int row);
    void stopRunning();
    void finishIfIdle();
    void showProgress();
    void setStatus(int row, RowStatus status);
    int inFlight() const;
    // 2 for a file decoded before it is encoded, else 1.
    int stepsOf(int row) const;

    QVector<Row> rows_;
    ConversionOptions options_;
    Library library_;
    FailurePrompt prompt_;
    QVector<RowState> state_;
    QVector<QThread*> threads_;
    std::shared_ptr<std::atomic<bool>> cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
    int parallel_ = 1;
    int totalSteps_ = 0;
    int filePercent_ = 0; // the current file's bar as last shown
    int nextDispatch_ = 0;
    int nextCommit_ = 0;
    int failures_ = 0;
    bool started_ = false, ended_ = false, stopping_ = false, canceled_ = false, asking_ = false;
    bool libraryChanged_ = false;
};

} // namespace tn::desktop

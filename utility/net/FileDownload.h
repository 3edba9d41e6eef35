#pragma once
// Copies one file from an HTTP or HTTPS address into a local file, with an optional progress window.
//
// A range probe decides the mode: a server that answers "bytes=0-" with 206 and a length is read with progress
// (chunked mode); any other is fetched whole without progress (blind mode). The body goes to a new file, unnamed
// in the target's folder, which replaces the target only when the transfer is complete: a failed, timed-out or
// cancelled download leaves an existing target as it was, and a kill leaves nothing beside it.
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <cstdint>
#include <memory>

class QEventLoop;
class QNetworkReply;
namespace tn::files {
class NewFile;
}
namespace tn::lang {
class clsMUI;
}

namespace tn::net {

class DownloadForm;

class ovkFileDownload : public QObject {
    Q_OBJECT
public:
    explicit ovkFileDownload(QObject* parent = nullptr);
    ~ovkFileDownload() override;

    QString Errors() const { return errors_; }
    // "???" (text) or -1 while the length is unknown; else the length as a size text or a number.
    QVariant FileSize(bool stringData = false) const;
    bool BlindMode() const { return blind_; }
    QVariant BytesRemaining(bool stringData = false) const;
    QVariant BytesTotal(bool stringData = false) const;
    QVariant TimeElapsed(bool stringData = false) const;
    // The time still to go at the last speed sample, projected from the rate so far.
    QVariant TimeRemaining(bool stringData = false) const;
    QString TransferSpeed() const;
    bool IsCanceled() const { return canceled_; }
    // True cancels a running download at once; the flag stays until set to False again.
    void setAbort(bool value);
    bool Visible() const { return visible_; }
    void setVisible(bool value) { visible_ = value; }
    QString Title() const { return title_; }
    void setTitle(const QString& title);
    // Seconds without any data before a request fails with "Timeout": 1 to 120; 0 takes 20 seconds. Other
    // values become 20.
    int32_t TimeOut() const { return timeout_; }
    void setTimeOut(int32_t seconds);

    bool GetFile(const QString& srcURL, const QString& trgFile);

    void setLanguage(const tn::lang::clsMUI* mui);
    // The progress window (made on first use).
    DownloadForm* window();

    // The last part of an address ("/" and "\" both separate).
    static QString NameFromURL(const QString& address);

Q_SIGNALS:
    void DownloadProgressChanged(int16_t progress, qint64 received, qint64 total);
    void OnError();
    void OnModeSet();
    void Canceled();

private:
    enum class Wait { Headers, Finished };

    void resetState();
    void setStatus(int number, const QString& english);
    bool setupTransfer();
    void stopTransfer();
    void probeTransferMode();
    bool transfer();
    bool finishReply(bool chunked);
    QNetworkReply* startRequest(bool range);
    void waitFor(Wait what);
    void wake();
    void drain();
    void reportProgress();
    void sample(bool force);
    void cancelProcess();
    void hideWindow();
    bool failed();
    bool canceledPath();
    qint64 elapsedSeconds() const;

    std::unique_ptr<DownloadForm> form_;
    const tn::lang::clsMUI* mui_ = nullptr;
    QNetworkAccessManager nam_;
    QPointer<QNetworkReply> reply_;
    QEventLoop* loop_ = nullptr;
    std::unique_ptr<files::NewFile> out_;
    QTimer idle_;
    QElapsedTimer clock_;
    bool running_ = false;
    bool headers_ = false, finished_ = false, timedOut_ = false, writeFailed_ = false;

    QString displayName_, target_, address_, errors_, title_;
    qint64 total_ = 0, received_ = 0;
    bool blind_ = false, canceled_ = false, visible_ = false;
    int32_t timeout_ = 0;
    qint64 elapsed_ = 0;
    int16_t lastPercent_ = 0;
    qint64 speed_ = 0;
    qint64 sampleMs_ = 0, sampleBytes_ = 0;
};

} // namespace tn::net

/*
 * GetFile runs one download synchronously. It checks the address, probes with a range request to
 * choose chunked or blind mode, then streams the body into a NewFile and commits that file over
 * the target. Waiting is done by nested QEventLoops in waitFor: reply signals and the idle timer
 * set the flags headers_, finished_, timedOut_, canceled_ and writeFailed_, then call wake, and
 * the loop re-checks them. drain moves data from the reply to the file and, in chunked mode only,
 * feeds reportProgress and sample, which update the signals and the window. Each early exit goes
 * through failed or canceledPath, which drop the temporary file, emit a signal and hide the
 * window.
 */
#include "utility/net/FileDownload.h"

#include "platform/files/NewFile.h"

#include "platform/vbrt/NumberFormat.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/textpath/TextPath.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/controls/WindowText.h"
#include "utility/fileinfo/FileInfo.h"
#include "utility/net/DownloadForm.h"
#include "utility/net/NetTexts.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>

namespace tn::net {

namespace {

// Used when timeout_ is 0.
constexpr int kDefaultTimeout = 20;
constexpr int kMaxRedirects = 5;
// Probes that get an answer other than 206 with a length are retried; once every attempt is used
// up, the download runs in blind mode.
constexpr int kProbeAttempts = 4;
// A small window between the network thread and this one keeps the blocks in cache; larger ones measured slower.
constexpr qint64 kReadBuffer = qint64(256) << 10;

const QString& unknownText() {
    static const QString t = QStringLiteral("???");
    return t;
}

QString overwriteError(const QString& target) {
    return QStringLiteral("Unable to overwrite disk file '") + target + QLatin1Char('\'');
}

} // namespace

// The redirect policy follows redirects except those to a less secure scheme. Every sign of life
// restarts the single-shot idle timer; when it expires it marks a timeout, aborts the reply and
// wakes the waiting loop.
ovkFileDownload::ovkFileDownload(QObject* parent) : QObject(parent) {
    nam_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        if (reply_)
            reply_->abort();
        wake();
    });
}

DownloadForm* ovkFileDownload::window() {
    // Made when first needed: a download without a window costs no window set-up.
    if (!form_) {
        form_ = std::make_unique<DownloadForm>();
        form_->setLanguage(mui_);
        if (!title_.isEmpty())
            if (form_)
        form_->setWindowTitle(title_);
        connect(form_.get(), &DownloadForm::CancelProcess, this, &ovkFileDownload::cancelProcess);
        // Only elapsed time is updated here, because sample is never called in blind mode.
        connect(form_.get(), &DownloadForm::BlindRefresh, this, [this] {
            elapsed_ = elapsedSeconds();
            form_->setInfo(DownloadForm::ElapsedInfo, TimeElapsed(true).toString());
        });
    }
    return form_.get();
}

// Disconnects the reply before the members go, so its handlers, which capture this, cannot run
// afterwards.
ovkFileDownload::~ovkFileDownload() {
    stopTransfer();
    if (form_)
        form_->stopAnimation();
}

void ovkFileDownload::setLanguage(const tn::lang::clsMUI* mui) {
    mui_ = mui;
    if (form_)
        form_->setLanguage(mui);
}

QString ovkFileDownload::NameFromURL(const QString& address) {
    QString a = address;
    a.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const qsizetype i = a.lastIndexOf(QLatin1Char('\\'));
    return i < 0 ? a : a.mid(i + 1);
}

// An unknown length gives -1 as int16_t, while a known length is returned as qint64.
QVariant ovkFileDownload::FileSize(bool stringData) const {
    if (blind_ || total_ == 0)
        return stringData ? QVariant(unknownText()) : QVariant(int16_t(-1));
    return stringData ? QVariant(tn::utility::fileSizeText(total_)) : QVariant(total_);
}

QVariant ovkFileDownload::BytesRemaining(bool stringData) const {
    const qint64 n = total_ - received_;
    return stringData ? QVariant(tn::utility::fileSizeText(n)) : QVariant(n);
}

QVariant ovkFileDownload::BytesTotal(bool stringData) const {
    return stringData ? QVariant(tn::utility::fileSizeText(total_)) : QVariant(total_);
}

QVariant ovkFileDownload::TimeElapsed(bool stringData) const {
    const qint64 s = std::max<qint64>(elapsed_, 0);
    return stringData ? QVariant(tn::textpath::FormatDuration(double(s))) : QVariant(s);
}

// Projects the total time from the rate so far: a total of 1000 bytes with 250 received after 10 s
// projects 40 s, leaving 30 s. The result is never below 0.
QVariant ovkFileDownload::TimeRemaining(bool stringData) const {
    if (elapsed_ == 0 || blind_ || received_ == 0)
        return stringData ? QVariant(unknownText()) : QVariant(qint64(-1));
    const qint64 projected = tn::vb::roundToInt64(double(total_) * double(elapsed_) / double(received_));
    const qint64 left = std::max<qint64>(projected - elapsed_, 0);
    return stringData ? QVariant(tn::textpath::FormatDuration(double(left))) : QVariant(left);
}

// speed_ is in bytes per second and is shown in KB with two decimals, with trailing zeros dropped
// while a separator remains: 1536 gives "1.5", and 10240 gives "10.00", then "10.", then "10".
QString ovkFileDownload::TransferSpeed() const {
    if (blind_ || received_ == 0)
        return unknownText();
    QString t = tn::vb::formatNumber(double(speed_) / 1024.0, 2, false, tn::vb::NumberFormat::user());
    const QChar sep = tn::vb::NumberFormat::user().decimalSeparator;
    while (t.endsWith(QLatin1Char('0')) && t.contains(sep))
        t.chop(1);
    if (t.endsWith(sep))
        t.chop(1);
    return t + QStringLiteral(" KB/sec");
}

// When no download is running, it only sets the flag; a set flag makes the next GetFile end
// through canceledPath right after the address check.
void ovkFileDownload::setAbort(bool value) {
    canceled_ = value;
    if (value && running_) {
        if (reply_)
            reply_->abort();
        wake();
    }
}

void ovkFileDownload::setTitle(const QString& title) {
    title_ = title.isEmpty() ? QStringLiteral("Download") : title;
    if (form_)
        form_->setWindowTitle(title_);
}

// Values from 0 to 120 are kept as given.
void ovkFileDownload::setTimeOut(int32_t seconds) { timeout_ = seconds < 0 || seconds > 120 ? kDefaultTimeout : seconds; }

// Does nothing until the window exists; the text comes from the language table, with the English
// text as fallback.
void ovkFileDownload::setStatus(int number, const QString& english) {
    if (form_)
        form_->setInfo(DownloadForm::StatusInfo, tn::controls::windowText(mui_, number, english));
}

// Leaves canceled_ and blind_ alone: GetFile sets blind_ itself, and canceled_ lasts until cleared
// through setAbort.
void ovkFileDownload::resetState() {
    total_ = received_ = elapsed_ = speed_ = sampleMs_ = sampleBytes_ = 0;
    // A new transfer reports from its own start, so its last event is always 100.
    lastPercent_ = 0;
    errors_.clear();
    writeFailed_ = false;
    if (!form_)
        return;
    for (int i = 0; i < DownloadForm::InfoCount; ++i)
        form_->setInfo(i, unknownText());
    form_->bar()->setValue(0);
    form_->bar()->hide();
    form_->cancelButton()->setEnabled(true);
}

// Only http or https addresses that have a host pass; a failure leaves its message in errors_,
// which GetFile turns into failed().
bool ovkFileDownload::setupTransfer() {
    stopTransfer();
    const QUrl url(address_, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        errors_ = QStringLiteral("Not an HTTP or HTTPS address: ") + address_;
        return false;
    }
    return true;
}

// Clears reply_ and disconnects it before aborting, so the abort's finished signal no longer
// reaches this object. deleteLater is used because this can run inside one of the reply's own
// signals.
void ovkFileDownload::stopTransfer() {
    idle_.stop();
    if (!reply_)
        return;
    QNetworkReply* r = reply_;
    reply_ = nullptr;
    disconnect(r, nullptr, this, nullptr);
    r->abort();
    r->deleteLater();
}

// Each call replaces any earlier reply and clears the per-request flags. With range set,
// "bytes=0-" asks for the whole body as a range, so a server that supports ranges answers 206 with
// the full length.
QNetworkReply* ovkFileDownload::startRequest(bool range) {
    stopTransfer();
    QNetworkRequest req{QUrl(address_)};
    req.setMaximumRedirectsAllowed(kMaxRedirects);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The body as the server sends it, so its length is the announced one.
    req.setRawHeader("Accept-Encoding", "identity");
    if (range)
        req.setRawHeader("Range", "bytes=0-");
    headers_ = finished_ = timedOut_ = false;
    QNetworkReply* r = nam_.get(req);
    reply_ = r;
    r->setReadBufferSize(kReadBuffer);
    // A 3xx answer is followed by a redirect, so only a non-redirect status counts as having
    // headers.
    connect(r, &QNetworkReply::metaDataChanged, this, [this, r] {
        idle_.start();
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 300 || status >= 400)
            headers_ = true;
        wake();
    });
    connect(r, &QNetworkReply::readyRead, this, [this] {
        idle_.start();
        drain();
    });
    connect(r, &QNetworkReply::finished, this, [this] {
        idle_.stop();
        finished_ = true;
        wake();
    });
    // start with an interval also stores it, so the handlers' later start() calls reuse the same
    // timeout; a timeout_ of 0 gives 20000 ms.
    idle_.start((timeout_ > 0 ? timeout_ : kDefaultTimeout) * 1000);
    return r;
}

// Loops because wake can fire for events that do not meet the condition. Flags are always set
// before wake is called, and each loop pass checks them before exec, so a wake that comes with no
// loop running is not lost.
void ovkFileDownload::waitFor(Wait what) {
    const auto done = [&] {
        return canceled_ || finished_ || writeFailed_ || timedOut_ || (what == Wait::Headers && headers_);
    };
    while (!done()) {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
}

void ovkFileDownload::wake() {
    if (loop_)
        loop_->quit();
}

// A 206 with a positive length selects chunked mode and leaves that reply open, so its body is
// read later by drain. Every failure leaves a message in errors_, which GetFile checks next.
void ovkFileDownload::probeTransferMode() {
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        QNetworkReply* r = startRequest(true);
        waitFor(Wait::Headers);
        if (canceled_)
            return;
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 404) {
            errors_ += QStringLiteral("File not found\r\n");
            stopTransfer();
            return;
        }
        if (status >= 400) {
            errors_ = QStringLiteral("The server answered %1 %2")
                          .arg(status)
                          .arg(r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
            stopTransfer();
            return;
        }
        if (timedOut_ || status == 0 || (finished_ && r->error() != QNetworkReply::NoError)) {
            // No usable answer (none at all, a refused redirection): trying again would fail the same way.
            errors_ = timedOut_ ? QStringLiteral("Timeout") : r->errorString();
            stopTransfer();
            return;
        }
        if (status == 206) {
            const qint64 length = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (length > 0) {
                total_ = length;
                blind_ = false;
                return;
            }
        }
        stopTransfer();
    }
    blind_ = true;
}

// Returns at once until the output file exists, so data received during the probe waits in the
// reply.
void ovkFileDownload::drain() {
    if (!out_ || !reply_ || canceled_ || writeFailed_)
        return;
    while (reply_ && reply_->bytesAvailable() > 0) {
        // A reply holding one received block hands it over without another copy.
        const QByteArray block = reply_->readAll();
        if (block.isEmpty())
            break;
        // A failed write stops the request and wakes waitFor, which counts writeFailed_ as done.
        if (!out_->write(block)) {
            writeFailed_ = true;
            errors_ = out_->errorString();
            stopTransfer();
            wake();
            return;
        }
        received_ += block.size();
        if (!blind_) {
            reportProgress();
            sample(false);
        }
        if (canceled_) {
            wake();
            return;
        }
    }
}

// total_ is always positive here, since chunked mode needs a positive length. For example, 2 of 3
// bytes gives 67. A signal is sent only when the percentage changes.
void ovkFileDownload::reportProgress() {
    const int16_t percent = int16_t(std::min<qint64>(100, tn::vb::divRoundHalfEven(received_ * 100, total_)));
    if (percent == lastPercent_)
        return;
    lastPercent_ = percent;
    Q_EMIT DownloadProgressChanged(percent, received_, total_);
    if (visible_ && form_)
        form_->bar()->setValue(percent);
}

// Rounds to whole seconds, so 2600 ms gives 3; before clock_ starts, it gives 0.
qint64 ovkFileDownload::elapsedSeconds() const {
    return clock_.isValid() ? tn::vb::roundToInt64(double(clock_.elapsed()) / 1000.0) : 0;
}

// Elapsed time is refreshed on every call, but speed only once more than 1000 ms have passed or
// when forced: 300000 bytes over 1200 ms gives 250000 bytes per second. The now > sampleMs_ check
// avoids dividing by zero on a forced sample in the same millisecond.
void ovkFileDownload::sample(bool force) {
    const qint64 now = clock_.elapsed();
    elapsed_ = elapsedSeconds();
    if (!force && now - sampleMs_ <= 1000)
        return;
    if (now > sampleMs_)
        speed_ = tn::vb::roundToInt64(double(received_ - sampleBytes_) * 1000.0 / double(now - sampleMs_));
    sampleBytes_ = received_;
    sampleMs_ = now;
    if (!form_)
        return;
    form_->setInfo(DownloadForm::SpeedInfo, TransferSpeed());
    form_->setInfo(DownloadForm::ElapsedInfo, TimeElapsed(true).toString());
    form_->setInfo(DownloadForm::RemainingInfo, TimeRemaining(true).toString());
}

// Connected to the window's CancelProcess; the abort also finishes the reply, and wake ends any
// wait.
void ovkFileDownload::cancelProcess() {
    canceled_ = true;
    if (reply_)
        reply_->abort();
    wake();
}

void ovkFileDownload::hideWindow() {
    if (!form_)
        return;
    form_->stopAnimation();
    form_->stopBlindTimer();
    form_->hide();
}

bool ovkFileDownload::failed() {
    stopTransfer();
    out_.reset(); // an uncommitted temporary file is removed
    Q_EMIT OnError();
    hideWindow();
    return false;
}

bool ovkFileDownload::canceledPath() {
    stopTransfer();
    out_.reset();
    canceled_ = true;
    hideWindow();
    Q_EMIT Canceled();
    return false;
}

// The checks run in order, so an earlier message from drain or the timer is kept. Chunked mode
// needs exactly the announced byte count. Blind mode needs at least one byte and then reports 100
// percent with the received count as the total.
bool ovkFileDownload::finishReply(bool chunked) {
    if (writeFailed_)
        return false;
    if (timedOut_) {
        errors_ = QStringLiteral("Timeout");
        return false;
    }
    QNetworkReply* r = reply_;
    if (!r)
        return false;
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        errors_ = status == 404 ? QStringLiteral("File not found\r\n")
                                : QStringLiteral("The server answered %1 %2")
                                      .arg(status)
                                      .arg(r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        return false;
    }
    if (r->error() != QNetworkReply::NoError) {
        errors_ = r->errorString();
        return false;
    }
    if (chunked) {
        if (received_ != total_) {
            errors_ = QStringLiteral("The connection closed after %1 of %2 bytes").arg(received_).arg(total_);
            return false;
        }
        return true;
    }
    if (received_ == 0) {
        errors_ = QStringLiteral("Download failed");
        return false;
    }
    lastPercent_ = 100;
    Q_EMIT DownloadProgressChanged(100, received_, received_);
    return true;
}

// Rejects nested calls, which are possible because the waits run event loops; the scope guard
// clears running_ on every return.
bool ovkFileDownload::GetFile(const QString& srcURL, const QString& trgFile) {
    if (running_) {
        errors_ = QStringLiteral("A download is already running");
        return false;
    }
    running_ = true;
    const auto done = qScopeGuard([this] { running_ = false; });

    // The window is made only when it will be shown.
    if (visible_)
        window();
    resetState();
    blind_ = false;
    address_ = srcURL;
    displayName_ = NameFromURL(srcURL);
    target_ = trgFile;
    if (form_)
        form_->setInfo(DownloadForm::FileInfo, displayName_);
    if (visible_) {
        form_->show();
        form_->startAnimation();
    }

    setStatus(kTextConnecting, QStringLiteral("Connecting"));
    if (!setupTransfer())
        return failed();
    if (canceled_)
        return canceledPath();

    setStatus(kTextSettingMode, QStringLiteral("Setting Transfer Mode"));
    probeTransferMode();
    if (canceled_)
        return canceledPath();
    if (!errors_.isEmpty())
        return failed();

    Q_EMIT OnModeSet();
    if (canceled_)
        return canceledPath();
    if (blind_) {
        setStatus(kTextDownloadingBlind, QStringLiteral("Downloading in BlindMode"));
    } else {
        setStatus(kTextDownloading, QStringLiteral("Downloading"));
        if (visible_ && form_)
            form_->bar()->show();
    }
    if (form_)
        form_->setInfo(DownloadForm::SizeInfo, FileSize(true).toString());

    // The body goes to an unnamed file in the target's folder; the target is replaced only when all of it is
    // there.
    out_ = std::make_unique<files::NewFile>(target_);
    if (target_.isEmpty() || QFileInfo(target_).isDir() || !out_->isOpen()) {
        errors_ = overwriteError(target_);
        return failed();
    }

    // Started after the probe, so probe time is not counted in elapsed time or speed.
    clock_.start();
    sampleMs_ = sampleBytes_ = 0;
    if (blind_) {
        // Every probe request was stopped in blind mode, so the body needs a new request without a
        // range.
        startRequest(false);
        if (form_)
            form_->startBlindTimer();
    }
    drain(); // what came with the probe's answer
    waitFor(Wait::Finished);
    // Picks up anything still buffered when the reply finished.
    drain();
    if (form_)
        form_->stopBlindTimer();
    if (canceled_)
        return canceledPath();
    // A forced final sample, so the window's last speed and times include the final stretch.
    if (!blind_)
        sample(true);
    elapsed_ = elapsedSeconds();

    const bool ok = finishReply(!blind_);
    if (canceled_)
        return canceledPath();
    // Releases the reply before the file is committed or dropped.
    stopTransfer();
    if (!ok)
        return failed();
    if (!out_->commit(files::NewFile::Existing::Replace)) {
        errors_ = overwriteError(target_);
        return failed();
    }
    out_.reset();
    hideWindow();
    return true;
}

} // namespace tn::net

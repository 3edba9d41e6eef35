/*
 * Checks for a newer version with one HTTP request. Start arms a single-shot timer, and runCheck
 * builds the address from the settings and the app version. request sends it with limits on
 * redirects, size and time, replied turns the body into text and parses it, and finish compares
 * versions, emits at most one outcome event and schedules the widget's deletion. A reply may name
 * another address on the same site, which starts a fresh request, up to kMaxRedirects times. The
 * done_ flag makes finish act only once, whichever of the timeout, size-limit and reply paths
 * reaches it first.
 */
#include "desktop/engine/UpdateCheck.h"

#include "desktop/services/AppInfo.h"
#include "desktop/services/AppSettings.h"
#include "shared/lang/MUI.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>

namespace tn::desktop {

namespace {

constexpr int kMaxRedirects = 3;
// A reply is a few short lines; anything much larger is not one.
constexpr qint64 kMaxReplyBytes = 64 * 1024;
constexpr int kNoReply = 88;
constexpr int kTimedOut = 90;

// The number a version part's leading digits form, as digits without leading zeros ("" for 0).
QString partNumber(const QString& part) {
    // Counts only ASCII digits, so "12b" gives "12" and "x3" gives "". The leading zeros are then
    // skipped, so "007" gives "7" and "000" gives "".
    qsizetype end = 0;
    while (end < part.size() && part.at(end).isDigit() && part.at(end).unicode() < 128)
        ++end;
    qsizetype start = 0;
    while (start < end && part.at(start) == u'0')
        ++start;
    return part.mid(start, end - start);
}

// Tries a plain ISO date, then an ISO date-time, then "yyyy-MM-dd HH:mm:ss"; a text none of them
// parse yields an invalid date, which the caller ignores.
QDate isoDate(const QString& text) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid())
        return date;
    const QDateTime stamp = QDateTime::fromString(text, Qt::ISODate);
    if (stamp.isValid())
        return stamp.date();
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss")).date();
}

QString lineBreaks(const QString& text) {
    return QString(text).replace(QStringLiteral("\\n"), QStringLiteral("\r\n")).trimmed();
}

} // namespace

qint16 CompareVersions(const QString& current, const QString& offered) {
    // Parts past the end of either list are empty strings, which read as 0. For "1.10" against
    // "1.9", the first parts are equal, then "10" is longer than "9", so 1 is returned; "1.02" and
    // "1.2.0" are equal and give 0.
    const QStringList a = current.split(u'.'), b = offered.split(u'.');
    for (int i = 0; i < 4; ++i) {
        const QString x = partNumber(a.value(i)), y = partNumber(b.value(i));
        // Digits without leading zeros: the longer is the greater, else the text order is the number order.
        const int order = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
        if (order != 0)
            return order > 0 ? 1 : 2;
    }
    return 0;
}

UpdateReply ParseUpdateReply(const QString& text, const QUrl& base,
                             const std::function<bool(const QUrl&)>& mayRedirect) {
    UpdateReply reply;
    QString body = text;
    // Trailing whitespace is dropped first, so a reply ending in "[EOF]\r\n" still counts as
    // complete; an incomplete reply is returned without any of its lines being read.
    while (!body.isEmpty() && body.back().isSpace())
        body.chop(1);
    reply.complete = body.right(5).toUpper() == u"[EOF]";
    if (!reply.complete)
        return reply;
    for (QString line : body.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype eq = line.indexOf(u'=');
        if (!line.startsWith(u'@') || eq < 0)
            continue;
        // The key runs from after the "@" to the "=", with trailing spaces and letter case
        // dropped, so "@Version =2.1" sets version "2.1"; a space right after the "@" stays in the
        // key and matches nothing.
        QString key = line.mid(1, eq - 1);
        while (key.endsWith(u' '))
            key.chop(1);
        key = key.toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"version") {
            reply.version = value;
        } else if (key == u"rdate" || key == u"release_date" || key == u"release date") {
            const QDate date = isoDate(value);
            if (date.isValid())
                reply.releaseDate = date;
        } else if (key == u"msgbox" || key == u"msg" || key == u"say") {
            reply.message = value;
        } else if ((key == u"redir" || key == u"redirect") && !value.isEmpty()) {
            // A relative address is resolved against the reply's own address; a rejected or
            // invalid target lets parsing go on with the next line.
            const QUrl target = base.resolved(QUrl(value));
            if (target.isValid() && mayRedirect && mayRedirect(target)) {
                reply.redirect = target;
                return reply;
            }
        }
    }
    return reply;
}

void SplitUpdateMessage(const QString& message, QString& title, QString& body) {
    const QStringList parts = message.split(u'|');
    // A missing part comes out empty: a note without "|" gives the whole note as the body and an
    // empty title.
    body = lineBreaks(parts.value(0));
    title = lineBreaks(parts.value(1));
}

checkUpdForm::checkUpdForm(const tn::lang::clsMUI& mui, QWidget* parent)
    : QWidget(parent), mui_(mui), sTimer_(new QTimer(this)), timeout_(new QTimer(this)),
      nam_(new QNetworkAccessManager(this)) {
    setObjectName(QStringLiteral("checkUpdForm"));
    setWindowTitle(QStringLiteral("Checking for updates..."));
    sTimer_->setSingleShot(true);
    sTimer_->setInterval(1000);
    connect(sTimer_, &QTimer::timeout, this, &checkUpdForm::runCheck);
    timeout_->setSingleShot(true);
    // Disconnecting before the abort keeps the reply's finished signal from reaching replied, so
    // the timeout reason is the one reported.
    connect(timeout_, &QTimer::timeout, this, [this] {
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
        }
        finish(true, kTimedOut);
    });
    if (mui_.LCID() > 0)
        mui_.SetFormLang(this);
}

checkUpdForm::~checkUpdForm() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

QUrl checkUpdForm::requestAddress(const QString& site, const QString& version) {
    QString base = site.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + QStringLiteral("/getinfo2.asp?pid=Tunaro&cv=") +
                QString::fromLatin1(QUrl::toPercentEncoding(version)));
}

void checkUpdForm::Start() {
    sTimer_->start();
}

void checkUpdForm::setStartDelay(int ms) {
    sTimer_->setInterval(ms);
}

bool checkUpdForm::sameSite(const QUrl& address) const {
    return address.scheme().compare(site_.scheme(), Qt::CaseInsensitive) == 0 &&
           address.host().compare(site_.host(), Qt::CaseInsensitive) == 0 &&
           address.port(address.scheme() == u"https" ? 443 : 80) ==
               site_.port(site_.scheme() == u"https" ? 443 : 80);
}

void checkUpdForm::runCheck() {
    const QUrl address = requestAddress(
        ReadAppSetting(QString::fromLatin1(kUpdateSiteSetting), QString::fromLatin1(kDefaultUpdateSite)),
        appInfo().AppVersion);
    // Stored before validation because every later redirect, whether HTTP or in the reply text, is
    // checked against this first address.
    site_ = address;
    redirects_ = 0;
    if (!address.isValid() || (address.scheme() != u"https" && address.scheme() != u"http") ||
        address.host().isEmpty()) {
        finish(true, kNoReply);
        return;
    }
    request(address);
}

void checkUpdForm::request(const QUrl& address) {
    QNetworkRequest req(address);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A moved page may only lead elsewhere on the same site, in the same scheme.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    req.setMaximumRedirectsAllowed(kMaxRedirects);
    reply_ = nam_->get(req);
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        // Redirects are checked here: only a target on the same site is allowed, and any other
        // aborts the reply, which then ends as a failed request.
        if (reply_ && sameSite(target))
            Q_EMIT reply_->redirectAllowed();
        else if (reply_)
            reply_->abort();
    });
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        // Nothing is read until the reply finishes, so the available bytes grow with each chunk
        // and this check caps the whole body.
        if (reply_ && reply_->bytesAvailable() > kMaxReplyBytes) {
            reply_->disconnect(this);
            reply_->abort();
            finish(true, kNoReply);
        }
    });
    connect(reply_, &QNetworkReply::finished, this, &checkUpdForm::replied);
    timeout_->start(timeoutMs_);
}

void checkUpdForm::replied() {
    QNetworkReply* reply = reply_;
    // Drops a reply that arrives after an outcome was already reported.
    if (!reply || done_)
        return;
    timeout_->stop();
    reply->deleteLater();
    reply_.clear();
    if (reply->error() != QNetworkReply::NoError) {
        finish(true, kNoReply);
        return;
    }
    const QByteArray bytes = reply->readAll();
    QString text = QString::fromUtf8(bytes);
    // Reduces an HTML reply to its plain text, turning Qt's paragraph and line separators back
    // into "\n" so the line split in ParseUpdateReply still sees the lines.
    if (reply->header(QNetworkRequest::ContentTypeHeader).toString().contains(u"html", Qt::CaseInsensitive)) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText()
                   .replace(QChar::ParagraphSeparator, u'\n')
                   .replace(QChar::LineSeparator, u'\n');
    }
    const bool mayRedirect = redirects_ < kMaxRedirects;
    const UpdateReply parsed = ParseUpdateReply(
        text, reply->url(), [this, mayRedirect](const QUrl& u) { return mayRedirect && sameSite(u); });
    if (!parsed.redirect.isEmpty()) {
        ++redirects_;
        request(parsed.redirect);
        return;
    }
    // A reply without the end mark or without a version line counts as no reply.
    if (!parsed.complete || parsed.version.isEmpty()) {
        finish(true, kNoReply);
        return;
    }
    finish(false, 0, &parsed);
}

void checkUpdForm::finish(bool failed, int reasonKey, const UpdateReply* offer) {
    if (done_)
        return;
    done_ = true;
    timeout_->stop();
    bool offered = false;
    // Only a strictly newer offered version is reported; an equal or older one ends the same way
    // as no update.
    if (offer && CompareVersions(appInfo().AppVersion, offer->version) == 2) {
        QString title, body;
        SplitUpdateMessage(offer->message, title, body);
        offered = true;
        Q_EMIT UpdateAvailable(offer->version, offer->releaseDate, title, body);
    }
    // An automatic check stays silent unless there is an update. A manual one always gets an
    // answer, with failed false when the installed version is current.
    if (!offered && !AutoCheck)
        Q_EMIT UpdateUnAvailable(failed, failed ? mui_.Text(reasonKey) : QString());
    deleteLater();
}

} // namespace tn::desktop

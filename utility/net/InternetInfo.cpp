/*
 * Asks the information service about one item with GET requests, each run in a nested event loop
 * so QueryServer returns only when the request ends. Each hop adds a fresh request key, the item
 * and the optional tag to the address's query. A "[999]" reply repeats the request at the address
 * it names, up to kMaxRedirections requests. The wait window is created lazily; its
 * CancelRequested signal reaches cancel, which aborts the reply and quits the running loop.
 * Errors, Result and IsCanceled hold the outcome of the last query.
 */
#include "utility/net/InternetInfo.h"

#include "platform/vbrt/VbRuntime.h"
#include "shared/registry/RegistryModule.h"
#include "utility/net/InfoForm.h"
#include "utility/net/InfoReply.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

namespace tn::net {

namespace {

const char* const kSettingsKey = "Software\\Ovadel\\Tunaro\\Utility";
const char* const kBuiltInAddress = "http://info.tunaro.invalid/ovinfo.asp";
constexpr double kBuiltInConstant = 2.718281828459045;
constexpr int kDefaultTimeout = 20;
constexpr int kMaxRedirections = 5;
// A 1 MiB cap (1048576 bytes) on a reply body.
constexpr qint64 kMaxReply = qint64(1) << 20;

bool isWebAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString setting(const char* name) {
    return tn::shared::GetRegValue(tn::shared::HKEY_LOCAL_MACHINE, QString::fromLatin1(kSettingsKey),
                                   QString::fromLatin1(name))
        .trimmed();
}

} // namespace

ovkInternetInfo::ovkInternetInfo(QObject* parent) : QObject(parent) {
    // Qt follows redirects itself under this policy, except those that go from HTTPS to HTTP.
    nam_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ovkInternetInfo::~ovkInternetInfo() {
    if (reply_)
        reply_->abort();
}

QString ovkInternetInfo::defaultAddress() {
    const QString a = setting("InfoServiceURL");
    return a.isEmpty() ? QString::fromLatin1(kBuiltInAddress) : a;
}

double ovkInternetInfo::keyConstant() {
    const QString k = setting("InfoServiceKey");
    // An empty, zero or negative setting falls back to the built-in constant, so the result is
    // always positive.
    const double v = k.isEmpty() ? 0.0 : tn::vb::val(k);
    return v > 0 ? v : kBuiltInConstant;
}

QString ovkInternetInfo::URL() const { return address_.isEmpty() ? defaultAddress() : address_; }

void ovkInternetInfo::setURL(const QString& url) { address_ = url.trimmed(); }

// Clamps the value: -5 becomes 1 and 200 becomes 120. A 0 is kept, and fetch treats it as
// kDefaultTimeout.
void ovkInternetInfo::setTimeOut(int16_t seconds) { timeout_ = seconds < 0 ? 1 : seconds > 120 ? 120 : seconds; }

void ovkInternetInfo::setLanguage(const tn::lang::clsMUI* mui) {
    mui_ = mui;
    if (form_)
        form_->setLanguage(mui);
}

InfoForm* ovkInternetInfo::window() {
    if (!form_) {
        form_ = std::make_unique<InfoForm>();
        form_->setLanguage(mui_);
        // The form is created once, so this connection is made only once.
        connect(form_.get(), &InfoForm::CancelRequested, this, &ovkInternetInfo::cancel);
    }
    return form_.get();
}

QString ovkInternetInfo::RequestKeyCheckDigits(const QString& digits, double constant) {
    if (digits.size() != 8 || constant == 0)
        return {};
    QString out;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
        // Each digit maps to one check character: the last character of (digit value + character
        // code) / constant, printed with 15 significant digits.
        const double q = double((c.unicode() - '0') + c.unicode()) / constant;
        out += QString::number(q, 'g', 15).back();
    }
    return out;
}

bool ovkInternetInfo::IsRequestKeyValid(const QString& key, double constant) {
    if (key.size() != 16)
        return false;
    for (const QChar c : key) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return key.right(8) == RequestKeyCheckDigits(key.left(8), constant);
}

QString ovkInternetInfo::NewRequestKey(double constant) {
    QString key;
    do {
        QString digits;
        for (int i = 0; i < 8; ++i)
            digits += QChar(u'0' + QRandomGenerator::system()->bounded(10));
        // The loop repeats until the key passes IsRequestKeyValid; with the positive constant from
        // keyConstant, empty check digits cannot occur.
        key = digits + RequestKeyCheckDigits(digits, constant);
    } while (!IsRequestKeyValid(key, constant));
    return key;
}

void ovkInternetInfo::cancel() {
    // The flag also stops the wait loop in fetch when no reply is pending, and it stays set until
    // the next QueryServer call.
    canceled_ = true;
    if (reply_)
        reply_->abort();
    if (loop_)
        loop_->quit();
}

bool ovkInternetInfo::fetch(const QString& address, QByteArray& body) {
    QNetworkRequest req{QUrl(address)};
    req.setMaximumRedirectsAllowed(kMaxRedirections);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The value is in milliseconds: a timeout of 20 becomes 20000.
    req.setTransferTimeout((timeout_ > 0 ? timeout_ : kDefaultTimeout) * 1000);
    QNetworkReply* r = nam_.get(req);
    reply_ = r;
    bool done = false, tooLarge = false;
    connect(r, &QNetworkReply::readyRead, this, [&, r] {
        // The size check runs before the bytes are appended. Once the body would pass the cap, the
        // reply is aborted and nothing more is kept.
        if (r->bytesAvailable() + body.size() > kMaxReply) {
            tooLarge = true;
            r->abort();
            return;
        }
        body += r->readAll();
    });
    connect(r, &QNetworkReply::finished, this, [&] {
        done = true;
        if (loop_)
            loop_->quit();
    });
    // Each pass runs one nested loop. loop_ is published so that cancel and the finished handler
    // can quit it, and so QueryServer can refuse to start again while a query runs.
    while (!done && !canceled_) {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
    // Both lambdas capture locals by reference, so they must not run after this function returns.
    disconnect(r, nullptr, this, nullptr);
    if (!done)
        r->abort();
    bool ok = false;
    if (canceled_) {
        errors_ = QStringLiteral("Canceled");
    } else if (tooLarge) {
        errors_ = QStringLiteral("The reply is larger than %1 bytes").arg(kMaxReply);
    } else if (r->error() == QNetworkReply::OperationCanceledError) {
        errors_ = QStringLiteral("Timeout");
    } else if (r->error() != QNetworkReply::NoError) {
        errors_ = r->errorString();
    } else {
        // Picks up any bytes that arrived after the last readyRead.
        body += r->readAll();
        ok = true;
    }
    r->deleteLater();
    reply_ = nullptr;
    return ok;
}

bool ovkInternetInfo::QueryServer() {
    if (loop_) {
        errors_ = QStringLiteral("A query is already running");
        return false;
    }
    canceled_ = false;
    // The window is created only for a visible query. A hidden query still applies the button
    // setting to a window that already exists.
    InfoForm* form = visible_ ? window() : form_.get();
    if (form) {
        form->cancelButton()->setEnabled(showCancel_);
        form->cancelButton()->setVisible(showCancel_);
    }
    QString address = URL();
    const double constant = keyConstant();
    bool outcome = false;
    for (int hop = 0;; ++hop) {
        if (!isWebAddress(address)) {
            errors_ = QStringLiteral("Not an HTTP or HTTPS address: ") + address;
            break;
        }
        QUrl url(address);
        // The new parameters follow any query already in the address, joined by '&'.
        QString query = url.query(QUrl::FullyEncoded);
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += QStringLiteral("sk=") + NewRequestKey(constant) + QStringLiteral("&ip=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(item_)) + QStringLiteral("&rem=1");
        if (!tag_.isEmpty())
            query += QStringLiteral("&tag=") + QString::fromLatin1(QUrl::toPercentEncoding(tag_));
        url.setQuery(query, QUrl::StrictMode);
        if (visible_ && form) {
            form->guiStop();
            form->show();
            form->guiStart();
        }
        QByteArray body;
        // A failed fetch or an empty body ends the query with the outcome false.
        if (!fetch(url.toString(QUrl::FullyEncoded), body) || body.isEmpty())
            break;
        const InfoReply reply = parseInfoReply(QString::fromUtf8(body));
        if (reply.kind == InfoReply::Redirect) {
            // With kMaxRedirections 5, hops 0 to 4 each send one request, and a redirect received
            // on hop 4 ends the query.
            if (hop + 1 >= kMaxRedirections) {
                errors_ = QStringLiteral("The service sent the query on too many times");
                break;
            }
            address = reply.text;
            continue;
        }
        if (reply.kind == InfoReply::Error) {
            errors_ = reply.text;
        } else if (reply.kind == InfoReply::Success) {
            // Without a code-1 line, Result keeps its earlier value even though the query
            // succeeds.
            if (reply.result)
                result_ = *reply.result;
            outcome = true;
        }
        // An Unreadable reply also ends up here, with the outcome false and errors_ unchanged.
        break;
    }
    if (form) {
        form->guiStop();
        form->hide();
    }
    return outcome;
}

} // namespace tn::net

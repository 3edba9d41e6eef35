#pragma once
// Asks the information service for a text about one item: one GET request whose query carries a fresh request
// key, the item and an optional tag; the service may send the query on to another address ("[999]").
//
// The service's address and the constant its request keys are checked with are settings (local machine,
// Software\Ovadel\Tunaro\Utility, values InfoServiceURL and InfoServiceKey).
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>

class QEventLoop;
class QNetworkReply;
namespace tn::lang {
class clsMUI;
}

namespace tn::net {

class InfoForm;

enum HTTP_METHOD_ENUM : int32_t { HTTP_GET = 0, HTTP_POST = 1 };

class ovkInternetInfo : public QObject {
    Q_OBJECT
public:
    explicit ovkInternetInfo(QObject* parent = nullptr);
    ~ovkInternetInfo() override;

    // Shows the wait window's Cancel button during a query.
    void setShowCancel(bool show) { showCancel_ = show; }
    // Whether the last query was cancelled from the wait window.
    bool IsCanceled() const { return canceled_; }
    QString Errors() const { return errors_; }
    QString Item() const { return item_; }
    void setItem(const QString& item) { item_ = item; }
    bool Visible() const { return visible_; }
    void setVisible(bool v) { visible_ = v; }
    // Seconds: below 0 becomes 1, above 120 becomes 120; 0 takes 20 seconds.
    int16_t TimeOut() const { return timeout_; }
    void setTimeOut(int16_t seconds);
    QString Result() const { return result_; }
    // True on a "[100]" reply.
    bool QueryServer();
    QString URL() const;
    // Trimmed; an empty text restores the address of the settings.
    void setURL(const QString& url);
    // -1 after a non-zero value, else 0; the query always uses GET.
    int32_t Method() const { return method_ ? -1 : 0; }
    void setMethod(int32_t method) { method_ = method != 0; }
    QString Tag() const { return tag_; }
    void setTag(const QString& tag) { tag_ = tag; }

    void setLanguage(const tn::lang::clsMUI* mui);
    // The wait window (made on first use).
    InfoForm* window();

    // The address of the settings, or the built-in one.
    static QString defaultAddress();
    // Request keys: 8 random digits and their 8 check digits.
    static QString NewRequestKey(double constant);
    static QString RequestKeyCheckDigits(const QString& digits, double constant);
    static bool IsRequestKeyValid(const QString& key, double constant);
    // The constant of the settings, or the built-in one.
    static double keyConstant();

private:
    bool fetch(const QString& address, QByteArray& body);
    void cancel();

    std::unique_ptr<InfoForm> form_;
    const tn::lang::clsMUI* mui_ = nullptr;
    QNetworkAccessManager nam_;
    QPointer<QNetworkReply> reply_;
    QEventLoop* loop_ = nullptr;
    QString item_, address_, errors_, result_, tag_;
    bool visible_ = true, method_ = false, showCancel_ = true, canceled_ = false;
    int16_t timeout_ = 20;
};

} // namespace tn::net

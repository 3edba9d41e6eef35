#pragma once
// The update check: one request to the maker's site (an address from the settings, HTTPS by default), whose
// reply names the newest version; the outcome comes as an event, and the checker then goes away.
#include <QDate>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace tn::lang {
class clsMUI;
}

namespace tn::desktop {

// The setting of the site's address (scheme and host, current user) and its default.
inline constexpr const char* kUpdateSiteSetting = "Misc\\UpdateSite";
inline constexpr const char* kDefaultUpdateSite = "https://tunaro.example.org";

// 1 when the current version is newer, 2 when the offered one is, 0 when they are equal. Up to four parts
// split at ".", missing ones 0, each compared as the number its leading digits form.
qint16 CompareVersions(const QString& current, const QString& offered);

// What one reply says.
struct UpdateReply {
    bool complete = false; // ends with the mark "[EOF]" (any letter case)
    QString version;
    QDate releaseDate; // null when none or not a date
    QString message;
    QUrl redirect; // set when a redirect line was taken; the lines after it were not read
};
// Reads a reply's text. A redirect line is taken only when `mayRedirect` accepts its address (already made
// absolute against `base`); otherwise it is passed over like an unknown line.
UpdateReply ParseUpdateReply(const QString& text, const QUrl& base,
                             const std::function<bool(const QUrl&)>& mayRedirect);

// A note "body|title" as the event gives it: "\n" pairs become line breaks and both parts are trimmed.
void SplitUpdateMessage(const QString& message, QString& title, QString& body);

class checkUpdForm : public QWidget {
    Q_OBJECT
public:
    explicit checkUpdForm(const tn::lang::clsMUI& mui, QWidget* parent = nullptr);
    ~checkUpdForm() override;

    // The automatic daily check: no event unless an update is offered.
    bool AutoCheck = false;
    // Runs the check about a second from now, on the event loop. The window deletes itself when done.
    void Start();

    // The address asked: the site's address followed by "/getinfo2.asp?pid=Tunaro&cv=" and the version.
    static QUrl requestAddress(const QString& site, const QString& version);
    // How long one request may take; 15 seconds unless set.
    void setRequestTimeout(int ms) { timeoutMs_ = ms; }
    // How long Start() waits before the check; a second unless set.
    void setStartDelay(int ms);

Q_SIGNALS:
    void UpdateAvailable(const QString& Version, const QDate& ReleaseDate, const QString& wMessageTitle,
                         const QString& wMessageBody);
    void UpdateUnAvailable(bool RequestFailed, const QString& FailureReason);

private:
    void runCheck();
    void request(const QUrl& address);
    void replied();
    void finish(bool failed, int reasonKey, const UpdateReply* offer = nullptr);
    bool sameSite(const QUrl& address) const;

    const tn::lang::clsMUI& mui_;
    QTimer* sTimer_;
    QTimer* timeout_;
    QNetworkAccessManager* nam_;
    QPointer<QNetworkReply> reply_;
    QUrl site_;
    int redirects_ = 0;
    int timeoutMs_ = 15000;
    bool done_ = false;
};

} // namespace tn::desktop

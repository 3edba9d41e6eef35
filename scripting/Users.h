#pragma once
// TnS.Users checks a login against RUSERS and holds the user for the page that asked.
#include "scripting/Library.h"
#include "scripting/LoginCookie.h"
#include "scripting/LoginThrottle.h"
#include "vbscript/Host.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tn::scripting {

class Users : public vbs::HostObject {
public:
    // Without `cookies` (or when it is null) no browser is vouched for and no login cookie is given.
    Users(std::shared_ptr<Library> lib, std::shared_ptr<LoginThrottle> throttle,
          std::shared_ptr<const LoginCookie> cookies = LoginCookie::ofThisUser());

    void setLibrary(std::shared_ptr<Library> lib) { lib_ = std::move(lib); }
    // The address of the visitor of the page now running, for the login throttle.
    void setRemoteAddress(const QString& address) { remote_ = address; }
    // The value of the visitor's login cookie (LoginCookie::kName), empty when it sent none; for this page.
    void setBrowserCookie(const QString& value) { browserCookie_ = value; }
    // Once it reads true (the page's client has gone), a login waiting for a password check ends unchecked; one
    // whose password was compared meanwhile is counted as a guess and lets nobody in.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // For the page now running: asked before a password check, false when none may run now (the visitor is
    // told to try again); unset, the throttle alone decides.
    void setCheckPlace(std::function<bool()> take) { checkPlace_ = std::move(take); }
    // Forgets the validated user: every page run starts with nobody.
    void clear();
    // A Validate of the page now running succeeded (the page's session then gets a new token).
    bool loginSucceeded() const { return loginSucceeded_; }
    // A Validate of the page now running was not checked: the server was checking as many passwords as it may at
    // once, or the visitor's address or the account must wait. The visitor is to try again (after retryAfterS()
    // seconds, when that is above 0), never told the password is wrong.
    bool checkTurnedAway() const { return turnedAway_; }
    qint64 retryAfterS() const { return retryAfterS_; }
    // Turned away for the address's or the account's delay (not for want of a check): the page shows its visitor
    // WaitMessage, the text set here with the seconds to wait in place of %1 (`one` for a wait of one second).
    bool checkThrottled() const { return throttled_; }
    void setWaitText(const QString& one, const QString& many) {
        waitOne_ = one;
        waitText_ = many;
    }
    // A read of the library for the page now running did not complete (the page was stopped, or the library is
    // held by another program): nothing it would have told was taken as read, and the visitor is to be told the
    // library is busy. Later reads of the page are not tried.
    bool libraryUnread() const { return unread_; }
    // The header line giving the visitor a fresh login cookie, after a Validate of the page now running
    // succeeded; else empty.
    QByteArray cookieLine() const {
        return issuedCookie_.isEmpty() ? QByteArray() : LoginCookie::headerLine(issuedCookie_);
    }
    // Starts a page run with nobody validated and nothing of another page's login.
    void beginPage() {
        clear();
        loginSucceeded_ = false;
        turnedAway_ = false;
        throttled_ = false;
        retryAfterS_ = 0;
        unread_ = false;
        browserCookie_.clear();
        issuedCookie_.clear();
        account_ = Account();
    }

    bool validate(const QString& login, const QString& password, bool loadIfValid);
    // The account a login let in (its RUSERS row) and the stored password it was let in under; id 0: none.
    struct Account {
        qint64 id = 0;
        QString stored;
    };
    // The account the last successful Validate of the page now running let in.
    const Account& account() const { return account_; }
    enum class Stored {
        Same,    // the password `account` logged in under (or there is no account)
        Changed, // another one, or no account any more: what that login let in ends, and so does the vouching of
                 // the cookies made under the old password
        Unread,  // the read did not complete: nothing is known to have changed (libraryUnread())
    };
    Stored stillStored(const Account& account);
    // Whether the login is read to have a stored password that can let it in (the login page tells a fresh
    // install how to give "admin" one). False when the library could not be read: libraryUnread() then says so,
    // and the page is answered busy rather than shown.
    bool hasPassword(const QString& login);
    int id() const { return id_; }
    const QString& login() const { return login_; }
    const QString& name() const { return name_; }
    bool isAdmin() const { return admin_; }

    static const vbs::ClassDesc& describe();

private:
    // The account the browser's cookie is noted to vouch for when that is the account of `login` (else empty).
    // A cookie shown with another user's login is forgotten; one made under a password its account no longer
    // has stops vouching once the library is read.
    QString settleCookie(const QString& login);
    // The stored password of the RUSERS row `id` (empty when there is none); nothing when it was not read.
    std::optional<QString> storedFor(qint64 id);
    // Notes a read that did not complete; false.
    bool unread();
    std::shared_ptr<Library> lib_;
    std::shared_ptr<LoginThrottle> throttle_;
    std::shared_ptr<const LoginCookie> cookies_;
    QString remote_;
    QString browserCookie_, issuedCookie_;
    const std::atomic<bool>* stop_ = nullptr;
    std::function<bool()> checkPlace_;
    int id_ = 0;
    QString login_, name_;
    bool admin_ = false;
    bool loginSucceeded_ = false;
    bool turnedAway_ = false;
    bool throttled_ = false;
    QString waitOne_, waitText_; // from the server's language
    qint64 retryAfterS_ = 0; // whole seconds, as the visitor is told them
    bool unread_ = false;
    Account account_;
};

} // namespace tn::scripting

#include "scripting/Users.h"

#include "platform/clock/Clock.h"
#include "platform/random/Random.h"
#include "platform/registry/Registry.h"
#include "scripting/Data.h"
#include "shared/password/LoginRule.h"
#include "shared/password/Password.h"
#include "scripting/Support.h"
#include "vbscript/Convert.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <chrono>

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

LoginThrottle::LoginThrottle(std::function<qint64()> clock, int checksAtOnce)
    : clock_(clock ? std::move(clock) : tn::clock::monotonicMs), checksAtOnce_(std::max(1, checksAtOnce)) {}

qint64 LoginThrottle::delayFor(int failures) const {
    const int over = failures - kFreeFailures;
    if (over < 0)
        return 0;
    return over >= 20 ? kMaxDelayMs : std::min(kMaxDelayMs, kFirstDelayMs << over);
}

bool LoginThrottle::allowedLocked(const QString& address, qint64 now) const {
    const auto it = entries_.constFind(address);
    return it == entries_.cend() || now - it->last >= delayFor(it->failures);
}

LoginThrottle::Rank LoginThrottle::rankLocked(const QString& address, bool vouched) const {
    const auto it = entries_.constFind(address);
    return it == entries_.cend() ? Rank{!vouched} : Rank{!vouched, it->failures, it->turnedAway};
}

LoginThrottle::Entry& LoginThrottle::entryLocked(const QString& address, qint64 now) {
    if (entries_.size() >= kMaxAddresses && !entries_.contains(address)) {
        // Forget addresses whose delay has passed; when none has, the oldest goes.
        for (auto it = entries_.begin(); it != entries_.end();)
            it = now - it->last >= delayFor(it->failures) + kMaxDelayMs ? entries_.erase(it) : std::next(it);
        if (entries_.size() >= kMaxAddresses) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->last < oldest->last)
                    oldest = it;
            entries_.erase(oldest);
        }
    }
    return entries_[address];
}

void LoginThrottle::startLocked(const QString& address, const Rank& rank, qint64 now) {
    running_.emplace_back(address, rank);
    Entry& e = entryLocked(address, now);
    ++e.failures;
    e.last = now;
    e.turnedAway = 0;
}

LoginThrottle::Turn LoginThrottle::turnAwayLocked(const QString& address, qint64 now) {
    Entry& e = entryLocked(address, now);
    e.turnedAway = std::min(e.turnedAway + 1, 1 << 20);
    return Turn::Busy;
}

void LoginThrottle::decideLocked(std::vector<Waiter*>::iterator w, Turn turn) {
    (*w)->decided = true;
    (*w)->turn = turn;
    waiting_.erase(w);
}

void LoginThrottle::grantLocked(qint64 now) {
    std::erase_if(waiting_, [](Waiter* w) {
        if (!w->hasGone())
            return false;
        w->decided = true;
        w->turn = Turn::Busy;
        return true;
    });
    while (int(running_.size()) < checksAtOnce_ && !waiting_.empty()) {
        auto best = waiting_.begin();
        for (auto it = std::next(best); it != waiting_.end(); ++it)
            if ((*it)->rank < (*best)->rank)
                best = it;
        Waiter* w = *best;
        // Another attempt of the same address may have been checked while this one waited.
        const bool allowed = allowedLocked(w->address, now);
        decideLocked(best, allowed ? Turn::Check : Turn::Throttled);
        if (allowed)
            startLocked(w->address, w->rank, now);
    }
    turns_.notify_all();
}

LoginThrottle::Turn LoginThrottle::begin(const QString& address, bool vouched, const std::atomic<bool>* gone) {
    std::unique_lock lock(mutex_);
    if (gone && gone->load())
        return Turn::Busy;
    qint64 now = clock_();
    if (!allowedLocked(address, now))
        return Turn::Throttled;
    // Waiters whose clients have gone make room first.
    grantLocked(now);
    const Rank rank = rankLocked(address, vouched);
    if (int(running_.size()) < checksAtOnce_ && waiting_.empty()) {
        startLocked(address, rank, now);
        return Turn::Check;
    }
    // Waiting is only for going ahead: of a check under way, and of the worst waiting when there is no room.
    if (std::none_of(running_.begin(), running_.end(), [&rank](const auto& r) { return rank < r.second; }))
        return turnAwayLocked(address, now);
    if (int(waiting_.size()) >= checksAtOnce_) {
        auto worst = waiting_.begin();
        for (auto it = std::next(worst); it != waiting_.end(); ++it)
            if (!((*it)->rank < (*worst)->rank))
                worst = it;
        if (!(rank < (*worst)->rank))
            return turnAwayLocked(address, now);
        turnAwayLocked((*worst)->address, now);
        decideLocked(worst, Turn::Busy);
        turns_.notify_all();
    }
    Waiter me{address, rank, gone};
    waiting_.push_back(&me);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxWaitMs);
    while (!me.decided) {
        // Woken whenever a check ends: a client gone meanwhile is let go then, and is not checked.
        if (me.hasGone()) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
            return Turn::Busy;
        }
        if (turns_.wait_until(lock, until) == std::cv_status::timeout && !me.decided) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
            return turnAwayLocked(address, clock_());
        }
    }
    return me.turn;
}

void LoginThrottle::end(const QString& address, bool succeeded) {
    std::lock_guard lock(mutex_);
    const qint64 now = clock_();
    const auto check = std::find_if(running_.begin(), running_.end(), [&address](const auto& r) { return r.first == address; });
    if (check != running_.end())
        running_.erase(check);
    if (succeeded) {
        entries_.remove(address);
    } else {
        // The delay runs from the refusal, as the visitor sees it.
        const auto it = entries_.find(address);
        if (it != entries_.end())
            it->last = now;
    }
    grantLocked(now);
}

LoginCookie::LoginCookie(QByteArray key, std::function<qint64()> clock)
    : key_(std::move(key)),
      clock_(clock ? std::move(clock) : [] { return QDateTime::currentSecsSinceEpoch(); }) {}

std::shared_ptr<const LoginCookie> LoginCookie::ofThisUser() {
    const QString key = QStringLiteral("Software\\Ovadel\\Tunaro\\Server");
    const QString name = QStringLiteral("LoginCookieKey");
    auto isKey = [](const reg::Value& v) {
        return v.data.size() == 2 * kKeyBytes && QByteArray::fromHex(v.data).toHex() == v.data;
    };
    reg::Value stored;
    if (reg::readValue(reg::Hive::CurrentUser, key, name, &stored) != reg::Status::Ok || !isKey(stored)) {
        const QByteArray fresh = tn::random::bytes(kKeyBytes);
        // Kept by whichever thread or server got there first, so every one signs alike.
        if (fresh.size() != kKeyBytes ||
            reg::keepOrWriteValue(reg::Hive::CurrentUser, key, name, isKey,
                                  reg::Value::string(QString::fromLatin1(fresh.toHex())), &stored) != reg::Status::Ok ||
            !isKey(stored))
            return nullptr;
    }
    return std::make_shared<const LoginCookie>(QByteArray::fromHex(stored.data));
}

QByteArray LoginCookie::mac(const QByteArray& signedPart, const QString& storedPassword) const {
    return QMessageAuthenticationCode::hash(signedPart + '\0' + storedPassword.toUtf8(), key_,
                                            QCryptographicHash::Sha256);
}

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Logins are compared without regard to case, as RUSERS compares them.
QByteArray cookieLogin(const QString& login) {
    return login.trimmed().toLower().toUtf8();
}

} // namespace

QString LoginCookie::issue(const QString& login, const QString& storedPassword) const {
    const QByteArray signedPart =
        cookieLogin(login).toBase64(kBase64Url) + '.' + QByteArray::number(clock_() + kLifetimeSeconds);
    return QString::fromLatin1(signedPart + '.' + mac(signedPart, storedPassword).toBase64(kBase64Url));
}

bool LoginCookie::vouchesFor(const QString& value, const QString& login, const QString& storedPassword) const {
    const QByteArray text = value.toLatin1();
    const qsizetype macAt = text.lastIndexOf('.');
    if (value.size() > 1024 || macAt < 0)
        return false;
    const QByteArray signedPart = text.first(macAt);
    const auto decoded = QByteArray::fromBase64Encoding(text.sliced(macAt + 1), kBase64Url);
    const QByteArray wanted = mac(signedPart, storedPassword);
    // Compared in full whatever differs, so the time taken tells nothing of the right value.
    if (!decoded || decoded.decoded.size() != wanted.size())
        return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < wanted.size(); ++i)
        differ |= static_cast<unsigned char>(decoded.decoded.at(i) ^ wanted.at(i));
    if (differ != 0)
        return false;
    const QList<QByteArray> parts = signedPart.split('.');
    bool number = false;
    const qint64 until = parts.size() == 2 ? parts[1].toLongLong(&number) : 0;
    return number && until > clock_() &&
           QByteArray::fromBase64(parts[0], kBase64Url) == cookieLogin(login);
}

QByteArray LoginCookie::headerLine(const QString& value) {
    return "Set-Cookie: " + QByteArray(kName) + '=' + value.toLatin1() + "; Max-Age=" +
           QByteArray::number(kLifetimeSeconds) + "; path=/; HttpOnly; SameSite=Strict";
}

Users::Users(std::shared_ptr<Library> lib, std::shared_ptr<LoginThrottle> throttle,
             std::shared_ptr<const LoginCookie> cookies)
    : HostObject(describe()), lib_(std::move(lib)), throttle_(std::move(throttle)), cookies_(std::move(cookies)) {}

void Users::clear() {
    id_ = 0;
    login_.clear();
    name_.clear();
    admin_ = false;
}

bool Users::validate(const QString& login, const QString& password, bool loadIfValid) {
    clear();
    if (!lib_ || !lib_->ready())
        return false;
    // The attempt is taken before the hash runs; it ends, as a success or a failure, when this call does.
    struct Attempt {
        LoginThrottle* throttle;
        const QString& address;
        bool succeeded = false;
        ~Attempt() {
            if (throttle)
                throttle->end(address, succeeded);
        }
    };
    if (throttle_) {
        const LoginThrottle::Turn turn = throttle_->begin(remote_, vouched(login), stop_);
        turnedAway_ = turnedAway_ || turn == LoginThrottle::Turn::Busy;
        if (turn != LoginThrottle::Turn::Check)
            return false;
    }
    Attempt attempt{throttle_.get(), remote_};
    db::Database& db = lib_->database();
    auto st = db.query(QStringLiteral("SELECT ID, LOGIN, PASSW, NAME, ISADMIN FROM RUSERS WHERE LOGIN = ? ORDER BY ID"),
                       login.trimmed());
    if (!st.ok())
        return false;
    bool hashed = false;
    while (st->next()) {
        const QString stored = st->text(2);
        hashed = hashed || password::parse(stored);
        const password::Verdict verdict = password::verify(password, stored);
        if (verdict == password::Verdict::Refused)
            continue;
        const qint64 rowId = st->int64(0);
        if (loadIfValid) {
            id_ = static_cast<int>(rowId);
            login_ = st->text(1);
            name_ = st->text(3);
            admin_ = st->int64(4) != 0;
        }
        attempt.succeeded = true;
        loginSucceeded_ = true;
        const QString storedLogin = st->text(1);
        QString kept = stored;
        if (verdict == password::Verdict::AcceptedClear) {
            // An old clear-text password is replaced by its hash at once.
            const QString hashed = password::hash(password);
            if (!hashed.isEmpty()) {
                st->reset();
                if (db.run(QStringLiteral("UPDATE RUSERS SET PASSW = ? WHERE ID = ? AND PASSW = ?"), hashed, rowId,
                           stored)
                        .ok() &&
                    db.changes() == 1)
                    kept = hashed;
            }
        }
        if (cookies_)
            issuedCookie_ = cookies_->issue(storedLogin, kept);
        return true;
    }
    if (!hashed) {
        // No stored hash was checked (no such login, or none with a usable password): the same hashing is
        // done anyway, so a wrong password costs the same time whether or not the login exists.
        password::pbkdf2Sha256(password.toUtf8(), QByteArrayLiteral("tunaro-no-login"), password::kRounds);
    }
    return false;
}

bool Users::vouched(const QString& login) {
    if (!cookies_ || browserCookie_.isEmpty())
        return false;
    auto st = lib_->database().query(QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN = ?"), login.trimmed());
    if (!st.ok())
        return false;
    while (st->next())
        if (cookies_->vouchesFor(browserCookie_, login, st->text(0)))
            return true;
    return false;
}

bool Users::hasPassword(const QString& login) {
    if (!lib_ || !lib_->ready())
        return false;
    auto st = lib_->database().query(QStringLiteral("SELECT PASSW FROM RUSERS WHERE LOGIN = ?"), login.trimmed());
    if (!st.ok())
        return false;
    while (st->next())
        if (password::usable(st->text(0)))
            return true;
    return false;
}

const ClassDesc& Users::describe() {
    static const ClassDesc d =
        ClassBuilder<Users>("TnSUsers")
            .get("iLib", [](Users& u) -> Value { return u.lib_ && u.lib_->ready() ? Value(true) : Value::nothing(); })
            .get("ID", [](Users& u) { return u.id_; })
            .get("Login", [](Users& u) { return u.login_; })
            .get("Name", [](Users& u) { return u.name_; })
            .get("IsAdmin", [](Users& u) { return u.admin_; })
            .method("Validate",
                    [](Users& u, const Args& a) {
                        checkArgs(a, 2, 3);
                        return u.validate(a.text(0), a.text(1), a.boolean(2, false));
                    })
            .method("HasPassword",
                    [](Users& u, const Args& a) {
                        checkArgs(a, 1, 1);
                        return u.hasPassword(a.text(0));
                    })
            .build();
    return d;
}

Config::Config(std::shared_ptr<Library> lib) : HostObject(describe()), lib_(std::move(lib)) {}

QString Config::value(const QString& key, const std::optional<QString>& defaultValue) {
    const QString k = key.trimmed().toUpper();
    if (!lib_ || !lib_->ready() || k.isEmpty())
        return {};
    auto st = lib_->database().query(QStringLiteral("SELECT VALUE FROM CONFIG WHERE KEY = ?"), k);
    if (!st.ok())
        raiseDatabase(st.error());
    if (st->next())
        return st->text(0);
    if (st->error().isError())
        raiseDatabase(st->error());
    return defaultValue ? *defaultValue : password::loginSettingDefault(k);
}

void Config::setValue(const QString& key, const QString& value) {
    const QString k = key.trimmed().toUpper();
    if (!lib_ || !lib_->ready() || k.isEmpty())
        return;
    const db::Error e = lib_->database().run(
        QStringLiteral("INSERT INTO CONFIG (KEY, VALUE) VALUES (?1, ?2) ON CONFLICT (KEY) DO UPDATE SET VALUE = ?2"), k,
        value);
    if (e.isError())
        raiseDatabase(e);
}

const ClassDesc& Config::describe() {
    static const ClassDesc d =
        ClassBuilder<Config>("TnSConfig")
            .get("iLib", [](Config& c) -> Value { return c.lib_ && c.lib_->ready() ? Value(true) : Value::nothing(); })
            .get("Value",
                 [](Config& c, const Args& a) {
                     checkArgs(a, 1, 2);
                     return c.value(a.text(0), a.has(1) ? std::optional<QString>(a.text(1)) : std::nullopt);
                 })
            .let("Value",
                 [](Config& c, const Args& a, const Value& v) {
                     checkArgs(a, 1, 2);
                     c.setValue(a.text(0), vbs::toText(v));
                 })
            .defaultMember("Value")
            .build();
    return d;
}

} // namespace tn::scripting

#include "scripting/LoginThrottle.h"

#include "platform/clock/Clock.h"

#include <algorithm>

namespace tn::scripting {

namespace {

// Logins are told apart as RUSERS tells them apart: trimmed, without regard to case. A long one is kept by its
// beginning, so what a guesser types cannot grow the tables.
QString loginKey(const QString& login) {
    return login.trimmed().toLower().left(128);
}

} // namespace

LoginThrottle::LoginThrottle(std::function<qint64()> clock)
    : clock_(clock ? std::move(clock) : tn::clock::monotonicMs) {}

qint64 LoginThrottle::delayFor(int failures, int free) {
    const int over = failures - free;
    if (over < 0)
        return 0;
    return over >= 20 ? kMaxDelayMs : std::min(kMaxDelayMs, kFirstDelayMs << over);
}

template <class Table>
auto& LoginThrottle::entryLocked(Table& table, const QString& key, int free, int most, qint64 now) {
    if (table.size() >= most && !table.contains(key)) {
        // Forget entries whose delay has long passed; when none has, the one with the fewest failures (the
        // oldest of those alike) goes, so a crowd of new names cannot make the throttle forget a guesser.
        for (auto it = table.begin(); it != table.end();)
            it = now - it->last >= delayFor(it->failures, free) + kMaxDelayMs ? table.erase(it) : std::next(it);
        if (table.size() >= most) {
            auto least = table.begin();
            for (auto it = table.begin(); it != table.end(); ++it)
                if (std::pair(it->failures, it->last) < std::pair(least->failures, least->last))
                    least = it;
            table.erase(least);
        }
    }
    return table[key];
}

bool LoginThrottle::addressAllowedLocked(const QString& address, qint64 now) const {
    const auto it = addresses_.constFind(address);
    return it == addresses_.cend() || now - it->last >= delayFor(it->failures, kFreeFailures);
}

LoginThrottle::Turn LoginThrottle::turnAwayLocked(const QString& address, qint64 now) {
    Address& a = entryLocked(addresses_, address, kFreeFailures, kMaxAddresses, now);
    a.turnedAway = std::min(a.turnedAway + 1, 1 << 20);
    return Turn::Busy;
}

LoginThrottle::Turn LoginThrottle::begin(const QString& address, const QString& login, bool vouched,
                                         const std::atomic<bool>* gone, const std::function<bool()>& place) {
    std::lock_guard lock(mutex_);
    if (gone && gone->load())
        return Turn::Busy;
    const qint64 now = clock_();
    if (!addressAllowedLocked(address, now))
        return Turn::Throttled;
    const QString key = loginKey(login);
    if (!vouched) {
        const auto account = accounts_.constFind(key);
        if (account != accounts_.cend() && now - account->last < delayFor(account->failures, kAccountFreeFailures))
            return Turn::Throttled;
    }
    if (place && !place())
        return turnAwayLocked(address, now);
    Address& a = entryLocked(addresses_, address, kFreeFailures, kMaxAddresses, now);
    ++a.failures;
    a.last = now;
    a.turnedAway = 0;
    auto mine = std::find_if(a.byLogin.begin(), a.byLogin.end(), [&key](const auto& l) { return l.first == key; });
    std::pair<QString, int> counted{key, 1};
    if (mine != a.byLogin.end()) {
        counted.second += mine->second;
        a.byLogin.erase(mine);
    } else if (a.byLogin.size() >= kLoginsPerAddress) {
        a.byLogin.removeFirst();
    }
    a.byLogin.append(std::move(counted));
    Count& account = entryLocked(accounts_, key, kAccountFreeFailures, kMaxAccounts, now);
    ++account.failures;
    account.last = now;
    return Turn::Check;
}

void LoginThrottle::end(const QString& address, const QString& login, bool succeeded) {
    std::lock_guard lock(mutex_);
    const QString key = loginKey(login);
    const auto a = addresses_.find(address);
    const auto account = accounts_.find(key);
    if (!succeeded) {
        // The delay runs from the refusal, as the visitor sees it.
        const qint64 now = clock_();
        if (a != addresses_.end())
            a->last = now;
        if (account != accounts_.end())
            account->last = now;
        return;
    }
    if (a != addresses_.end()) {
        const auto mine =
            std::find_if(a->byLogin.begin(), a->byLogin.end(), [&key](const auto& l) { return l.first == key; });
        if (mine != a->byLogin.end()) {
            a->failures -= mine->second;
            a->byLogin.erase(mine);
        }
        if (a->failures <= 0)
            addresses_.erase(a);
    }
    // The account's guessing by everyone else stays counted: only this attempt's own reservation goes.
    if (account != accounts_.end() && --account->failures <= 0)
        accounts_.erase(account);
}

LoginThrottle::Turn LoginThrottle::refuse(const QString& address) {
    std::lock_guard lock(mutex_);
    const qint64 now = clock_();
    return addressAllowedLocked(address, now) ? turnAwayLocked(address, now) : Turn::Throttled;
}

qint64 LoginThrottle::placeInLine(const QString& address) {
    std::lock_guard lock(mutex_);
    const qint64 now = clock_();
    if (!addressAllowedLocked(address, now))
        return -1;
    const auto it = addresses_.constFind(address);
    return it == addresses_.cend()
               ? 1
               : 1 + (qint64(it->failures) << 24) + std::min(it->turnedAway, (1 << 24) - 1);
}

QString LoginThrottle::vouchedBy(const QString& cookie) {
    std::lock_guard lock(mutex_);
    return cookie.isEmpty() ? QString() : cookies_.value(cookie).account;
}

void LoginThrottle::eraseCookieLocked(QHash<QString, Browser>::iterator it) {
    const auto v = vouched_.find(it->account);
    if (v != vouched_.end() && --v->cookies <= 0)
        vouched_.erase(v);
    cookies_.erase(it);
}

void LoginThrottle::noteCookie(const QString& cookie, const QString& account, const QString& stored) {
    if (cookie.isEmpty() || account.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    passwordIsLocked(account, stored);
    if (const auto known = cookies_.find(cookie); known != cookies_.end())
        eraseCookieLocked(known);
    if (cookies_.size() >= kMaxBrowsers) {
        // The browser seen least lately is forgotten: its next login is placed as a stranger's.
        auto oldest = cookies_.begin();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (it->seen < oldest->seen)
                oldest = it;
        eraseCookieLocked(oldest);
    }
    cookies_.insert(cookie, Browser{account, clock_()});
    Vouched& v = vouched_[account];
    v.stored = stored;
    ++v.cookies;
}

void LoginThrottle::forgetCookie(const QString& cookie) {
    std::lock_guard lock(mutex_);
    if (const auto it = cookies_.find(cookie); it != cookies_.end())
        eraseCookieLocked(it);
}

void LoginThrottle::passwordIs(const QString& account, const QString& stored) {
    std::lock_guard lock(mutex_);
    passwordIsLocked(account, stored);
}

void LoginThrottle::passwordIsLocked(const QString& account, const QString& stored) {
    const auto v = vouched_.find(account);
    if (v == vouched_.end() || v->stored == stored)
        return;
    vouched_.erase(v);
    for (auto it = cookies_.begin(); it != cookies_.end();)
        it = it->account == account ? cookies_.erase(it) : std::next(it);
}

} // namespace tn::scripting

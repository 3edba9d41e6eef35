#include "scripting/LoginThrottle.h"

#include "platform/clock/Clock.h"
#include "shared/password/LoginRule.h"

#include <QCryptographicHash>

#include <algorithm>

namespace tn::scripting {

namespace {

// A login is told apart by loginKey(), as everywhere; the tables keep its digest, so what a guesser types
// cannot grow them, and two long logins alike in their beginning are still two.
QString keptLogin(const QString& login) {
    return QString::fromLatin1(
        QCryptographicHash::hash(password::loginKey(login).toUtf8(), QCryptographicHash::Sha256).toBase64());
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

qint64 LoginThrottle::waitOf(const Count& c, int free, qint64 now) {
    return std::max<qint64>(0, c.last + delayFor(c.failures, free) - now);
}

int LoginThrottle::standing(const Count& c, int free, qint64 now) {
    const qint64 quiet = now - c.last - delayFor(c.failures, free);
    return quiet < kForgetMs ? c.failures : int(std::max<qint64>(0, c.failures - quiet / kForgetMs));
}

namespace {

// The entry of a full table that has lapsed most: the fewest failures standing, then the longest quiet; one whose
// delay runs never goes. end() when there is none.
template <class Table, class Standing, class Wait>
auto lapsedMost(Table& table, const Standing& standing, const Wait& wait) {
    auto most = table.end();
    std::pair<int, qint64> key;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (wait(*it) > 0)
            continue;
        const std::pair<int, qint64> mine(standing(*it), it->last);
        if (most == table.end() || mine < key) {
            most = it;
            key = mine;
        }
    }
    return most;
}

} // namespace

template <class Table>
bool LoginThrottle::hasRoom(const Table& table, const QString& key, int free, int most, qint64 now) {
    if (table.size() < most || table.contains(key))
        return true;
    return std::any_of(table.cbegin(), table.cend(), [&](const Count& c) { return waitOf(c, free, now) == 0; });
}

template <class Table>
auto& LoginThrottle::entryLocked(Table& table, const QString& key, int free, int most, qint64 now) {
    if (table.size() >= most && !table.contains(key)) {
        const auto gone = lapsedMost(
            table, [&](const Count& c) { return standing(c, free, now); },
            [&](const Count& c) { return waitOf(c, free, now); });
        if (gone != table.end())
            table.erase(gone);
    }
    auto& entry = table[key];
    // What quiet has taken off is gone for good: the next failure counts from what still stands.
    entry.failures = standing(entry, free, now);
    return entry;
}

qint64 LoginThrottle::addressWaitLocked(const QString& address, qint64 now) const {
    const auto it = addresses_.constFind(address);
    return it == addresses_.cend() ? 0 : waitOf(*it, kFreeFailures, now);
}

LoginThrottle::Turn LoginThrottle::begin(const QString& address, const QString& login, const QString& vouchedFor,
                                         const std::atomic<bool>* gone, const std::function<bool()>& place,
                                         qint64* retryMs) {
    std::lock_guard lock(mutex_);
    if (retryMs)
        *retryMs = 0;
    if (gone && gone->load())
        return Turn::Busy;
    const qint64 now = clock_();
    qint64 wait = addressWaitLocked(address, now);
    const QString key = keptLogin(login);
    if (vouchedFor.isEmpty()) {
        if (const auto account = accounts_.constFind(key); account != accounts_.cend())
            wait = std::max(wait, waitOf(*account, kAccountFreeFailures, now));
    }
    if (wait > 0) {
        if (retryMs)
            *retryMs = wait;
        return Turn::Throttled;
    }
    // Tables whose every entry is in its delay keep them all: the newcomer is not checked now.
    if (!hasRoom(addresses_, address, kFreeFailures, kMaxAddresses, now) ||
        !hasRoom(accounts_, key, kAccountFreeFailures, kMaxAccounts, now) || (place && !place()))
        return Turn::Busy;
    Address& a = entryLocked(addresses_, address, kFreeFailures, kMaxAddresses, now);
    ++a.failures;
    a.last = now;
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
    if (const auto v = vouched_.find(vouchedFor); !vouchedFor.isEmpty() && v != vouched_.end())
        v->lastChecked = ++checks_;
    return Turn::Check;
}

void LoginThrottle::end(const QString& address, const QString& login, Outcome outcome) {
    std::lock_guard lock(mutex_);
    const QString key = keptLogin(login);
    const auto a = addresses_.find(address);
    const auto account = accounts_.find(key);
    if (outcome == Outcome::Refused) {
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
        // A success clears the failures of its own login; an attempt not checked only gives back its reservation.
        const int cleared = mine == a->byLogin.end() ? 0 : outcome == Outcome::Accepted ? mine->second : 1;
        a->failures -= outcome == Outcome::Accepted ? cleared : 1;
        if (mine != a->byLogin.end() && (mine->second -= cleared) <= 0)
            a->byLogin.erase(mine);
        if (a->failures <= 0)
            addresses_.erase(a);
    }
    // The account's guessing by everyone else stays counted: only this attempt's own reservation goes.
    if (account != accounts_.end() && --account->failures <= 0)
        accounts_.erase(account);
}

qint64 LoginThrottle::placeInLine(const QString& address) {
    std::lock_guard lock(mutex_);
    const qint64 now = clock_();
    const auto it = addresses_.constFind(address);
    if (it == addresses_.cend())
        return 1;
    if (waitOf(*it, kFreeFailures, now) > 0)
        return -1;
    return 1 + standing(*it, kFreeFailures, now);
}

bool LoginThrottle::loadedPage(const QString& address) {
    std::lock_guard lock(mutex_);
    const auto seen = seen_.constFind(address);
    return seen != seen_.cend() && (*seen)->second + kSeenForMs > clock_();
}

void LoginThrottle::sawPage(const QString& address) noexcept {
    std::lock_guard lock(mutex_);
    const qint64 now = clock_();
    while (!seenOrder_.empty() && seenOrder_.front().second + kSeenForMs <= now) {
        seen_.remove(seenOrder_.front().first);
        seenOrder_.pop_front();
    }
    if (const auto known = seen_.constFind(address); known != seen_.cend()) {
        (*known)->second = now;
        seenOrder_.splice(seenOrder_.end(), seenOrder_, *known);
        return;
    }
    if (seen_.size() >= kMaxSeen)
        return;
    try {
        seenOrder_.emplace_back(address, now);
        try {
            seen_.insert(address, std::prev(seenOrder_.end()));
        } catch (...) {
            seenOrder_.pop_back();
        }
    } catch (...) {
        // Short of memory: the address is placed as one not seen.
    }
}

LoginThrottle::Vouch LoginThrottle::vouchedBy(const QString& cookie) {
    if (cookie.isEmpty())
        return {};
    std::lock_guard lock(mutex_);
    const auto it = cookies_.find(cookie);
    if (it == cookies_.end())
        return {};
    it->used = clock_();
    return {it->account, it->login, vouched_.value(it->account).lastChecked};
}

void LoginThrottle::eraseCookieLocked(QHash<QString, Browser>::iterator it) {
    const auto v = vouched_.find(it->account);
    if (v != vouched_.end() && --v->cookies <= 0)
        vouched_.erase(v);
    cookies_.erase(it);
}

void LoginThrottle::noteCookie(const QString& cookie, const QString& account, const QString& login,
                               const QString& stored) {
    if (cookie.isEmpty() || account.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    passwordIsLocked(account, stored);
    if (const auto known = cookies_.find(cookie); known != cookies_.end())
        eraseCookieLocked(known);
    if (vouched_.value(account).cookies >= kCookiesPerAccount) {
        // The account's cookie used least lately is forgotten: its browser's next login is placed as a
        // stranger's. Other accounts' cookies stay whatever this one's logins do.
        auto oldest = cookies_.end();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (it->account == account && (oldest == cookies_.end() || it->used < oldest->used))
                oldest = it;
        eraseCookieLocked(oldest);
    }
    cookies_.insert(cookie, Browser{account, password::loginKey(login), clock_()});
    Vouched& v = vouched_[account];
    v.stored = stored;
    ++v.cookies;
    // The login that noted it was a check of the account.
    v.lastChecked = ++checks_;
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

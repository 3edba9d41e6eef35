#include "scripting/LoginThrottle.h"

#include "platform/clock/Clock.h"

#include <algorithm>

namespace tn::scripting {

LoginThrottle::LoginThrottle(std::function<qint64()> clock)
    : clock_(clock ? std::move(clock) : tn::clock::monotonicMs) {}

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

LoginThrottle::Turn LoginThrottle::turnAwayLocked(const QString& address, qint64 now) {
    Entry& e = entryLocked(address, now);
    e.turnedAway = std::min(e.turnedAway + 1, 1 << 20);
    return Turn::Busy;
}

LoginThrottle::Turn LoginThrottle::begin(const QString& address, const std::atomic<bool>* gone,
                                         const std::function<bool()>& place) {
    std::lock_guard lock(mutex_);
    if (gone && gone->load())
        return Turn::Busy;
    const qint64 now = clock_();
    if (!allowedLocked(address, now))
        return Turn::Throttled;
    if (place && !place())
        return turnAwayLocked(address, now);
    Entry& e = entryLocked(address, now);
    ++e.failures;
    e.last = now;
    e.turnedAway = 0;
    return Turn::Check;
}

LoginThrottle::Turn LoginThrottle::refuse(const QString& address) {
    std::lock_guard lock(mutex_);
    const qint64 now = clock_();
    return allowedLocked(address, now) ? turnAwayLocked(address, now) : Turn::Throttled;
}

qint64 LoginThrottle::placeInLine(const QString& address) {
    std::lock_guard lock(mutex_);
    const qint64 now = clock_();
    if (!allowedLocked(address, now))
        return -1;
    const auto it = entries_.constFind(address);
    return it == entries_.cend()
               ? 1
               : 1 + (qint64(it->failures) << 24) + std::min(it->turnedAway, (1 << 24) - 1);
}

QString LoginThrottle::vouchedBy(const QString& cookie) {
    std::lock_guard lock(mutex_);
    return cookie.isEmpty() ? QString() : cookies_.value(cookie).account;
}

void LoginThrottle::noteCookie(const QString& cookie, const QString& account) {
    if (cookie.isEmpty() || account.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    if (cookies_.size() >= kMaxBrowsers && !cookies_.contains(cookie)) {
        // The browser seen least lately is forgotten: its next login is placed as a stranger's.
        auto oldest = cookies_.begin();
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (it->seen < oldest->seen)
                oldest = it;
        cookies_.erase(oldest);
    }
    cookies_.insert(cookie, Browser{account, clock_()});
}

void LoginThrottle::forgetCookie(const QString& cookie) {
    std::lock_guard lock(mutex_);
    cookies_.remove(cookie);
}

void LoginThrottle::end(const QString& address, bool succeeded) {
    std::lock_guard lock(mutex_);
    if (succeeded) {
        entries_.remove(address);
    } else {
        // The delay runs from the refusal, as the visitor sees it.
        const auto it = entries_.find(address);
        if (it != entries_.end())
            it->last = clock_();
    }
}

} // namespace tn::scripting

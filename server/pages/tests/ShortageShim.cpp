// Preloaded into a server under test: a failed allocation where the program reads what a statement gives.
// Calls of a few SQLite functions on a statement whose text holds one of the lines of TN_SHORTAGE_SQL throw
// std::bad_alloc, as the copy the program makes right after them would when memory runs short: for each line
// the first TN_SHORTAGE_TIMES calls (1 when unset).
#include <sqlite3.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct Text {
    std::string text;
    std::atomic<long> left;
};

struct Rule {
    std::vector<std::unique_ptr<Text>> texts;
    Rule() {
        const char* sql = std::getenv("TN_SHORTAGE_SQL");
        const char* times = std::getenv("TN_SHORTAGE_TIMES");
        for (const char* at = sql; at && *at;) {
            const char* end = std::strchr(at, '\n');
            const size_t n = end ? size_t(end - at) : std::strlen(at);
            if (n > 0)
                texts.push_back(std::unique_ptr<Text>(new Text{std::string(at, n), times ? std::atol(times) : 1}));
            at = end ? end + 1 : at + n;
        }
    }
};

Rule& rule() {
    static Rule r;
    return r;
}

void failFor(sqlite3_stmt* st) {
    const char* sql = st ? sqlite3_sql(st) : nullptr;
    if (!sql)
        return;
    for (const auto& t : rule().texts) {
        if (std::strstr(sql, t->text.c_str()) == nullptr)
            continue;
        long n = t->left.load();
        while (n > 0 && !t->left.compare_exchange_weak(n, n - 1)) {
        }
        if (n > 0)
            throw std::bad_alloc();
    }
}

template <class F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

const void* sqlite3_column_blob(sqlite3_stmt* st, int column) {
    static const auto next = real<const void* (*)(sqlite3_stmt*, int)>("sqlite3_column_blob");
    failFor(st);
    return next(st, column);
}

int sqlite3_stmt_readonly(sqlite3_stmt* st) {
    static const auto next = real<int (*)(sqlite3_stmt*)>("sqlite3_stmt_readonly");
    failFor(st);
    return next(st);
}

} // extern "C"

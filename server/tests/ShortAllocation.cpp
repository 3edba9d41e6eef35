#include "server/tests/ShortAllocation.h"

#include <dlfcn.h>

#include <cstddef>
#include <new>

namespace {

thread_local long skip = -1; // allocations to let through before failing; below 0: none fail
thread_local long failing = 0;

using Allocate = void* (*)(std::size_t);

// The program's own operator new (the sanitizer's, or the C++ library's), found once.
Allocate next(const char* name) {
    return reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, name));
}

void* allocate(std::size_t size, Allocate real) {
    if (skip >= 0 && failing > 0) {
        if (skip == 0) {
            if (--failing == 0)
                skip = -1;
            throw std::bad_alloc();
        }
        --skip;
    }
    return real(size);
}

} // namespace

namespace tn::server::test {

void shortOfMemoryAt(long nth, long times) {
    skip = nth;
    failing = nth < 0 ? 0 : times;
}

} // namespace tn::server::test

void* operator new(std::size_t size) {
    static const Allocate real = next("_Znwm");
    return allocate(size, real);
}

void* operator new[](std::size_t size) {
    static const Allocate real = next("_Znam");
    return allocate(size, real);
}

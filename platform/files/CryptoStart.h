#pragma once

#include <openssl/crypto.h>

namespace tn::files {

// Starts the crypto library without its exit-time cleanup. That cleanup frees only the exiting thread's
// state and forgets the others': a worker still running at exit (an edit, a login) then leaks its state when
// it ends. Without it each thread's state goes with its thread. Call before any other use of the library.
inline void startCrypto() {
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)started;
}

} // namespace tn::files

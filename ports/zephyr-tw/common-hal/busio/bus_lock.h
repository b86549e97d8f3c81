// The try-lock of the board's buses. The OS mutex lets its owner in again,
// and the program, the display refresh and the SD card all run on the main
// thread, so the lock is a flag under the mutex: a second try_lock fails
// whoever asks, until unlock.
#pragma once

#include "os/kernel.h"

inline bool bus_try_lock(k_mutex *mutex, bool *has_lock) {
    if (k_mutex_lock(mutex, K_NO_WAIT) != 0) {
        return false;
    }
    bool got = !*has_lock;
    *has_lock = true;
    k_mutex_unlock(mutex);
    return got;
}

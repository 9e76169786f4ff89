// BriefMutex: a std::mutex held for only a few nanoseconds at a time by
// threads that take it again at once, such as the version 7 counter's, and
// BriefLock, its scoped hold.
//
// A waiter that sleeps at the first refusal pays a wait and a wake in the
// kernel, microseconds, for a lock that would have been free a few dozen
// nanoseconds later; two threads making values at once then spend their time
// in those calls, and together make fewer values than one. So the holder
// raises a flag while it holds the mutex, and a waiter first watches the
// flag for about a microsecond, pausing ever longer between looks, and takes
// the mutex once the flag is down (or sleeps on it if the holder was
// descheduled). Watching only reads the flag: trying the mutex instead would
// claim its cache line from the holder at every try, delaying the very
// release it waits for (and the C library's trylock is a symbol newer than
// the wheels may use).
//
// Whoever locks `mutex` directly (the fork handlers) leaves the flag down:
// waiters then go straight to the mutex, as they would without it.
#pragma once

#include <atomic>
#include <mutex>

#include "lib/cpu_relax.hpp"

namespace kestrand {

struct BriefMutex {
  std::mutex mutex;
  std::atomic<bool> held{false};
};

class BriefLock {
 public:
  explicit BriefLock(BriefMutex& brief) : brief_(brief) {
    for (int pauses = 1; pauses <= kMaxPauses && brief_.held.load(std::memory_order_relaxed);
         pauses *= 2) {
      for (int i = 0; i < pauses; ++i) {
        cpu_relax();
      }
    }
    brief_.mutex.lock();
    brief_.held.store(true, std::memory_order_relaxed);
  }
  ~BriefLock() {
    brief_.held.store(false, std::memory_order_relaxed);
    brief_.mutex.unlock();
  }
  BriefLock(const BriefLock&) = delete;
  BriefLock& operator=(const BriefLock&) = delete;

 private:
  static constexpr int kMaxPauses = 256;
  BriefMutex& brief_;
};

}  // namespace kestrand

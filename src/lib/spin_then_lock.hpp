// SpinThenLock: a scoped hold of a std::mutex that is held for only a few
// nanoseconds at a time by threads that take it again at once, such as the
// version 7 counter's. A waiter that sleeps at the first refusal pays a wait
// and a wake in the kernel, microseconds, for a lock that would have been
// free a few dozen nanoseconds later; two threads making values at once then
// spend their time in those calls, and together make fewer values than one.
// So a waiter first retries for about a microsecond, pausing between tries,
// and sleeps only if the lock is still held (its holder descheduled, say).
#pragma once

#include <mutex>

namespace kestrand {

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

class SpinThenLock {
 public:
  explicit SpinThenLock(std::mutex& lock) : lock_(lock) {
    // Each try claims the lock's cache line from its holder, delaying the
    // very release it waits for: the pauses between tries double.
    for (int pauses = 1; pauses <= kMaxPauses; pauses *= 2) {
      if (lock_.try_lock()) {
        return;
      }
      for (int i = 0; i < pauses; ++i) {
        cpu_relax();
      }
    }
    lock_.lock();
  }
  ~SpinThenLock() { lock_.unlock(); }
  SpinThenLock(const SpinThenLock&) = delete;
  SpinThenLock& operator=(const SpinThenLock&) = delete;

 private:
  static constexpr int kMaxPauses = 256;
  std::mutex& lock_;
};

}  // namespace kestrand

// cpu_relax: tells the processor that this thread is waiting in a loop, so
// that it spends less power and yields its pipeline to the other hardware
// thread of its core while the waited-for write arrives.
#pragma once

namespace kestrand {

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace kestrand

#include "lib/park_thread.hpp"

#include <signal.h>
#include <unistd.h>

namespace kestrand {

void park_thread() noexcept {
  sigset_t all;
  sigfillset(&all);
  // sigprocmask, not pthread_sigmask: on Linux both set the calling thread's
  // mask, but glibc 2.32 moved pthread_sigmask into libc under a newer
  // symbol version, which would raise the wheels' manylinux tag past 2_28.
  sigprocmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    pause();
  }
}

}  // namespace kestrand

/*
 * Parks the calling thread for good: signals blocked, then pause in an endless loop.
 */
#include "lib/lock_return.hpp"

#include <signal.h>
#include <unistd.h>

namespace kestrand {

void park_thread() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    pause();
  }
}

}  // namespace kestrand

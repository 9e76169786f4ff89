// without_interpreter_lock: runs pure work with the interpreter lock released.
//
// The work must touch no Python object. The lock is taken back however the
// work ends, so a Panic thrown inside reaches the entry guard with the lock held;
// a thread whose interpreter finalizes meanwhile is parked (lock_return.hpp).
#pragma once

#include <Python.h>

#include "lib/lock_return.hpp"

namespace kestrand {

template <class Work>
auto without_interpreter_lock(Work&& work) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { take_back_interpreter_lock(state); }
  } reacquire{PyEval_SaveThread()};
  return work();
}

}  // namespace kestrand

// take_back_interpreter_lock: the one way a thread that released the
// interpreter lock takes it back.
//
// A thread ended for the interpreter's finalization on the way is parked
// (lib/park_thread.hpp). The work done without the lock has released the
// module's own locks before it gets here, so no later interpreter in the
// same process can block on a parked thread.
#pragma once

#include <Python.h>

#include "lib/park_thread.hpp"

namespace kestrand {

inline void take_back_interpreter_lock(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // Nothing but pthread_exit's forced unwind leaves PyEval_RestoreThread.
    // Caught as `...`: a handler of its own type would bind a reference to
    // null (it has no object).
    park_thread();
  }
}

}  // namespace kestrand

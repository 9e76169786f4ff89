// take_back_interpreter_lock: the one way a thread that released the
// interpreter lock takes it back.
//
// A thread ended for the interpreter's finalization on the way is parked
// (lib/into_python.hpp). The work done without the lock has released the
// module's own locks before it gets here, so no later interpreter in the
// same process can block on a parked thread.
#pragma once

#include <Python.h>

#include "lib/into_python.hpp"

namespace kestrand {

inline void take_back_interpreter_lock(PyThreadState* state) noexcept {
  // Nothing but pthread_exit's forced unwind leaves PyEval_RestoreThread; it
  // is met as any call into Python meets it.
  into_python([state] { PyEval_RestoreThread(state); });
}

}  // namespace kestrand

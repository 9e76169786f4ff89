// take_back_interpreter_lock: the one way a thread that released the
// interpreter lock takes it back.
//
// While the interpreter finalizes, CPython 3.12 and 3.13 end a thread that
// asks for the lock back with pthread_exit. Its forced unwind would leave
// through noexcept frames (this destructor's callers, the entry guard), and
// the C++ runtime answers that with std::terminate: the whole process aborts
// at exit, for instance when daemon threads are still making values. The
// unwind is caught here instead and the thread is parked for good, which is
// what 3.14 and later do themselves: it holds no interpreter lock and runs no
// code again, and the process ends around it. The work done without the lock
// has released the module's own locks before it gets here, so no later
// interpreter in the same process can block on a parked thread.
#pragma once

#include <Python.h>

namespace kestrand {

// park_thread: blocks every signal, so the process's signals go to threads
// that run, and sleeps until the process ends.
[[noreturn]] void park_thread() noexcept;

inline void take_back_interpreter_lock(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // Nothing but pthread_exit's forced unwind leaves PyEval_RestoreThread;
    // whatever it is, the thread must not go on. Caught as `...`: a handler
    // of its own type would bind a reference to null (it has no object).
    park_thread();
  }
}

}  // namespace kestrand

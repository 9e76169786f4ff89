// The entry guard: every function, method, property and slot that Python can
// call runs its operation through enter(). It turns an Error into the Python
// exception, a Panic into PanicException and std::bad_alloc into MemoryError,
// and lets no C++ exception reach the interpreter.
//
// One unwind passes through: the forced unwind of pthread_exit, by which
// CPython 3.12 and 3.13 end a thread that wants the interpreter lock back
// while the interpreter finalizes (from Python code the operation ran). The
// thread holds no interpreter lock then, so nothing may be raised for it;
// swallowing it would abort the process, and so would a noexcept frame on
// its way. So the guards are not noexcept, and take_caught rethrows it;
// they throw nothing else. What else is caught is raised after the handler
// has closed (Caught, in error.hpp, says why).
#pragma once

#include <Python.h>

#include <utility>

#include "lib/error.hpp"
#include "lib/ref.hpp"
#include "lib/result.hpp"

namespace kestrand {

// enter_with: `op` returns Result<T>; `on_error` is the slot's failure value.
template <class T, class Op>
T enter_with(T on_error, Op&& op) {
  Caught caught{};
  try {
    Result<T> result = op();
    if (result.ok()) [[likely]] {
      return std::move(result).value();
    }
    raise_error(std::move(result).error());
    return on_error;
  } catch (...) {
    caught = take_caught();
  }
  raise_caught(caught);
  return on_error;
}

// enter: for operations that return a new object (Result<OwnedRef>). Written
// out rather than through enter_with, so the hottest entry points carry one
// Result, not a second one wrapped around the first.
template <class Op>
PyObject* enter(Op&& op) {
  Caught caught{};
  try {
    Result<OwnedRef> result = op();
    if (result.ok()) [[likely]] {
      return std::move(result).value().release();
    }
    raise_error(std::move(result).error());
    return nullptr;
  } catch (...) {
    caught = take_caught();
  }
  raise_caught(caught);
  return nullptr;
}

}  // namespace kestrand

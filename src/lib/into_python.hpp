// into_python: the one way the module calls into code that may run Python
// code: calling an object, a type's tp_call, __index__ or __str__ of an
// argument, an attribute lookup, an import, printing an exception, and the
// release of a reference, whose finalizer may run anything; and the taking
// back of the interpreter lock (lib/lock_return.hpp), where the same unwind
// comes out.
//
// Python code lets the interpreter lock go now and then, and on 3.12 and 3.13
// a thread that asks for it back while the interpreter finalizes is ended by
// pthread_exit. That forced unwind comes out of the call here, before any of
// the caller's frames is unwound, and the thread is parked
// (lib/park_thread.hpp): nothing of the module touches a Python object after
// it, and no destructor on the way starts an unwind. Every other outcome of
// the code (an exception raised, the module called again, threads started, a
// fork) comes back as the call's ordinary result.
//
// The call passed in must own nothing with a destructor of its own: the
// unwind runs those before it reaches the handler. So each use wraps one C
// API call and nothing more.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "lib/park_thread.hpp"

namespace kestrand {

// Nor may the call come from inside a catch block: a forced unwind could not
// be caught there (see Caught in lib/error.hpp). Builds with assertions check it.
template <class Call>
[[gnu::always_inline]] inline auto into_python(Call&& call) noexcept -> decltype(call()) {
#ifndef NDEBUG
  if (std::current_exception() != nullptr) {
    std::fputs("kestrand: Python code called from inside a catch block\n", stderr);
    std::abort();
  }
#endif
  try {
    return call();
  } catch (...) {
    // Only a forced unwind leaves C code; caught as `...` because its own
    // type's handler would bind a reference to null.
    park_thread();
  }
}

}  // namespace kestrand

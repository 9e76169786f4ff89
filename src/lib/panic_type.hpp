// find_or_make_panic_exception_type: the running interpreter's PanicException
// type, as panic_exception_type() (lib/error.hpp) has it, but with a failure
// to make it handed back as the interpreter's error (MemoryError, usually)
// rather than thrown: for the module's exec, which makes it up front.
#pragma once

#include <Python.h>

#include "lib/result.hpp"

namespace kestrand {

Result<PyObject*> find_or_make_panic_exception_type();

}  // namespace kestrand

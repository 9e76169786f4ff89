// The running interpreter's own dictionary (PyInterpreterState_GetDict): what
// must be found again anywhere in one interpreter, and in no other, without
// a module object at hand. The interpreter drops it when it is destroyed.
#pragma once

#include <Python.h>

#include "lib/result.hpp"

namespace kestrand {

// interpreter_entry: the object kept under `key`, borrowed (the dictionary
// keeps it alive), or null when there is none.
Result<PyObject*> interpreter_entry(const char* key);

// set_interpreter_entry: keeps `value` under `key` for the interpreter's life.
Status set_interpreter_entry(const char* key, PyObject* value);

}  // namespace kestrand

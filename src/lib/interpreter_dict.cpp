/*
 * Finds and stores string-keyed objects in the running interpreter's dictionary; each function
 * fetches the dictionary first, and every failing interpreter call returns as an Error through
 * fetch_error.
 */
#include "lib/interpreter_dict.hpp"

#include "lib/error.hpp"
#include "lib/ref.hpp"

namespace kestrand {
namespace {

Result<PyObject*> current_dict() {
  PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());  // borrowed
  if (dict == nullptr) {
    // Made on first request; making it is all that can fail.
    PyErr_NoMemory();
    return fetch_error();
  }
  return dict;
}

}  // namespace

Result<PyObject*> interpreter_entry(const char* key) {
  TRY(PyObject * dict, current_dict());
  OwnedRef name = OwnedRef::steal(PyUnicode_FromString(key));
  if (!name) {
    return fetch_error();
  }
  PyObject* value = PyDict_GetItemWithError(dict, name.get());  // borrowed
  // Null alone also means a missing key, returned as a null value; only a pending error marks a
  // failed lookup.
  if (value == nullptr && PyErr_Occurred()) {
    return fetch_error();
  }
  return value;
}

Status set_interpreter_entry(const char* key, PyObject* value) {
  TRY(PyObject * dict, current_dict());
  if (PyDict_SetItemString(dict, key, value) < 0) {
    return fetch_error();
  }
  return ok_status();
}

}  // namespace kestrand

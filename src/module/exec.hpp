// exec_module: the module's exec slot, run once for each module object the
// interpreter creates.
#pragma once

#include <Python.h>

namespace kestrand {

int exec_module(PyObject* module);

}  // namespace kestrand

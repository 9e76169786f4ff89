// PyInit_kestrand, the module's only exported symbol.
//
// Multi-phase initialisation: every interpreter that imports kestrand (the
// main one, a subinterpreter with its own GIL or sharing the main one's, a
// new main interpreter after an embedding program restarted Python) gets a
// module object of its own, whose state (uuid_type/module_state.hpp) holds
// that interpreter's class UUID, PanicException, names and free list. What
// must stay one per process (the version 7 order, the clock sequence, the
// random sources, the fork handlers) is process-wide state below, shared by
// every interpreter and guarded by its own locks, not by any interpreter's.
// The exec (module/exec.cpp) fills the state.
#include <Python.h>

#include "module/exec.hpp"
#include "uuid_type/module_state.hpp"

namespace kestrand {
namespace {

ModuleState* state_if_made(PyObject* module) {
  return static_cast<ModuleState*>(PyModule_GetState(module));
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
  ModuleState* state = state_if_made(module);
  if (state == nullptr) {
    return 0;
  }
#define KESTRAND_VISIT_REFERENCE(type, field, make) Py_VISIT(state->field);
  KESTRAND_MODULE_STATE_REFERENCES(KESTRAND_VISIT_REFERENCE)
#undef KESTRAND_VISIT_REFERENCE
  return 0;
}

// clear_module: the cached state (uuid_type/module_state.hpp) is forgotten
// before anything it leads to is released.
int clear_module(PyObject* module) {
  ModuleState* state = state_if_made(module);
  if (state == nullptr) {
    return 0;
  }
  forget_if_cached(module);
#define KESTRAND_CLEAR_REFERENCE(type, field, make) Py_CLEAR(state->field);
  KESTRAND_MODULE_STATE_REFERENCES(KESTRAND_CLEAR_REFERENCE)
#undef KESTRAND_CLEAR_REFERENCE
  return 0;
}

// free_module: no instance of this module's UUID is left (each holds the
// type, which holds the module), so the blocks on the free list go back to
// the interpreter's allocator.
void free_module(void* module) {
  auto* object = static_cast<PyObject*>(module);
  clear_module(object);
  if (ModuleState* state = state_if_made(object)) {
    while (void* block = state->free_list.pop()) {
      PyObject_Free(block);
    }
  }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#ifdef Py_GIL_DISABLED
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "kestrand",
    "",
    static_cast<Py_ssize_t>(sizeof(ModuleState)),
    nullptr,
    module_slots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace
}  // namespace kestrand

PyMODINIT_FUNC PyInit_kestrand() { return PyModuleDef_Init(&kestrand::module_def); }

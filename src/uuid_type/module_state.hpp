// ModuleState: what each interpreter's kestrand module owns. Every object in
// it belongs to one interpreter and is made when that interpreter runs the
// module's exec (nothing is made lazily, so no two threads can race to make
// it); the process-wide state (version 7 and version 1 sequences, random
// sources, fork handlers) lives with the generators and sources instead.
//
// Kept beside class UUID, which most of it is: the type's slots reach it
// from the type (ht_module), the module's functions from their module.
#pragma once

#include <Python.h>

#include "uuid_type/free_list.hpp"

namespace kestrand {

struct ModuleState {
  PyTypeObject* uuid_type;  // class UUID of this interpreter
  PyObject* panic_type;     // PanicException of this interpreter
  PyObject* uuid_name;      // "uuid", interned: uuid1 finds the host's uuid module by it
  PyObject* getnode_name;   // "getnode", interned
  PyObject* newargs;        // the constructor arguments every pickle names
  UuidFreeList free_list;   // blocks from this interpreter's allocator only
};

// module_state: the state of one of the module's own module objects.
inline ModuleState& module_state(PyObject* module) {
  return *static_cast<ModuleState*>(PyModule_GetState(module));
}

// type_state: the state of the module that made `uuid` (class UUID itself,
// not a subclass); null once the type has let go of its module, which only
// happens while the garbage collector tears both down together.
inline ModuleState* type_state(PyTypeObject* uuid) {
  PyObject* module = reinterpret_cast<PyHeapTypeObject*>(uuid)->ht_module;
  return module != nullptr ? static_cast<ModuleState*>(PyModule_GetState(module)) : nullptr;
}

// is_exact_uuid_type: `type`, known to be UUID or a subclass, is UUID itself.
// Only UUID has object as its base: a subclass's base is UUID or another of
// its subclasses, since UUID's instance layout is larger than object's.
inline bool is_exact_uuid_type(PyTypeObject* type) { return type->tp_base == &PyBaseObject_Type; }

// uuid_class_of: class UUID from the type of any of its instances, by the
// same reasoning: the last type before object on the chain of bases.
inline PyTypeObject* uuid_class_of(PyTypeObject* type) {
  while (!is_exact_uuid_type(type)) {
    type = type->tp_base;
  }
  return type;
}

}  // namespace kestrand

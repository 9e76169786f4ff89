// The allocation slots of class UUID, backed by its module's free list
// (uuid_type/free_list.hpp).
#include "uuid_type/free_list.hpp"

#include "lib/error.hpp"
#include "uuid_type/object.hpp"

namespace kestrand {

PyObject* uuid_alloc(PyTypeObject* type, Py_ssize_t nitems) {
  if (nitems == 0 && is_exact_uuid_type(type)) {
    if constexpr (UuidFreeList::kCapacity == 0) {
      // No list to look in, and no state to find: the plain block, which
      // the interpreter's generic allocation would also zero.
      return fresh_uuid_object(type).release();
    }
    if (ModuleState* state = type_state(type)) {
      return new_uuid_object_inline(*state).release();
    }
  }
  return PyType_GenericAlloc(type, nitems);
}

// The inline caller has found the free list empty.
OwnedRef new_uuid_object_allocated(const ModuleState& state) {
  return fresh_uuid_object(state.uuid_type);
}

void uuid_free(void* block) {
  PyTypeObject* type = Py_TYPE(static_cast<PyObject*>(block));
  if (UuidFreeList::kCapacity > 0 && is_exact_uuid_type(type)) {
    ModuleState* state = type_state(type);
    if (state != nullptr && state->free_list.push(block)) {
      return;
    }
  }
  if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) {
    PyObject_GC_Del(block);
  } else {
    PyObject_Free(block);
  }
}

void uuid_dealloc(PyObject* object) {
  // Instances of Python subclasses arrive here from the subclass's own
  // deallocator and are released through that class's tp_free.
  PyTypeObject* type = Py_TYPE(object);
  if (type == main_state_cache.type.load(std::memory_order_acquire)) [[likely]] {
    // The main interpreter's UUID: its own slot's work, written out here.
    ModuleState* state = main_state_cache.state.load(std::memory_order_relaxed);
    if (!state->free_list.push(object)) [[unlikely]] {
      PyObject_Free(object);
    }
    Py_DECREF(type);
    return;
  }
  if (is_exact_uuid_type(type)) {
    // Another interpreter's UUID.
    ModuleState* state = type_state(type);
    if (state == nullptr || !state->free_list.push(object)) [[unlikely]] {
      PyObject_Free(object);
    }
    Py_DECREF(type);
    return;
  }
  freefunc release = type->tp_free;
  if (release == nullptr) {
    abort_process("PyBaseObject_Type should have tp_free");
  }
  release(object);
  // Every instance holds a reference to its (heap) type; the interpreter's
  // subclass deallocator leaves dropping it to the first heap-type base.
  Py_DECREF(type);
}

}  // namespace kestrand

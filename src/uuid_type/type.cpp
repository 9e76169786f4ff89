// The UUID type object, made from a PyType_Spec by each interpreter's module,
// which it points back to (ht_module) and which holds it in its state.
#include "lib/error.hpp"
#include "uuid_type/object.hpp"
#include "uuid_type/slots.hpp"

namespace kestrand {

const char kUuidDoc[] =
    "UUID(hex=None, bytes=None, bytes_le=None, fields=None, int=None, version=None)\n--\n\n";

namespace {

template <class F>
void* slot_fn(F* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

Result<PyTypeObject*> create_uuid_type(PyObject* module) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(kUuidDoc)},
      {Py_tp_new, slot_fn(uuid_new)},
      {Py_tp_str, slot_fn(uuid_str)},
      {Py_tp_repr, slot_fn(uuid_repr)},
      {Py_tp_richcompare, slot_fn(uuid_richcompare)},
      {Py_tp_hash, slot_fn(uuid_hash)},
      {Py_nb_int, slot_fn(uuid_int)},
      {Py_tp_alloc, slot_fn(uuid_alloc)},
      {Py_tp_free, slot_fn(uuid_free)},
      {Py_tp_methods, uuid_methods},
      {Py_tp_getset, uuid_getset},
      {Py_tp_base, &PyBaseObject_Type},
#ifndef Py_GIL_DISABLED
      // Free-threaded, none: the interpreter's own deallocator of heap-type
      // instances frees the block through tp_free and drops the instance's
      // type reference from a count of the thread's own, as the allocation
      // took it. A deallocator of ours could only drop it with Py_DECREF, an
      // atomic write to the type's one shared count, on which threads making
      // and freeing UUIDs at once would queue.
      {Py_tp_dealloc, slot_fn(uuid_dealloc)},
#endif
      {0, nullptr},
  };
  static PyType_Spec uuid_type_spec = {
      "kestrand.UUID", static_cast<int>(sizeof(UuidObject)), 0, Py_TPFLAGS_BASETYPE, slots,
  };
  PyObject* type = PyType_FromModuleAndSpec(module, &uuid_type_spec, nullptr);
  if (type == nullptr) {
    return fetch_error();
  }
  // UUID(...) calls skip building an argument tuple and dict. PyType_Slot has
  // no entry for this on the interpreters supported, so it is set here,
  // before the type is used.
  auto* uuid = reinterpret_cast<PyTypeObject*>(type);
  uuid->tp_vectorcall = uuid_vectorcall;
  return uuid;
}

}  // namespace kestrand

/*
 * Takes the exclusive hold that __setstate__ needs before rewriting a UUID's value, reads a value
 * from any object after the instance check, and builds new instances. new_instance goes through a
 * type's own allocation slot, so subclasses work too. wrap_value always makes UUID itself through
 * new_uuid_object, which already cleared the hold, so it only writes the value.
 */
#include "uuid_type/object.hpp"

#include <cstring>

#include "lib/error.hpp"

namespace kestrand {

Error already_mutably_borrowed() {
  return Error::deferred(PyExc_RuntimeError, "Already mutably borrowed");
}

Result<ExclusiveHold> ExclusiveHold::take(UuidObject* object) {
  std::atomic_ref<int64_t> flag = hold_flag(object);
#ifdef Py_GIL_DISABLED
  int64_t version = flag.load(std::memory_order_relaxed);
  do {
    if (version < 0) {
      return Error::deferred(PyExc_RuntimeError, "Already borrowed");
    }
  } while (!flag.compare_exchange_weak(version, -1, std::memory_order_acquire,
                                       std::memory_order_relaxed));
  // A reader that sees a word of the rewrite sees the -1 too, or a later
  // version, when it reads the flag again.
  std::atomic_thread_fence(std::memory_order_release);
  // The hold ends at the next version, so a reader that copied before the rewrite sees the version
  // change and copies again; taking at version 3 releases to 4.
  return ExclusiveHold(object, version + 1);
#else
  if (flag.load(std::memory_order_relaxed) != 0) {
    return Error::deferred(PyExc_RuntimeError, "Already borrowed");
  }
  // With the lock held nothing runs between the check and this store, so no compare-and-swap is
  // needed.
  flag.store(-1, std::memory_order_relaxed);
  return ExclusiveHold(object, 0);
#endif
}

Result<UuidValue> read_value_checked(const ModuleState& state, PyObject* object) {
  TRY(UuidObject * uuid, as_uuid(state, object));
  UuidValue value;
  if (!copy_value(uuid, value)) {
    return already_mutably_borrowed();
  }
  return value;
}

Result<OwnedRef> new_instance(PyTypeObject* type, const UuidValue& value) {
  allocfunc alloc = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
  OwnedRef object = OwnedRef::steal(alloc(type, 0));
  if (!object) {
    return fetch_error();
  }
  auto* uuid = reinterpret_cast<UuidObject*>(object.get());
  uuid->value = value;
  // The hold is set here rather than relying on the allocator to have zeroed the block.
  uuid->hold = 0;
  return object;
}

Result<ModuleState*> instance_state(PyObject* self) {
  // A subclass instance is walked back to class UUID first, since only UUID's own module is
  // reachable through type_state.
  ModuleState* state = type_state(uuid_class_of(Py_TYPE(self)));
  if (state == nullptr) {
    return Error::deferred(PyExc_RuntimeError, "the kestrand module of this UUID is gone");
  }
  return state;
}

Result<OwnedRef> wrap_value(ModuleState& state, const UuidValue& value) {
  OwnedRef object = new_uuid_object(state);
  if (!object) {
    return fetch_error();
  }
  uuid_fields(object)->value = value;
  return object;
}

}  // namespace kestrand

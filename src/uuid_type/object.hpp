// UuidObject: an instance of class UUID, and the holds taken on its value.
//
// The value lives inline, 16 bytes in network order, so an instance owns no
// further memory (40 bytes with the object header, 48 in the small-object
// allocator). __setstate__, the one writer, takes the exclusive hold while it
// overwrites the value; a reader meeting it is refused ("Already mutably
// borrowed") and the writer is refused ("Already borrowed") while a reader
// holds the value. A reader therefore sees the whole old value, the whole new
// one, or the refusal: never half of each.
//
// With an interpreter lock, every hold is taken and released with the lock
// held, and every reader holds the value only while copying its 16 bytes
// out, with nothing else running in between. A read hold is then exactly a
// check that no exclusive hold is active, and the flag is read and written
// with plain atomic loads and stores rather than read-modify-write
// instructions, which cost more than a whole comparison or hash.
//
// Without one (a free-threaded build) a reader and a writer really run at
// once, so the flag counts the readers: a reader raises it with a
// compare-and-swap unless it is -1, copies, and lowers it again; the writer
// swaps 0 for -1, so it can begin only when no reader is inside, and no
// reader can begin until it is done. The writer's release and each reader's
// acquire order the 16 bytes with the flag.
#pragma once

#include <Python.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "lib/error.hpp"
#include "lib/ref.hpp"
#include "lib/result.hpp"
#include "uuid_type/free_list.hpp"
#include "uuid_type/module_state.hpp"

namespace kestrand {

using UuidValue = std::array<uint8_t, 16>;

struct UuidObject {
  PyObject_HEAD
  UuidValue value;
  // 0: free; -1: exclusive hold; above 0 (free-threaded builds only): the
  // number of readers copying the value. Atomic access only.
  int64_t hold;
};

inline std::atomic_ref<int64_t> hold_flag(UuidObject* object) {
  return std::atomic_ref<int64_t>(object->hold);
}

// The order that ends a hold: with an interpreter lock, its own handover
// already orders the value with the flag.
#ifdef Py_GIL_DISABLED
inline constexpr std::memory_order kReleaseOrder = std::memory_order_release;
#else
inline constexpr std::memory_order kReleaseOrder = std::memory_order_relaxed;
#endif

class ExclusiveHold {
 public:
  static Result<ExclusiveHold> take(UuidObject* object);
  ExclusiveHold(ExclusiveHold&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)) {}
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(ExclusiveHold&&) = delete;
  ~ExclusiveHold() {
    if (object_ != nullptr) {
      hold_flag(object_).store(0, kReleaseOrder);
    }
  }

 private:
  explicit ExclusiveHold(UuidObject* object) : object_(object) {}
  UuidObject* object_;
};

// create_uuid_type: class UUID for the module `module` of one interpreter.
Result<PyTypeObject*> create_uuid_type(PyObject* module);

// is_uuid: `object` is a UUID of this interpreter or an instance of a subclass.
inline bool is_uuid(const ModuleState& state, PyObject* object) {
  return Py_IS_TYPE(object, state.uuid_type) || PyType_IsSubtype(Py_TYPE(object), state.uuid_type);
}

Error already_mutably_borrowed();

// as_uuid: the instance check, failing with the conversion error naming 'UUID'.
inline Result<UuidObject*> as_uuid(const ModuleState& state, PyObject* object) {
  if (!is_uuid(state, object)) {
    return conversion_error(object, "UUID");
  }
  return reinterpret_cast<UuidObject*>(object);
}

// copy_value: the value of a UUID, or nothing when it is held exclusively.
#ifdef Py_GIL_DISABLED
inline bool copy_value(UuidObject* object, UuidValue& out) {
  std::atomic_ref<int64_t> flag = hold_flag(object);
  int64_t readers = flag.load(std::memory_order_relaxed);
  do {
    if (readers < 0) {
      return false;
    }
  } while (!flag.compare_exchange_weak(readers, readers + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed));
  out = object->value;
  flag.fetch_sub(1, std::memory_order_release);
  return true;
}
#else
// A read hold that covers nothing but this copy, with the interpreter lock
// held throughout, is exactly a check that no exclusive hold is active.
inline bool copy_value(UuidObject* object, UuidValue& out) {
  if (hold_flag(object).load(std::memory_order_relaxed) == -1) {
    return false;
  }
  out = object->value;
  return true;
}

// readable: the value of `self` in place when it is not held exclusively,
// else null. `self` is an instance of UUID or a subclass: the object a slot,
// method or property of the class was called on, which the interpreter has
// checked. The pointer is good while the interpreter lock stays held and
// nothing else runs, so a free-threaded build has no such thing.
inline const UuidValue* readable(PyObject* self) {
  auto* uuid = reinterpret_cast<UuidObject*>(self);
  return hold_flag(uuid).load(std::memory_order_relaxed) == -1 ? nullptr : &uuid->value;
}

// readable_exact: the same for any object, when it is a UUID of the exact
// type `uuid` (nearly every read), else null, and the caller takes the
// checked path.
inline const UuidValue* readable_exact(PyObject* object, PyTypeObject* uuid) {
  return Py_IS_TYPE(object, uuid) ? readable(object) : nullptr;
}
#endif

// read_value: the value of `self` (an instance of UUID or a subclass, which
// the interpreter has checked), or "Already mutably borrowed".
inline Result<UuidValue> read_value(PyObject* self) {
#ifdef Py_GIL_DISABLED
  UuidValue value;
  if (copy_value(reinterpret_cast<UuidObject*>(self), value)) [[likely]] {
    return value;
  }
#else
  if (const UuidValue* value = readable(self)) [[likely]] {
    return *value;
  }
#endif
  return already_mutably_borrowed();
}

Result<UuidValue> read_value_checked(const ModuleState& state, PyObject* object);

// read_uuid: the value of any `object`, which must be a UUID (or subclass)
// that is not held exclusively. Exact UUIDs take an inline path.
inline Result<UuidValue> read_uuid(const ModuleState& state, PyObject* object) {
#ifdef Py_GIL_DISABLED
  if (Py_IS_TYPE(object, state.uuid_type)) [[likely]] {
    return read_value(object);
  }
#else
  if (const UuidValue* value = readable_exact(object, state.uuid_type)) [[likely]] {
    return *value;
  }
#endif
  return read_value_checked(state, object);
}

// instance_state: the state of the module whose UUID `self` is an instance of.
Result<ModuleState*> instance_state(PyObject* self);

// new_instance: a new instance of `type` (UUID or a subclass) holding `value`,
// allocated through the type's own allocation slot.
Result<OwnedRef> new_instance(PyTypeObject* type, const UuidValue& value);

// init_uuid_object: `block` (from the free list or the interpreter's
// allocator) initialised as a new instance of UUID itself, hold clear.
inline OwnedRef init_uuid_object(void* block, PyTypeObject* uuid) {
  PyObject* object = PyObject_Init(static_cast<PyObject*>(block), uuid);
  reinterpret_cast<UuidObject*>(object)->hold = 0;
  return OwnedRef::steal(object);
}

// fresh_uuid_object: the same in a new block from the interpreter's
// allocator; null with MemoryError set when memory runs out. UUID itself has
// no garbage-collector header and no items, so a plain block will do; every
// caller writes the value, so the block needs no zeroing either.
inline OwnedRef fresh_uuid_object(PyTypeObject* uuid) {
  void* block = PyObject_Malloc(sizeof(UuidObject));
  if (block == nullptr) [[unlikely]] {
    return OwnedRef::steal(PyErr_NoMemory());
  }
  return init_uuid_object(block, uuid);
}

// new_uuid_object_allocated: new_uuid_object when the free list is empty.
OwnedRef new_uuid_object_allocated(const ModuleState& state);

// new_uuid_object: a new instance of the interpreter's UUID itself (never a
// subclass) with its hold clear and its value unset, for the caller to write
// before the object goes anywhere; null with MemoryError set when memory
// runs out. The generators' path: the type's own allocation slot, inlined,
// without the indirect call and the check for subclasses. The allocation
// when the list is empty stays out of line, keeping uuid4() and uuid7() short.
inline OwnedRef new_uuid_object(ModuleState& state) {
  if constexpr (UuidFreeList::kCapacity == 0) {
    return fresh_uuid_object(state.uuid_type);
  }
  void* block = state.free_list.pop();
  if (block == nullptr) [[unlikely]] {
    return new_uuid_object_allocated(state);
  }
  return init_uuid_object(block, state.uuid_type);
}

// new_uuid_object_inline: the same with both paths inline: for many objects
// made in a row (a bulk call), which past the free list's blocks all come
// from the allocator, and for the type's allocation slot.
inline OwnedRef new_uuid_object_inline(ModuleState& state) {
  void* block = state.free_list.pop();
  return block != nullptr ? init_uuid_object(block, state.uuid_type)
                          : fresh_uuid_object(state.uuid_type);
}

// uuid_fields: the instance behind a reference from new_uuid_object.
inline UuidObject* uuid_fields(const OwnedRef& object) {
  return reinterpret_cast<UuidObject*>(object.get());
}

// wrap_value: a new instance of UUID itself (never a subclass) holding `value`.
Result<OwnedRef> wrap_value(ModuleState& state, const UuidValue& value);

// Allocation slots, backed by the free list.
PyObject* uuid_alloc(PyTypeObject* type, Py_ssize_t nitems);
void uuid_free(void* object);
void uuid_dealloc(PyObject* object);

}  // namespace kestrand

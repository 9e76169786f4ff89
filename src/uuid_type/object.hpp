// UuidObject: an instance of class UUID, and the holds taken on its value.
//
// The value lives inline, 16 bytes in network order, so an instance owns no
// further memory (40 bytes with the object header, 48 in the small-object
// allocator). __setstate__, the one writer, takes the exclusive hold while it
// overwrites the value; a reader meeting it is refused ("Already mutably
// borrowed"), and so is a second writer ("Already borrowed"). A reader
// therefore sees the whole old value, the whole new one, or the refusal:
// never half of each.
//
// With an interpreter lock, every hold is taken and released with the lock
// held, and every reader holds the value only while copying its 16 bytes
// out, with nothing else running in between. A read hold is then exactly a
// check that no exclusive hold is active, and the flag is read and written
// with plain atomic loads and stores rather than read-modify-write
// instructions, which cost more than a whole comparison or hash.
//
// Without one (a free-threaded build) a reader and the writer really run at
// once. There the flag is a version: the writer swaps the current version
// for -1 by compare-and-swap (refused while another writer is inside),
// rewrites the value and stores the next version; a reader reads the version,
// copies the value and reads the version again, taking the copy only when
// the two agree and copying again when a rewrite came between. A reader thus
// writes nothing: threads reading one UUID (a namespace shared by every
// uuid5() call, a key hashed everywhere) do not pass its cache line between
// them, and a read costs two loads, not two locked instructions. The writer
// is never refused for a reader, as with a lock, where no reader is ever
// inside while the writer runs.
#pragma once

#include <Python.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "lib/error.hpp"
#include "lib/ref.hpp"
#include "lib/result.hpp"
#include "lib/cpu_relax.hpp"
#include "uuid_type/free_list.hpp"
#include "uuid_type/module_state.hpp"

namespace kestrand {

using UuidValue = std::array<uint8_t, 16>;

struct UuidObject {
  PyObject_HEAD
  // Aligned for the two 64-bit words in which a free-threaded build copies it.
  alignas(8) UuidValue value;
  // -1: exclusive hold; otherwise free: 0 with an interpreter lock, the
  // version (rewrites so far) on a free-threaded build. Atomic access only.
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

#ifdef Py_GIL_DISABLED
// The value's two words, which a free-threaded build reads and writes
// atomically: a reader may copy them while the writer stores.
inline std::atomic_ref<uint64_t> value_word(UuidObject* object, size_t index) {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(object->value.data() + 8 * index));
}
#endif

class ExclusiveHold {
 public:
  static Result<ExclusiveHold> take(UuidObject* object);
  ExclusiveHold(ExclusiveHold&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), release_to_(other.release_to_) {}
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(ExclusiveHold&&) = delete;
  ~ExclusiveHold() {
    if (object_ != nullptr) {
      hold_flag(object_).store(release_to_, kReleaseOrder);
    }
  }

  // write: the new value, from 16 bytes.
  void write(const void* bytes) {
#ifdef Py_GIL_DISABLED
    uint64_t words[2];
    std::memcpy(words, bytes, sizeof words);
    value_word(object_, 0).store(words[0], std::memory_order_relaxed);
    value_word(object_, 1).store(words[1], std::memory_order_relaxed);
#else
    std::memcpy(object_->value.data(), bytes, 16);
#endif
  }

 private:
  ExclusiveHold(UuidObject* object, int64_t release_to) : object_(object), release_to_(release_to) {}
  UuidObject* object_;
  int64_t release_to_;  // the flag's value once the hold ends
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
  for (;;) {
    const int64_t version = flag.load(std::memory_order_acquire);
    if (version < 0) {
      return false;
    }
    const uint64_t words[2] = {value_word(object, 0).load(std::memory_order_relaxed),
                               value_word(object, 1).load(std::memory_order_relaxed)};
    // The words are read before the version is read again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (flag.load(std::memory_order_relaxed) == version) [[likely]] {
      std::memcpy(out.data(), words, sizeof words);
      return true;
    }
  }
}

// copy_settled_value: copy_value that waits out a rewrite in progress, for
// the one read that must not fail: a comparison refused would answer as for
// a foreign object (== false between equal values). The writer holds the
// value for two stores; only a writer descheduled in between keeps a reader
// waiting, which then yields its core.
inline void copy_settled_value(UuidObject* object, UuidValue& out) {
  for (unsigned tries = 0; !copy_value(object, out); ++tries) {
    if (tries < 64) {
      cpu_relax();
    } else {
      std::this_thread::yield();
    }
  }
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

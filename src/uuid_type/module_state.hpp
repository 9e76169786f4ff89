// ModuleState: what each interpreter's kestrand module owns. Every object in
// it belongs to one interpreter and is made when that interpreter runs the
// module's exec (nothing is made lazily, so no two threads can race to make
// it; uuid1's memo of the uuid module it last saw whole is only replaced,
// with the interpreter lock held); the process-wide state (version 7 and version 1 sequences, random
// sources, fork handlers) lives with the generators and sources instead.
//
// Kept beside class UUID, which most of it is: the type's slots reach it
// from the type (ht_module), the module's functions from their module.
//
// Each reference the state holds is one line of KESTRAND_MODULE_STATE_REFERENCES,
// which says how it is made; the struct below declares it from that line, the
// exec (module/exec.cpp) makes it, and the module's traverse and clear
// (module/module.cpp) visit and release it, each by expanding the same table,
// so none of the four can leave a field out.
//
// The main interpreter's state is also cached process-wide (MainStateCache),
// so the hot paths find it without calling into the interpreter: see below.
#pragma once

#include <Python.h>

#include <atomic>

#include "uuid_type/free_list.hpp"

namespace kestrand {

// KESTRAND_MODULE_STATE_REFERENCES(X): X(type, field, make) for each strong
// reference of the state, in the order the exec makes them. `make` names a
// function of module/exec.cpp, Result<OwnedRef> make(PyObject* module), that
// gives a new reference; the traverse visits each field and the clear
// releases it (Py_VISIT, Py_CLEAR). A failure part way leaves the later
// fields null, which both accept.
//   panic_type    PanicException of this interpreter
//   uuid_name     "uuid", interned: uuid1 finds the host's uuid module by it
//   getnode_name  "getnode", interned
//   uuid_module_seen  the host's uuid module as uuid1 last found it fully
//                 executed (None until then): a later call that finds the
//                 same object in sys.modules takes it without asking again
//   newargs       the constructor arguments every pickle names
//   uuid_type     class UUID of this interpreter
#define KESTRAND_MODULE_STATE_REFERENCES(X)     \
  X(PyObject*, panic_type, make_panic_type)     \
  X(PyObject*, uuid_name, make_uuid_name)       \
  X(PyObject*, getnode_name, make_getnode_name) \
  X(PyObject*, uuid_module_seen, make_none)     \
  X(PyObject*, newargs, make_newargs)           \
  X(PyTypeObject*, uuid_type, make_uuid_type)

struct ModuleState {
#define KESTRAND_DECLARE_REFERENCE(type, field, make) type field;
  KESTRAND_MODULE_STATE_REFERENCES(KESTRAND_DECLARE_REFERENCE)
#undef KESTRAND_DECLARE_REFERENCE
  // The one member that is not a reference: blocks from this interpreter's
  // allocator only. Empty in the zeroed memory the interpreter gives the
  // state; the module's free function hands its blocks back.
  UuidFreeList free_list;
};

// MainStateCache: the main interpreter's module, its class UUID and its
// state, so that the generators, the allocation slot and the deallocator
// reach that state by comparing one pointer instead of calling
// PyModule_GetState (out of line, in the interpreter's library) on every
// value made and every value freed. Only the main interpreter's own module
// is cached (module/exec.cpp, once it is kept as that interpreter's first),
// the latest one replacing any earlier, and it is forgotten
// when that module's state is cleared (module/module.cpp), before its class
// can go: a pointer compared here is always one the caller holds alive, so a
// match is that module or class itself, never another interpreter's object
// at a reused address. Subinterpreters take the call. A free-threaded build
// caches nothing, since there a clear could run beside a lookup.
struct MainStateCache {
  std::atomic<PyObject*> module{nullptr};
  std::atomic<PyTypeObject*> type{nullptr};
  std::atomic<ModuleState*> state{nullptr};
};

inline constinit MainStateCache main_state_cache;

// cache_if_main: `module`, just made the main interpreter's own kestrand
// module, becomes the cached one, replacing any other: a module kept alive
// past an embedding's restart (by a thread parked inside a call) would
// otherwise hold the cache, and every later module take the slow path. A copy
// loaded under another name is not its interpreter's own and is not cached.
// The keys are emptied first, then the state stored, then the keys that
// lead to it.
inline void cache_if_main([[maybe_unused]] PyObject* module, [[maybe_unused]] ModuleState& state) {
#ifndef Py_GIL_DISABLED
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) {
    main_state_cache.module.store(nullptr, std::memory_order_relaxed);
    main_state_cache.type.store(nullptr, std::memory_order_relaxed);
    main_state_cache.state.store(&state, std::memory_order_relaxed);
    main_state_cache.type.store(state.uuid_type, std::memory_order_release);
    main_state_cache.module.store(module, std::memory_order_release);
  }
#endif
}

// forget_if_cached: `module`'s state is being cleared; if it is the cached
// one, no lookup finds it from now on.
inline void forget_if_cached(PyObject* module) {
  if (main_state_cache.module.load(std::memory_order_relaxed) == module) {
    main_state_cache.module.store(nullptr, std::memory_order_relaxed);
    main_state_cache.type.store(nullptr, std::memory_order_relaxed);
  }
}

// module_state: the state of one of the module's own module objects.
inline ModuleState& module_state(PyObject* module) {
  if (module == main_state_cache.module.load(std::memory_order_acquire)) [[likely]] {
    return *main_state_cache.state.load(std::memory_order_relaxed);
  }
  return *static_cast<ModuleState*>(PyModule_GetState(module));
}

// type_state: the state of the module that made `uuid` (class UUID itself,
// not a subclass); null once the type has let go of its module, which only
// happens while the garbage collector tears both down together.
inline ModuleState* type_state(PyTypeObject* uuid) {
  if (uuid == main_state_cache.type.load(std::memory_order_acquire)) [[likely]] {
    return main_state_cache.state.load(std::memory_order_relaxed);
  }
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

// uuid1 and uuid_v1mc: version 1 UUIDs from the wall clock, the process's
// clock sequence and a node: the caller's, the host's (uuid.getnode(), asked
// on every call so a replaced getnode is honoured), or a random multicast one.
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "generators/functions.hpp"
#include "generators/v1_state.hpp"
#include "lib/args.hpp"
#include "lib/convert.hpp"
#include "lib/entry.hpp"
#include "lib/into_python.hpp"
#include "sources/thread_rng.hpp"

namespace kestrand {
namespace {

// still_executing: `module`'s spec says the import system is still running
// its code (in this thread, or in another that the lookup waited for and
// that has since failed). As the import system reads it: a module without a
// spec, or a spec without the mark, counts as done.
bool still_executing(PyObject* module) {
  OwnedRef spec = OwnedRef::steal(into_python([&] { return PyObject_GetAttrString(module, "__spec__"); }));
  OwnedRef mark = spec ? OwnedRef::steal(into_python([&] { return PyObject_GetAttrString(spec.get(), "_initializing"); }))
                       : OwnedRef();
  int executing = mark ? into_python([&] { return PyObject_IsTrue(mark.get()); }) : 0;
  PyErr_Clear();
  return executing > 0;
}

// The memo of the module last found whole. With an interpreter lock it is a
// plain field, read and replaced with the lock held. Free-threaded, calls
// read and replace it at once: it is loaded and swapped atomically, and each
// replaced object is released once, by the thread that swapped it out.
#ifdef Py_GIL_DISABLED
PyObject* seen_module(ModuleState& state) {
  return std::atomic_ref<PyObject*>(state.uuid_module_seen).load(std::memory_order_acquire);
}
OwnedRef remember_module(ModuleState& state, PyObject* module) {
  return OwnedRef::steal(std::atomic_ref<PyObject*>(state.uuid_module_seen)
                             .exchange(Py_NewRef(module), std::memory_order_acq_rel));
}
#else
PyObject* seen_module(ModuleState& state) { return state.uuid_module_seen; }
OwnedRef remember_module(ModuleState& state, PyObject* module) {
  return OwnedRef::steal(std::exchange(state.uuid_module_seen, Py_NewRef(module)));
}
#endif

// host_uuid_module: the host's "uuid" module as sys.modules has it now, or
// imported through the interpreter's import function when it is not there.
// The full import call costs more than the rest of uuid1() together, so the
// module is looked up, which sees a module that was replaced in sys.modules
// just the same. A module that another thread is still executing must never
// be taken half made: the interpreter's own lookup waits for it under the
// import lock, as an import would. That lookup reads the module's spec on
// every call, so the module it last gave whole is remembered, and finding
// that same object in sys.modules again is enough.
Result<OwnedRef> host_uuid_module(ModuleState& state) {
  PyObject* name = state.uuid_name;
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  if (PyDict_CheckExact(modules)) {
#ifdef Py_GIL_DISABLED
    // Without an interpreter lock an entry of sys.modules may go at any
    // moment, so the lookup takes a reference. The module is held before the
    // memo is read: equal to it, it is the memo's own object, which the
    // memo's reference kept alive until then, never another at its address.
    PyObject* found = nullptr;
    const int got = into_python([&] { return PyDict_GetItemRef(modules, name, &found); });
    OwnedRef module = OwnedRef::steal(found);
    if (got < 0) {
      return fetch_error();
    }
    if (module && module.get() == seen_module(state)) {
      return module;
    }
#else
    PyObject* module = into_python([&] { return PyDict_GetItemWithError(modules, name); });  // borrowed
    if (module != nullptr && module == seen_module(state)) {
      return OwnedRef::new_ref(module);
    }
    if (PyErr_Occurred()) {
      return fetch_error();
    }
#endif
  }
  OwnedRef module = OwnedRef::steal(into_python([&] { return PyImport_GetModule(name); }));
  if (!module || module.get() == Py_None) {
    if (PyErr_Occurred()) {
      return fetch_error();
    }
    module = OwnedRef::steal(into_python([&] { return PyImport_Import(name); }));
    if (!module) {
      return fetch_error();
    }
  }
  if (!still_executing(module.get())) {
    // The memo's old object is dropped only once the memo is whole again:
    // its finalizer may run Python code that calls uuid1().
    OwnedRef earlier = remember_module(state, module.get());
  }
  return module;
}

// host_node: uuid.getnode() of the host interpreter. Its failures, and a
// result that is not an unsigned 64-bit int, propagate as they are.
Result<uint64_t> host_node(ModuleState& state) {
  TRY(OwnedRef module, host_uuid_module(state));
  OwnedRef getnode = OwnedRef::steal(
      into_python([&] { return PyObject_GetAttr(module.get(), state.getnode_name); }));
  if (!getnode) {
    return fetch_error();
  }
  OwnedRef node = OwnedRef::steal(into_python([&] { return PyObject_CallNoArgs(getnode.get()); }));
  if (!node) {
    return fetch_error();
  }
  return to_u64(node.get());
}

bool given(PyObject* argument) { return argument != nullptr && argument != Py_None; }

constexpr std::string_view kUuid1Positional[] = {"node", "clock_seq"};
constexpr ParamTable kUuid1Params = {
    .function = "uuid1", .class_name = {}, .positional = kUuid1Positional};

// Converted in this order, both before the host is asked for its node, and
// all of it before the clock is read.
PyObject* uuid1(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return enter([&]() -> Result<OwnedRef> {
    PyObject* slots[2] = {};
    TRY_STATUS(bind_fastcall(kUuid1Params, args, nargs, kwnames, slots));
    std::optional<uint64_t> node;
    if (given(slots[0])) {
      Result<uint64_t> converted = to_u64(slots[0]);
      if (!converted.ok()) {
        return argument_error("node", std::move(converted).error());
      }
      node = converted.value();
    }
    std::optional<uint16_t> clock_seq;
    if (given(slots[1])) {
      Result<uint64_t> converted = to_bounded(slots[1], 0xFFFF);
      if (!converted.ok()) {
        return argument_error("clock_seq", std::move(converted).error());
      }
      clock_seq = static_cast<uint16_t>(converted.value());
    }
    if (!node) {
      TRY(uint64_t host, host_node(module_state(module)));
      node = host;
    }
    return wrap_value(module_state(module), make_v1(node_of(*node), clock_seq));
  });
}

PyObject* uuid_v1mc(PyObject* module, PyObject*) {
  return enter([&]() -> Result<OwnedRef> {
    // The multicast bit marks the node as not being a real network address.
    uint64_t node = (thread_rng_u64() & 0xFFFFFFFFFFFF) | 0x010000000000;
    return wrap_value(module_state(module), make_v1(node_of(node), std::nullopt));
  });
}

}  // namespace

const PyMethodDef uuid1_def = {"uuid1", as_cfunction<uuid1>(),
                               METH_FASTCALL | METH_KEYWORDS,
                               "uuid1(node=None, clock_seq=None)\n--\n\n"};

const PyMethodDef uuid_v1mc_def = {
    "uuid_v1mc", uuid_v1mc, METH_NOARGS,
    "uuid_v1mc()\n--\n\n"
    "Fast path for uuid1 with a randomly generated MAC address.\n"
    "à la postgres' uuid extension.\n"
    "Further Reading:\n"
    "  - https://www.postgresql.org/docs/current/uuid-ossp.html\n"
    "  - https://docs.yugabyte.com/preview/explore/ysql-language-features/pg-extensions/extension-uuid-ossp/\n"
    "  - https://www.cybertec-postgresql.com/en/uuid-serial-or-identity-columns-for-postgresql-auto-generated-primary-keys/\n"
    "  -"};

}  // namespace kestrand

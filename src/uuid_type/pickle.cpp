// Pickling and copying. The persistent form of a UUID is its 16 bytes as the
// pickle state; unpickling calls UUID(None, None, None, None, 0, None) (the nil
// UUID) and then __setstate__ with those bytes.
#include <cstring>
#include <string_view>

#include "lib/args.hpp"
#include "lib/entry.hpp"
#include "lib/objects.hpp"
#include "uuid_type/object.hpp"
#include "uuid_type/slots.hpp"

namespace kestrand {
namespace {

// bind_fastcall matches the positional or keyword arguments of __setstate__ against this one name
// and fills the single slot in setstate.
constexpr std::string_view kStateParam[] = {"state"};
constexpr ParamTable kSetstateParams{"__setstate__", "UUID", kStateParam, 1};
constexpr std::string_view kMemoParam[] = {"_memo"};
constexpr ParamTable kDeepcopyParams{"__deepcopy__", "UUID", kMemoParam, 1};

// The state is the 16 stored bytes, read through read_value. __setstate__ takes exactly this
// object back.
PyObject* getstate(PyObject* self, PyObject*) {
  return enter([&]() -> Result<OwnedRef> {
    TRY(UuidValue value, read_value(self));
    return new_bytes(value.data(), value.size());
  });
}

PyObject* getnewargs(PyObject* self, PyObject*) {
  return enter([&]() -> Result<OwnedRef> {
    // The value itself is not used. Reading it makes an unreadable object fail here, as it does in
    // every other method.
    TRY(UuidValue value, read_value(self));
    (void)value;
    // The constructor arguments are the same for every UUID, so one shared
    // (immutable) tuple per interpreter serves every call.
    TRY(ModuleState * state, instance_state(self));
    // new_ref adds a reference to the tuple kept in the module state, so the caller owns one while
    // the module keeps its own.
    return OwnedRef::new_ref(state->newargs);
  });
}

PyObject* setstate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return enter([&]() -> Result<OwnedRef> {
    PyObject* slots[1] = {};
    TRY_STATUS(bind_fastcall(kSetstateParams, args, nargs, kwnames, slots));
    auto* uuid = reinterpret_cast<UuidObject*>(self);
    // The hold is taken before the state is examined. If take fails, its error returns before
    // anything else happens.
    TRY(ExclusiveHold hold, ExclusiveHold::take(uuid));
    PyObject* state = slots[0];
    if (!PyBytes_Check(state)) {
      return conversion_error(state, "PyBytes");
    }
    // A state that is not bytes, or whose length is not 16, raises before the write, so the stored
    // value stays as it was.
    if (PyBytes_GET_SIZE(state) != 16) {
      return Error::value_error("bytes is not a 16-char string");
    }
    // Exactly 16 bytes are copied, which the size check above guarantees the bytes object holds.
    hold.write(PyBytes_AS_STRING(state));
    return OwnedRef::new_ref(Py_None);
  });
}

// wrap_value builds a new object from the value that was read, rather than returning self.
PyObject* copy(PyObject* self, PyObject*) {
  return enter([&]() -> Result<OwnedRef> {
    TRY(UuidValue value, read_value(self));
    TRY(ModuleState * state, instance_state(self));
    return wrap_value(*state, value);
  });
}

PyObject* deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return enter([&]() -> Result<OwnedRef> {
    PyObject* slots[1] = {};
    TRY_STATUS(bind_fastcall(kDeepcopyParams, args, nargs, kwnames, slots));
    // Self is read before the memo is checked, so an unreadable UUID reports that error first.
    TRY(UuidValue value, read_value(self));
    if (!PyDict_Check(slots[0])) {
      return argument_error("_memo", conversion_error(slots[0], "PyDict"));
    }
    // The memo is only checked to be a dict; the result is built exactly as __copy__ builds it.
    TRY(ModuleState * state, instance_state(self));
    return wrap_value(*state, value);
  });
}

}  // namespace

// The two fastcall functions have a different signature from PyCFunction, so they are cast through
// void(*)(). METH_FASTCALL | METH_KEYWORDS tells the interpreter how to call them. The table ends
// with the null entry.
PyMethodDef uuid_methods[] = {
    {"__getstate__", getstate, METH_NOARGS, "__getstate__($self)\n--\n\n"},
    {"__setstate__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setstate)),
     METH_FASTCALL | METH_KEYWORDS, "__setstate__($self, state)\n--\n\n"},
    {"__getnewargs__", getnewargs, METH_NOARGS, "__getnewargs__($self)\n--\n\n"},
    {"__copy__", copy, METH_NOARGS, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(deepcopy)),
     METH_FASTCALL | METH_KEYWORDS, "__deepcopy__($self, _memo)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace kestrand

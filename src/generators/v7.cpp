/*
 * Defines the module's uuid7 function, called by fast call: it refuses any positional argument,
 * allocates a UUID object from the module state, then writes the next version 7 value into it.
 */
#include "generators/functions.hpp"
#include "generators/v7_state.hpp"
#include "lib/args.hpp"
#include "lib/entry.hpp"

namespace kestrand {
namespace {

// METH_FASTCALL for the interpreter's direct call (see uuid4).
PyObject* uuid7(PyObject* module, PyObject* const*, Py_ssize_t nargs) {
  return enter([&]() -> Result<OwnedRef> {
    if (nargs != 0) {
      return takes_no_arguments("kestrand.uuid7", nargs);
    }
    OwnedRef object = new_uuid_object(module_state(module));
    if (!object) {
      return fetch_error();
    }
    // The value is drawn only after allocation succeeds, so a failed allocation never advances the
    // shared counter.
    uuid_fields(object)->value = make_v7();
    return object;
  });
}

}  // namespace

const PyMethodDef uuid7_def = {"uuid7", as_fastcall<uuid7>(), METH_FASTCALL, "uuid7()\n--\n\n"};

}  // namespace kestrand

// The module's exec: fills one interpreter's module state and its public
// names.
//
// It will not load in a process where its fork handlers could not be
// registered: a child could then deadlock on a lock copied held, or hand out
// its parent's values. The loader ran the registrations; each import reports
// their outcome, the same at every attempt.
//
// Importing kestrand again in the same interpreter, after it was removed from
// sys.modules, gives back the module that interpreter made first (kept in the
// interpreter's own dictionary, which the interpreter drops when it is
// destroyed), so UUIDs made before stay instances of kestrand.UUID. The
// interpreter's import creates a new module object all the same; its exec
// gives it the first module's names and puts the first module back in
// sys.modules, which is what the import then returns. Only a module made
// from this definition under the same name is reused, and sys.modules is
// written only where the import itself put the new module.
#include "module/exec.hpp"

#include <string>

#include "lib/entry.hpp"
#include "lib/interpreter_dict.hpp"
#include "lib/into_python.hpp"
#include "lib/panic_type.hpp"
#include "module/registration.hpp"
#include "platform/fork_locks.hpp"
#include "uuid_type/object.hpp"

namespace kestrand {
namespace {

void check_fork_registration() {
  ForkRegistrationFailure failure = fork_registration_failure();
  if (failure.atfork_error != 0) {
    panic("could not register the fork handlers: pthread_atfork returned " +
          std::to_string(failure.atfork_error));
  }
  if (failure.table_full) {
    panic("could not register the fork handlers: their table is full");
  }
}

Result<OwnedRef> interned(const char* text) {
  OwnedRef name = OwnedRef::steal(PyUnicode_InternFromString(text));
  if (!name) {
    return fetch_error();
  }
  return name;
}

// The makers of the state's references, one per line of
// KESTRAND_MODULE_STATE_REFERENCES (uuid_type/module_state.hpp), each a new
// reference.
Result<OwnedRef> make_panic_type(PyObject*) {
  TRY(PyObject * panic_type, find_or_make_panic_exception_type());
  return OwnedRef::steal(Py_NewRef(panic_type));
}

Result<OwnedRef> make_uuid_name(PyObject*) { return interned("uuid"); }

Result<OwnedRef> make_getnode_name(PyObject*) { return interned("getnode"); }

Result<OwnedRef> make_none(PyObject*) { return OwnedRef::new_ref(Py_None); }

Result<OwnedRef> make_newargs(PyObject*) {
  OwnedRef newargs = OwnedRef::steal(
      Py_BuildValue("(OOOOiO)", Py_None, Py_None, Py_None, Py_None, 0, Py_None));
  if (!newargs) {
    return fetch_error();
  }
  return newargs;
}

Result<OwnedRef> make_uuid_type(PyObject* module) {
  Result<PyTypeObject*> type = create_uuid_type(module);
  if (type.ok()) {
    return OwnedRef::steal(reinterpret_cast<PyObject*>(type.value()));
  }
  raise_error(std::move(type).error());
  OwnedRef cause = OwnedRef::steal(PyErr_GetRaisedException());
  OwnedRef error = OwnedRef::steal(PyObject_CallFunction(
      PyExc_RuntimeError, "s", "An error occurred while initializing class UUID"));
  if (!error) {
    return fetch_error();
  }
  PyException_SetCause(error.get(), cause.release());
  return Error::ready(std::move(error));
}

// fill_state: every reference the state holds is made here, in the table's
// order, none later. On a failure part way the module is dropped, and its
// clear releases what was made. The main interpreter's state is then cached
// for the hot paths.
Status fill_state(PyObject* module, ModuleState& state) {
#define KESTRAND_MAKE_REFERENCE(type, field, make)        \
  {                                                       \
    TRY(OwnedRef made, make(module));                     \
    state.field = reinterpret_cast<type>(made.release()); \
  }
  KESTRAND_MODULE_STATE_REFERENCES(KESTRAND_MAKE_REFERENCE)
#undef KESTRAND_MAKE_REFERENCE
  return ok_status();
}

Status add_public_name(PyObject* module, PyObject* all, PyObject* name, PyObject* value) {
  // Setting the name drops what a user may have put there before the exec,
  // whose finalizer may run anything.
  if (PyList_Append(all, name) < 0 ||
      into_python([&] { return PyObject_SetAttr(module, name, value); }) < 0) {
    return fetch_error();
  }
  return ok_status();
}

Status add_function(PyObject* module, PyObject* all, const PyMethodDef& definition) {
  OwnedRef module_name = OwnedRef::steal(PyModule_GetNameObject(module));
  if (!module_name) {
    return fetch_error();
  }
  // The definitions are static, and the interpreter only reads them.
  OwnedRef function = OwnedRef::steal(PyCMethod_New(const_cast<PyMethodDef*>(&definition),
                                                    module, module_name.get(), nullptr));
  if (!function) {
    return fetch_error();
  }
  TRY(OwnedRef name, interned(definition.ml_name));
  return add_public_name(module, all, name.get(), function.get());
}

Status add_public_names(PyObject* module, const ModuleState& state) {
  OwnedRef all = OwnedRef::steal(PyList_New(0));
  if (!all) {
    return fetch_error();
  }
  TRY(OwnedRef all_name, interned("__all__"));
  if (into_python([&] { return PyObject_SetAttr(module, all_name.get(), all.get()); }) < 0) {
    return fetch_error();
  }
  TRY(OwnedRef uuid_name, interned("UUID"));
  TRY_STATUS(add_public_name(module, all.get(), uuid_name.get(),
                             reinterpret_cast<PyObject*>(state.uuid_type)));
  for (const PyMethodDef& definition : module_functions()) {
    TRY_STATUS(add_function(module, all.get(), definition));
  }
  return ok_status();
}

// take_over: `module` gets the names of `earlier`, this interpreter's first
// kestrand module, which takes its place in sys.modules when the import put
// `module` there. A copy made outside the import system (module_from_spec,
// then exec_module) leaves sys.modules as it is.
Status take_over(PyObject* module, PyObject* earlier) {
  PyObject* names = PyModule_GetDict(earlier);  // borrowed
  // The first module's __all__ and names are its user's to change: reading
  // them may run Python code, and a failure part way leaves both modules as
  // they were but for the names already copied.
  OwnedRef all =
      OwnedRef::steal(into_python([&] { return PyMapping_GetItemString(names, "__all__"); }));
  if (!all) {
    return fetch_error();
  }
  OwnedRef iterator = OwnedRef::steal(into_python([&] { return PyObject_GetIter(all.get()); }));
  if (!iterator) {
    return fetch_error();
  }
  while (OwnedRef name =
             OwnedRef::steal(into_python([&] { return PyIter_Next(iterator.get()); }))) {
    OwnedRef value =
        OwnedRef::steal(into_python([&] { return PyObject_GetItem(names, name.get()); }));
    if (!value ||
        into_python([&] { return PyObject_SetAttr(module, name.get(), value.get()); }) < 0) {
      return fetch_error();
    }
  }
  if (PyErr_Occurred() ||
      into_python([&] { return PyObject_SetAttrString(module, "__all__", all.get()); }) < 0) {
    return fetch_error();
  }
  OwnedRef name = OwnedRef::steal(PyModule_GetNameObject(module));
  if (!name) {
    return fetch_error();
  }
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  PyObject* entry =
      into_python([&] { return PyDict_GetItemWithError(modules, name.get()); });  // borrowed
  if (entry == nullptr && PyErr_Occurred()) {
    return fetch_error();
  }
  if (entry == module &&
      into_python([&] { return PyDict_SetItem(modules, name.get(), earlier); }) < 0) {
    return fetch_error();
  }
  return ok_status();
}

// module_key: where this interpreter keeps its first module of `module`'s
// name, so a copy loaded under another name is a module of its own.
Result<std::string> module_key(PyObject* module) {
  const char* name = PyModule_GetName(module);
  if (name == nullptr) {
    return fetch_error();
  }
  return std::string("kestrand.module:") + name;
}

// reusable: `earlier` was made from this very module definition (not from
// another copy of the library) and still goes by `module`'s name.
Result<bool> reusable(PyObject* earlier, PyObject* module) {
  if (!PyModule_Check(earlier) || PyModule_GetDef(earlier) != PyModule_GetDef(module)) {
    return false;
  }
  OwnedRef earlier_name = OwnedRef::steal(PyModule_GetNameObject(earlier));
  OwnedRef name = OwnedRef::steal(PyModule_GetNameObject(module));
  if (!earlier_name || !name) {
    into_python([] { PyErr_Clear(); });
    return false;
  }
  // Runs no Python code, even for a str subclass a user assigned.
  int equal = PyUnicode_Compare(earlier_name.get(), name.get());
  if (equal == -1 && PyErr_Occurred()) {
    return fetch_error();
  }
  return equal == 0;
}

Status exec_body(PyObject* module) {
  check_fork_registration();
  TRY(std::string key, module_key(module));
  TRY(PyObject * found, interpreter_entry(key.c_str()));
  // Held, not borrowed: the take-over runs Python code, which may drop the
  // interpreter's own reference.
  OwnedRef earlier = OwnedRef::new_ref(found);
  if (earlier && earlier.get() != module) {
    TRY(bool reuse, reusable(earlier.get(), module));
    if (reuse) {
      return take_over(module, earlier.get());
    }
  }
  ModuleState& state = module_state(module);
  TRY_STATUS(fill_state(module, state));
  TRY_STATUS(add_public_names(module, state));
  // The first module stays the one kept: another copy's module keeps its
  // place, and this one is a module of its own.
  if (earlier) {
    return ok_status();
  }
  TRY_STATUS(set_interpreter_entry(key.c_str(), module));
  cache_if_main(module, state);
  return ok_status();
}

}  // namespace

int exec_module(PyObject* module) {
  return enter_with<int>(-1, [&]() -> Result<int> {
    TRY_STATUS(exec_body(module));
    return 0;
  });
}

}  // namespace kestrand

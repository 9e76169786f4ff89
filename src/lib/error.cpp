#include "lib/error.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "lib/interpreter_dict.hpp"
#include "lib/into_python.hpp"
#include "lib/panic_type.hpp"

// gcc and clang, the compilers the module is built with, both know it.
#define KESTRAND_NO_SANITIZE_NULL __attribute__((no_sanitize("null")))

namespace kestrand {
namespace {

constexpr const char kPanicDoc[] =
    "Raised when kestrand's native code fails internally: the operating system's random "
    "source or clock failed, a size exceeded the module's limits, or a call into the "
    "interpreter that must succeed did not.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it "
    "usually propagates all the way up and ends the interpreter.";

void write_diagnostic(const char* message, const SourceLocation& where) {
  // Source paths are shown from the project's src/ folder on.
  std::string_view file = where.file;
  if (size_t src = file.rfind("src/"); src != std::string_view::npos) {
    file.remove_prefix(src);
  }
  std::fprintf(stderr, "kestrand: internal failure in thread %#lx at %.*s:%u: %s\n",
               static_cast<unsigned long>(pthread_self()), static_cast<int>(file.size()),
               file.data(), where.line, message);
}

// Each interpreter has its own PanicException, kept in its dictionary, so
// that a failure raised anywhere in it, even before the module has finished
// its exec, raises the same class the module holds.
constexpr const char kPanicTypeKey[] = "kestrand.PanicException";

// this_interpreters_panic_type: the class, borrowed, or null when this
// interpreter has not made it yet.
PyObject* this_interpreters_panic_type() {
  Result<PyObject*> found = interpreter_entry(kPanicTypeKey);
  if (!found.ok()) {
    raise_error(std::move(found).error());
    into_python([] { PyErr_Clear(); });
    return nullptr;
  }
  return found.value();
}

std::string utf8_with_replacement(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
    return std::string(utf8, static_cast<size_t>(size));
  }
  into_python([] { PyErr_Clear(); });
  // Lone surrogates: encode them as they stand, then decode with replacement, so
  // each maximal ill-formed subsequence becomes one U+FFFD.
  OwnedRef raw = OwnedRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
  if (!raw) {
    into_python([] { PyErr_Clear(); });
    return "<unprintable object>";
  }
  OwnedRef replaced = OwnedRef::steal(
      PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"));
  const char* utf8 = replaced ? PyUnicode_AsUTF8AndSize(replaced.get(), &size) : nullptr;
  if (utf8 == nullptr) {
    into_python([] { PyErr_Clear(); });
    return "<unprintable object>";
  }
  return std::string(utf8, static_cast<size_t>(size));
}

// copy_or_null: a copy of a caught panic's message, or null when even that
// cannot be allocated (then a MemoryError is what the caller gets).
std::string* copy_or_null(std::string_view message) noexcept {
  try {
    return new std::string(message);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void panic(std::string message, SourceLocation where) {
  write_diagnostic(message.c_str(), where);
  throw Panic{std::move(message)};
}

void abort_process(const char* message, SourceLocation where) {
  write_diagnostic(message, where);
  std::fflush(stderr);
  std::abort();
}

Result<PyObject*> find_or_make_panic_exception_type() {
  if (PyObject* type = this_interpreters_panic_type()) {
    return type;
  }
  OwnedRef type = OwnedRef::steal(PyErr_NewExceptionWithDoc(
      "pyo3_runtime.PanicException", kPanicDoc, PyExc_BaseException, nullptr));
  if (!type) {
    return fetch_error();
  }
  TRY_STATUS(set_interpreter_entry(kPanicTypeKey, type.get()));
  return type.get();  // the interpreter's dictionary keeps it
}

PyObject* panic_exception_type() {
  Result<PyObject*> type = find_or_make_panic_exception_type();
  if (!type.ok()) {
    raise_error(std::move(type).error());
    OwnedRef cause = OwnedRef::steal(PyErr_GetRaisedException());
    std::string detail = cause ? str_for_message(cause.get()) : "no error was set";
    panic("Failed to initialize new exception type.: " + detail);
  }
  return type.value();
}

void raise_error(Error&& error) {
  if (error.is_ready()) {
    PyErr_SetRaisedException(error.take_exception().release());
    return;
  }
  OwnedRef message = OwnedRef::steal(PyUnicode_FromStringAndSize(
      error.message().data(), static_cast<Py_ssize_t>(error.message().size())));
  if (!message) {
    return;  // The interpreter's MemoryError stays pending.
  }
  PyObject* type = error.type();
  if (PyType_Check(type) && PyType_FastSubclass(reinterpret_cast<PyTypeObject*>(type),
                                                Py_TPFLAGS_BASE_EXC_SUBCLASS)) {
    PyErr_SetObject(type, message.get());
  } else {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
  }
}

// The forced unwind of pthread_exit is let through first (see
// lib/entry.hpp). It is told apart by the type the C++ runtime documents for
// it, abi::__forced_unwind, but the runtime hands it to the handler with no
// object behind it, so the handler's reference is bound to null: the
// undefined-behaviour sanitizer's null check is off here for that alone.
// (Neither __cxa_current_exception_type(), which for it reads a field it
// does not have, nor std::current_exception(), whose exception_ptr needs a
// C++ runtime newer than the wheels may, can tell it apart instead.)
KESTRAND_NO_SANITIZE_NULL Caught take_caught() {
  try {
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const Panic& failure) {
    return Caught{copy_or_null(failure.message)};
  } catch (const std::bad_alloc&) {
    return Caught{nullptr};
  } catch (...) {
    return Caught{copy_or_null("kestrand failed internally without a message")};
  }
}

void raise_caught(Caught caught) {
  std::unique_ptr<std::string> message(caught.panic_message);
  if (message) {
    raise_panic(*message);
  } else {
    PyErr_NoMemory();
  }
}

KESTRAND_NO_SANITIZE_NULL void raise_panic(std::string_view message) {
  try {
    // Whatever was pending is replaced; the lookup below must not run with it set.
    OwnedRef replaced = OwnedRef::steal(PyErr_GetRaisedException());
    PyObject* type = panic_exception_type();
    OwnedRef text = OwnedRef::steal(
        PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (text) {
      PyErr_SetObject(type, text.get());
    }
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread is ending (see take_caught)
  } catch (...) {
    // The type could not be created; its diagnostic is written and the
    // interpreter's own error is what the caller sees.
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "kestrand: PanicException could not be created");
    }
  }
}

Error fetch_error() {
  OwnedRef pending = OwnedRef::steal(PyErr_GetRaisedException());
  if (!pending) {
    return Error::deferred(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  // The name first: the lookup of this interpreter's class is for the rare
  // exception that may be one.
  if (std::strcmp(Py_TYPE(pending.get())->tp_name, "PanicException") == 0 &&
      reinterpret_cast<PyObject*>(Py_TYPE(pending.get())) == this_interpreters_panic_type()) {
    OwnedRef text = OwnedRef::steal(into_python([&] { return PyObject_Str(pending.get()); }));
    std::string message;
    if (text) {
      message = utf8_with_replacement(text.get());
    } else {
      into_python([] { PyErr_Clear(); });
      message = "Unwrapped panic from Python code";
    }
    std::fputs("kestrand: a PanicException came back through Python code, resuming it\n", stderr);
    PyErr_SetRaisedException(pending.release());
    into_python([] { PyErr_PrintEx(0); });
    panic(std::move(message));
  }
  return Error::ready(std::move(pending));
}

PyObject* must(PyObject* result, SourceLocation where) {
  if (result == nullptr) {
    into_python([] { PyErr_Print(); });
    panic("Python API call failed", where);
  }
  return result;
}

std::string str_for_message(PyObject* object) {
  OwnedRef text = OwnedRef::steal(into_python([object] { return PyObject_Str(object); }));
  if (!text) {
    into_python([object] { PyErr_WriteUnraisable(object); });
    OwnedRef name = OwnedRef::steal(PyType_GetName(Py_TYPE(object)));
    Py_ssize_t size = 0;
    const char* utf8 = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
    if (utf8 == nullptr) {
      into_python([] { PyErr_Clear(); });
      return "<unprintable object>";
    }
    return "<unprintable " + std::string(utf8, static_cast<size_t>(size)) + " object>";
  }
  return utf8_with_replacement(text.get());
}

Error conversion_error(PyObject* object, std::string_view target) {
  std::string type_name = "<failed to extract type name>";
  if (OwnedRef qualname = OwnedRef::steal(PyType_GetQualName(Py_TYPE(object)))) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(qualname.get(), &size)) {
      type_name.assign(utf8, static_cast<size_t>(size));
    } else {
      into_python([] { PyErr_Clear(); });
    }
  } else {
    into_python([] { PyErr_Clear(); });
  }
  std::string message;
  message.reserve(type_name.size() + target.size() + 40);
  message.append("'").append(type_name).append("' object cannot be converted to '");
  message.append(target).append("'");
  return Error::type_error(std::move(message));
}

Error argument_error(std::string_view parameter, Error error) {
  if (error.type() != PyExc_TypeError) {
    return error;
  }
  std::string message = "argument '";
  message.append(parameter).append("': ");
  if (!error.is_ready()) {
    message.append(error.message());
    return Error::type_error(std::move(message));
  }
  PyObject* original = error.exception();
  message.append(str_for_message(original));
  OwnedRef text = OwnedRef::steal(must(PyUnicode_FromStringAndSize(
      message.data(), static_cast<Py_ssize_t>(message.size()))));
  OwnedRef renamed = OwnedRef::steal(must(PyObject_CallOneArg(PyExc_TypeError, text.get())));
  // The original error is dropped, not chained; only its own cause carries over.
  if (PyObject* cause = PyException_GetCause(original)) {
    PyException_SetCause(renamed.get(), cause);  // steals the reference
  }
  return Error::ready(std::move(renamed));
}

}  // namespace kestrand

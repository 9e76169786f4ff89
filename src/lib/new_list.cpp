#include "lib/new_list.hpp"

#include <unistd.h>

namespace kestrand {

#ifdef Py_GIL_DISABLED
namespace {

// Free-threaded CPython (3.14, 3.15) writes every slot of a new list's item
// array as it allocates it, so an array larger than the machine's memory is
// not refused by the allocator but paged in until the kernel kills the
// process. The build with a GIL asks calloc, which the kernel refuses for
// such a size; this gives the same MemoryError before anything is touched.
bool larger_than_memory(uint64_t count) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) {
    return false;
  }
  const uint64_t memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  return count > memory / sizeof(PyObject*);
}

}  // namespace

// Its PyList_New(n) releases the half-made list when the item array cannot
// be allocated, and the list's deallocation then reads the item pointer it
// never set: a crash where MemoryError belongs (any memory limit, ulimit -v
// say, reaches it). Repeating a one-item list allocates the array before the
// list owns it and fails cleanly.
PyObject* new_list_of_slots(uint64_t count) {
  if (count == 0) {
    return PyList_New(0);
  }
  if (larger_than_memory(count)) {
    return PyErr_NoMemory();
  }
  PyObject* one = PyList_New(0);
  if (one == nullptr) {
    return nullptr;
  }
  PyObject* list = nullptr;
  if (PyList_Append(one, Py_None) == 0) {
    list = PySequence_Repeat(one, static_cast<Py_ssize_t>(count));
  }
  Py_DECREF(one);
  return list;
}
#else
PyObject* new_list_of_slots(uint64_t count) {
  return PyList_New(static_cast<Py_ssize_t>(count));
}
#endif

}  // namespace kestrand

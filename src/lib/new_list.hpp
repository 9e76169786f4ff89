// A list of `count` slots for the caller to fill through its item array.
#pragma once

#include <Python.h>

#include <cstdint>

namespace kestrand {

// The new list, or null with MemoryError set. With a GIL its slots are null;
// on a free-threaded build they hold None (immortal: overwriting one needs no
// release, and a list freed part filled releases the rest cleanly).
PyObject* new_list_of_slots(uint64_t count);

}  // namespace kestrand

// UuidFreeList: up to 1000 memory blocks of freed UUID instances, reused last
// in, first out, so that making and dropping UUIDs in a loop mostly bypasses
// the interpreter's allocator.
//
// Each interpreter's module has its own list (uuid_type/module_state.hpp):
// an interpreter with its own GIL has its own allocator too, and a block
// must go back to the allocator it came from. The module frees the blocks
// still on the list when it is destroyed.
//
// Its mutex is the interpreter's lock. The interpreter allocates and frees
// objects only with that lock held, so every push and pop is already
// serialised. A lock of its own would add two bus-locked instructions to
// every UUID made and freed, a sixth of the cost of UUID(text). A
// free-threaded build has no such lock, and there the list is switched off
// (capacity 0): every UUID comes from the interpreter's allocator, which is
// safe across threads.
//
// A block on the list holds no reference to the type: the deallocator drops
// the instance's type reference as for any heap type, and reuse takes a new
// one, so the type's reference count stays exact.
//
// The class is declared here, not hidden in its source file, so that the
// generators' allocation (new_uuid_object) inlines its pop.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <utility>

#include "lib/error.hpp"

namespace kestrand {

class UuidFreeList {
 public:
#ifdef Py_GIL_DISABLED
  static constexpr size_t kCapacity = 0;
#else
  static constexpr size_t kCapacity = 1000;
#endif

  // pop: the block freed last, or null when the list is empty.
  void* pop() noexcept {
    if constexpr (kCapacity == 0) {
      return nullptr;
    }
    if (count_ == 0) [[unlikely]] {
      return nullptr;
    }
    void* block = std::exchange(blocks_[--count_], nullptr);
    if (block == nullptr) [[unlikely]] {
      abort_process("PyObjectFreeList is corrupt");
    }
    return block;
  }

  // push: false when the list is full and the caller must free the block itself.
  bool push(void* block) noexcept {
    if constexpr (kCapacity == 0) {
      return false;
    }
    if (count_ == kCapacity) {
      return false;
    }
    blocks_[count_++] = block;
    return true;
  }

 private:
  size_t count_ = 0;
  std::array<void*, kCapacity> blocks_{};
};

}  // namespace kestrand

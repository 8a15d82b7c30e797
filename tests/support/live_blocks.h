// Counts the blocks alive (and every call) through the installed memory
// manager while an instance lives; the calls go on to the built-in
// allocator. Tests use it to show that a routine takes nothing from the
// package's manager, or leaves no block behind.
#pragma once

#include <zuln/zuln.h>

namespace testsupport {

struct LiveBlocks {
  static inline int live = 0;   // blocks got minus blocks freed
  static inline int calls = 0;  // every call through the table
  static void* ZULN_CALL get(int32_t n) {
    ++live, ++calls;
    return System::SysGetMem(n);
  }
  static int32_t ZULN_CALL free(void* p) {
    --live, ++calls;
    return System::SysFreeMem(p);
  }
  static void* ZULN_CALL realloc(void* p, int32_t n) {
    ++calls;
    return System::SysReallocMem(p, n);
  }
  static void* ZULN_CALL alloc(int32_t n) {
    ++live, ++calls;
    return System::SysAllocMem(n);
  }
  System::TMemoryManagerEx saved{};
  LiveBlocks() {
    System::GetMemoryManager(&saved);
    System::TMemoryManagerEx counting = saved;
    counting.GetMem = get;
    counting.FreeMem = free;
    counting.ReallocMem = realloc;
    counting.AllocMem = alloc;
    live = calls = 0;
    System::SetMemoryManager(&counting);
  }
  ~LiveBlocks() { System::SetMemoryManager(&saved); }
  LiveBlocks(const LiveBlocks&) = delete;
  LiveBlocks& operator=(const LiveBlocks&) = delete;
};

}  // namespace testsupport

// TEMPORARY: stands in for the memory manager's front end until the allocator lands; delete then.
//
// _GetMem, _FreeMem and _ReallocMem on the process heap, with the front
// end's contract (nil for sizes <= 0, reOutOfMemory on failure, reInvalidPtr
// for a block the heap refuses), so that the string routines can be built
// and tested before the real allocator exists.

#include <zuln/memory.h>

#include "../../WindowsAPIs.h"
#include "internal.h"

namespace System {

void* ZULN_CALL _GetMem(int32_t Size) {
  if (Size <= 0) return nullptr;
  void* p = HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(Size));
  if (p == nullptr) Error(reOutOfMemory);
  return p;
}

int32_t ZULN_CALL _FreeMem(void* P) {
  if (P == nullptr) return 0;
  if (!HeapFree(GetProcessHeap(), 0, P)) Error(reInvalidPtr);
  return 0;
}

void* ZULN_CALL _ReallocMem(void*& P, int32_t NewSize) {
  if (P == nullptr) {
    P = _GetMem(NewSize);
  } else if (NewSize <= 0) {
    _FreeMem(P);
    P = nullptr;
  } else {
    void* q = HeapReAlloc(GetProcessHeap(), 0, P, static_cast<size_t>(NewSize));
    if (q == nullptr) Error(reOutOfMemory);
    P = q;
  }
  return P;
}

}  // namespace System

// Stands in for the allocator's front end until the memory manager lands:
// the three routines on the process heap, with the front end's nil, zero
// and error rules.

#include "internal.h"

#include "../../WindowsAPIs.h"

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
  if (P != nullptr && NewSize != 0) {
    void* q = HeapReAlloc(GetProcessHeap(), 0, P, static_cast<size_t>(NewSize));
    if (q == nullptr) Error(reOutOfMemory);
    P = q;
  } else if (P != nullptr) {
    void* old = P;
    P = nullptr;
    _FreeMem(old);
  } else if (NewSize != 0) {
    P = _GetMem(NewSize);
  }
  return P;
}

}  // namespace System

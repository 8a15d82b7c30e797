// The front end that compiled code calls, and the installable table. See
// heap.cpp.
//
// _GetMem, _FreeMem, _ReallocMem and AllocMem check their arguments, call
// through MemoryManager and turn nil or non-zero answers into run-time
// errors; GetMemory, FreeMemory and ReallocMemory hand the answers back.
// The table is read without a lock; SetMemoryManager overwrites it with
// plain stores and checks nothing.

#include "internal.h"

#include "bytes.h"

namespace System {

// Routes memory requests through MemoryManager, a table of function pointers that can be replaced
// while the program runs. Both tables are constant-initialised, so allocation does not depend on
// start-up order, and ThisMemoryManager keeps the Sys entries whatever is installed later. A block
// has to go back to the manager that made it, so a replacement must be installed before the first
// allocation or understand the blocks already handed out.
constinit const TMemoryManagerEx ThisMemoryManager = {SysGetMem,
                                                      SysFreeMem,
                                                      SysReallocMem,
                                                      SysAllocMem,
                                                      SysRegisterExpectedMemoryLeak,
                                                      SysUnregisterExpectedMemoryLeak};
constinit TMemoryManagerEx MemoryManager = {SysGetMem,
                                            SysFreeMem,
                                            SysReallocMem,
                                            SysAllocMem,
                                            SysRegisterExpectedMemoryLeak,
                                            SysUnregisterExpectedMemoryLeak};

void* ZULN_CALL _GetMem(int32_t Size) {
  // Sizes of 0 and below give nil without an error.
  if (Size <= 0) return nullptr;
  void* p = MemoryManager.GetMem(Size);
  if (p == nullptr) [[unlikely]]
    Error(reOutOfMemory);
  return p;
}

int32_t ZULN_CALL _FreeMem(void* P) {
  if (P == nullptr) return 0;
  if (MemoryManager.FreeMem(P) != 0) [[unlikely]]
    Error(reInvalidPtr);
  return 0;
}

void* ZULN_CALL _ReallocMem(void** P, int32_t NewSize) {
  // Old block and new size decide: both present resize, a block alone is freed, a size alone
  // allocates, neither does nothing.
  void* old = *P;
  if (old != nullptr) {
    if (NewSize != 0) {
      void* p = MemoryManager.ReallocMem(old, NewSize);
      // *P still names the old block when this error is raised.
      if (p == nullptr) Error(reOutOfMemory);
      *P = p;
      return p;
    }
    *P = nullptr;
    // *P is already nil, so an error here does not leave the caller holding an address that was
    // given to FreeMem.
    if (MemoryManager.FreeMem(old) != 0) Error(reInvalidPtr);
    return nullptr;
  }
  if (NewSize == 0) return nullptr;
  void* p = MemoryManager.GetMem(NewSize);
  if (p == nullptr) Error(reOutOfMemory);
  *P = p;
  return p;
}

void* ZULN_CALL AllocMem(int32_t Size) {
  // Only 0 is filtered, unlike in _GetMem: a negative size reaches the manager.
  if (Size == 0) return nullptr;
  void* p = MemoryManager.AllocMem(Size);
  if (p == nullptr) Error(reOutOfMemory);
  return p;
}

void* ZULN_CALL GetMemory(int32_t Size) { return MemoryManager.GetMem(Size); }

int32_t ZULN_CALL FreeMemory(void* P) {
  if (P == nullptr) return 0;
  return MemoryManager.FreeMem(P);
}

void* ZULN_CALL ReallocMemory(void* P, int32_t Size) {
  if (P == nullptr) return GetMemory(Size);
  // Size 0 is passed on to the manager, not turned into a free as in _ReallocMem.
  return MemoryManager.ReallocMem(P, Size);
}

bool ZULN_CALL RegisterExpectedMemoryLeak(void* P) {
  return P != nullptr && MemoryManager.RegisterExpectedMemoryLeak(P);
}

bool ZULN_CALL UnregisterExpectedMemoryLeak(void* P) {
  return P != nullptr && MemoryManager.UnregisterExpectedMemoryLeak(P);
}

void ZULN_CALL GetMemoryManager(TMemoryManagerEx* MemMgrEx) { *MemMgrEx = MemoryManager; }

void ZULN_CALL SetMemoryManager(const TMemoryManagerEx* MemMgrEx) { MemoryManager = *MemMgrEx; }

void ZULN_CALL GetMemoryManager(TMemoryManager* MemMgr) {
  MemMgr->GetMem = MemoryManager.GetMem;
  MemMgr->FreeMem = MemoryManager.FreeMem;
  MemMgr->ReallocMem = MemoryManager.ReallocMem;
}

void ZULN_CALL SetMemoryManager(const TMemoryManager* MemMgr) {
  MemoryManager.GetMem = MemMgr->GetMem;
  MemoryManager.FreeMem = MemMgr->FreeMem;
  MemoryManager.ReallocMem = MemMgr->ReallocMem;
  // The short table lacks these entries. Keeping the Sys ones could allocate from one heap and
  // free in another.
  MemoryManager.AllocMem = DefaultAllocMem;
  MemoryManager.RegisterExpectedMemoryLeak = DefaultRegisterAndUnregisterExpectedMemoryLeak;
  MemoryManager.UnregisterExpectedMemoryLeak = DefaultRegisterAndUnregisterExpectedMemoryLeak;
}

// Installing a short table gives true even if it holds the Sys routines, because the Default
// entries come with it.
bool ZULN_CALL IsMemoryManagerSet() {
  return MemoryManager.GetMem != SysGetMem || MemoryManager.FreeMem != SysFreeMem ||
         MemoryManager.ReallocMem != SysReallocMem || MemoryManager.AllocMem != SysAllocMem ||
         MemoryManager.RegisterExpectedMemoryLeak != SysRegisterExpectedMemoryLeak ||
         MemoryManager.UnregisterExpectedMemoryLeak != SysUnregisterExpectedMemoryLeak;
}

void* ZULN_CALL DefaultAllocMem(int32_t Size) {
  // Uses the installed GetMem; nil comes back only for Size <= 0, where there is nothing to zero.
  void* p = _GetMem(Size);
  if (p != nullptr) detail::zero_bytes(p, Size);
  return p;
}

bool ZULN_CALL DefaultRegisterAndUnregisterExpectedMemoryLeak(void*) { return false; }

}  // namespace System

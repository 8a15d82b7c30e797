// Weak references: variables that refer to an object without counting and
// are set to nil when the object is freed, kept in the process-wide
// registry InstHashMap by object, then by variable address.
#pragma once

#include "monitors.h"

namespace System {

// A pointer array: two header words (a count, always 1, and the length) in
// front of `length` slots; a variable holds the address of the first slot.
struct TPointerArrayHeader {
  int32_t RefCnt;
  int32_t Length;
};

struct TInstItem {
  void* FInstance;  // while pooled: the next pooled item
  PMonitor FLock;
  void** FBuckets[31];        // addresses of weak interface references
  void** FMethodBuckets[31];  // addresses of weak method references (two words)
};
static_assert(sizeof(TInstItem) == 256 && offsetof(TInstItem, FBuckets) == 8 &&
              offsetof(TInstItem, FMethodBuckets) == 132);

struct TInstBucket {
  PMonitor FLock;
  int32_t FCount;
  TInstItem** FInstItems;  // pointer array sorted by FInstance (unsigned)
};
static_assert(sizeof(TInstBucket) == 12);

struct alignas(8) TInstHashMap {
  uint64_t FFreeInstItems;  // low word the first pooled item, high word a tag
  int32_t FTagCounter;
  int32_t FFreeCount;
  PMonitor FInitLock;
  TInstBucket FBuckets[197];
  bool FInitialized;
};
static_assert(offsetof(TInstHashMap, FTagCounter) == 8 &&
              offsetof(TInstHashMap, FFreeCount) == 12 && offsetof(TInstHashMap, FInitLock) == 16 &&
              offsetof(TInstHashMap, FBuckets) == 20 &&
              offsetof(TInstHashMap, FInitialized) == 20 + 197 * 12);

constexpr int32_t InstHashMapBuckets = 197;
constexpr int32_t InstItemBuckets = 31;
constexpr int32_t InstItemPoolLimit = 512;

extern TInstHashMap InstHashMap ZULN_LINK(System, InstHashMap);

// ---- Compiler support and the plain routines ----
void ZULN_CALL _IntfWeakCopy(void*& Dest, void* Source) ZULN_LINK(System, _IntfWeakCopy);
void* ZULN_CALL _IntfWeakClear(void*& Dest) ZULN_LINK(System, _IntfWeakClear);
void ZULN_CALL _IntfWeakArrayClear(void** Dest, int32_t Count)
    ZULN_LINK(System, _IntfWeakArrayClear);
void ZULN_CALL RegisterWeakRef(void* Address, void* Instance) ZULN_LINK(System, RegisterWeakRef);
void ZULN_CALL UnregisterWeakRef(void* Address, void* Instance)
    ZULN_LINK(System, UnregisterWeakRef);
void ZULN_CALL MarkWeakReferenced(void* Instance) ZULN_LINK(System, MarkWeakReferenced);
// On the way to freeing Instance: nil into every weak reference to it.
void ZULN_CALL _CleanupInstance(void* Instance) ZULN_LINK(System, _CleanupInstance);

// ---- The registry's methods (Self: &InstHashMap) ----
void ZULN_CALL TInstHashMap_RegisterWeakRef(TInstHashMap* Self, void* Address, void* Instance)
    ZULN_LINK(System, TInstHashMap$RegisterWeakRef);
void ZULN_CALL TInstHashMap_UnregisterWeakRef(TInstHashMap* Self, void* Address, void* Instance)
    ZULN_LINK(System, TInstHashMap$UnregisterWeakRef);
void ZULN_CALL TInstHashMap_RegisterWeakMethodRef(TInstHashMap* Self, void* Address, void* Instance)
    ZULN_LINK(System, TInstHashMap$RegisterWeakMethodRef);
void ZULN_CALL TInstHashMap_UnregisterWeakMethodRef(TInstHashMap* Self, void* Address,
                                                    void* Instance)
    ZULN_LINK(System, TInstHashMap$UnregisterWeakMethodRef);
void ZULN_CALL TInstHashMap_Destroy(TInstHashMap* Self, void* AInstance)
    ZULN_LINK(System, TInstHashMap$Destroy);
bool ZULN_CALL TInstHashMap_IsRegistered(TInstHashMap* Self, void* AInstance)
    ZULN_LINK(System, TInstHashMap$IsRegistered);
void ZULN_CALL TInstHashMap_Initialize(TInstHashMap* Self)
    ZULN_LINK(System, TInstHashMap$Initialize);
void ZULN_CALL TInstHashMap_Finalize(TInstHashMap* Self) ZULN_LINK(System, TInstHashMap$Finalize);

}  // namespace System

// The weak-reference registry: for every object that is the target of weak
// references, the addresses of the variables that refer to it, so that
// freeing the object can write nil into each of them.
//
// Glossary. "Item": a TInstItem, one per registered object. "Bucket": one of
// the registry's 197 TInstBuckets (by object address), or one of an item's
// 31 address buckets (by variable address). "Pointer array": two header
// words (1, length) in front of the slots, the variable pointing at the
// first slot; always from the built-in allocator (SysAllocMem,
// SysReallocMem, SysFreeMem), never through a replacement manager.
//
// Registering (Address -> Instance):
//   1. bit 0 of the object's monitor field set (once);
//   2. under the lock of bucket h(Instance): binary search of the sorted
//      item array; an absent item is taken from the pool (or made) and
//      inserted where the search ended;
//   3. under the item's lock: Address into the first free slot of its
//      bucket h(Address), the array grown (10, then doubling) when full.
// Freeing an object: one bit test; only when bit 0 is set, the item leaves
// its bucket under the bucket lock, then, under no lock, every registered
// variable gets nil and the item goes back to the pool (at most 512 items;
// beyond that it is freed).
//
// h(A) = ((A >> 13) + (A >> 5)) mod N, N = 197 or 31.
//
// Locks: the bucket locks, the item locks and the one-time init lock are
// bare monitor records. No code holds two of them at once: a registration
// releases the bucket lock before it takes the item's. With MonitorSupport
// installed they are entered as monitors; without it (no thread can block
// on an OS object) they are taken by TryEnter and spin cycles, so threads
// that start before support is installed still exclude each other.
//
// The pool: a lock-free stack whose 64-bit head holds the first item and a
// tag that every push and pop renews, so a head that was popped and pushed
// again between one thread's read and its exchange compares unequal.
//
// Invariants: a bucket's items are sorted by address, FCount of them; an
// item is in exactly one of: a bucket, the pool, nowhere (being cleared);
// pooled items = FFreeCount <= 512.
//
// Out of memory: the built-in allocator answers nil; a registration then
// ends with reOutOfMemory after its lock is released, leaving the registry
// as it was.

#include "internal.h"

#include <zuln/weakrefs.h>

#include "../exceptions/protect.h"
#include "../monitors/internal.h"

namespace System {

constinit TInstHashMap InstHashMap = {};

namespace detail {
namespace {

uint32_t hash(const void* a, uint32_t n) {
  auto v = reinterpret_cast<uintptr_t>(a);
  return ((v >> 13) + (v >> 5)) % n;
}

// ---- pointer arrays ----
TPointerArrayHeader* header_of(void* slots) { return static_cast<TPointerArrayHeader*>(slots) - 1; }
int32_t length_of(void* slots) { return slots == nullptr ? 0 : header_of(slots)->Length; }

// Grows `slots` to 10 (none yet) or twice its length, the new slots zeroed;
// false when the allocator has nothing left (slots untouched).
template <typename T>
bool grow(T**& slots) {
  int32_t old_length = length_of(slots);
  int32_t length = old_length == 0 ? 10 : old_length * 2;
  int32_t bytes = static_cast<int32_t>(sizeof(TPointerArrayHeader)) + length * 4;
  TPointerArrayHeader* h;
  if (slots == nullptr) {
    h = static_cast<TPointerArrayHeader*>(SysAllocMem(bytes));  // zero-filled
    if (h == nullptr) return false;
  } else {
    h = static_cast<TPointerArrayHeader*>(SysReallocMem(header_of(slots), bytes));
    if (h == nullptr) return false;
    auto** fresh = reinterpret_cast<T**>(h + 1);
    for (int32_t i = old_length; i < length; ++i) fresh[i] = nullptr;  // realloc leaves them
  }
  h->RefCnt = 1;
  h->Length = length;
  slots = reinterpret_cast<T**>(h + 1);
  return true;
}

template <typename T>
void free_array(T**& slots) {
  if (slots != nullptr) SysFreeMem(header_of(slots));
  slots = nullptr;
}

// ---- locks ----
void lock(PMonitor m) {
  if (MonitorSupport != nullptr) {
    TMonitor_Enter(m, INFINITE);
    return;
  }
  TMonitor::TSpinWait wait{0};
  while (!TMonitor_TryEnter(m)) TSpinWait_SpinCycle(&wait);
}
void unlock(PMonitor m) { exit_owned(m); }

// ---- the pool ----
TInstItem* head_item(uint64_t head) {
  return reinterpret_cast<TInstItem*>(static_cast<uintptr_t>(head));
}
uint64_t make_head(TInstItem* item, uint32_t tag) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(item)) |
         (static_cast<uint64_t>(tag) << 32);
}

void push_item(TInstHashMap* map, TInstItem* item) {
  uint32_t tag = static_cast<uint32_t>(__atomic_add_fetch(&map->FTagCounter, 1, __ATOMIC_RELAXED));
  uint64_t head = __atomic_load_n(&map->FFreeInstItems, __ATOMIC_ACQUIRE);
  do {
    item->FInstance = head_item(head);
  } while (!__atomic_compare_exchange_n(&map->FFreeInstItems, &head, make_head(item, tag), false,
                                        __ATOMIC_RELEASE, __ATOMIC_ACQUIRE));
}

TInstItem* pop_item(TInstHashMap* map) {
  uint32_t tag = static_cast<uint32_t>(__atomic_add_fetch(&map->FTagCounter, 1, __ATOMIC_RELAXED));
  uint64_t head = __atomic_load_n(&map->FFreeInstItems, __ATOMIC_ACQUIRE);
  for (;;) {
    TInstItem* item = head_item(head);
    if (item == nullptr) return nullptr;
    // Pooled items are never freed while the registry lives, so this read
    // is safe even when another thread pops the item first (the tag then
    // makes the exchange fail).
    auto* next = static_cast<TInstItem*>(__atomic_load_n(&item->FInstance, __ATOMIC_RELAXED));
    if (__atomic_compare_exchange_n(&map->FFreeInstItems, &head, make_head(next, tag), false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
      __atomic_sub_fetch(&map->FFreeCount, 1, __ATOMIC_SEQ_CST);
      item->FInstance = nullptr;
      return item;
    }
  }
}

// An item for a new object: from the pool, else a new one with its lock.
TInstItem* new_item(TInstHashMap* map) {
  if (TInstItem* item = pop_item(map)) return item;
  auto* item = static_cast<TInstItem*>(SysAllocMem(sizeof(TInstItem)));
  if (item == nullptr) return nullptr;
  item->FLock = TMonitor_Create();
  return item;
}

// Nil into every variable the item lists; every slot emptied.
void clear_references(TInstItem* item) {
  for (void**& bucket : item->FBuckets) {
    for (int32_t i = 0, n = length_of(bucket); i < n; ++i) {
      if (void* var = bucket[i]) {
        *static_cast<void**>(var) = nullptr;
        bucket[i] = nullptr;
      }
    }
  }
  for (void**& bucket : item->FMethodBuckets) {
    for (int32_t i = 0, n = length_of(bucket); i < n; ++i) {
      if (void* var = bucket[i]) {
        static_cast<void**>(var)[0] = nullptr;
        static_cast<void**>(var)[1] = nullptr;
        bucket[i] = nullptr;
      }
    }
  }
}

void free_item_completely(TInstItem* item) {
  clear_references(item);
  for (void**& bucket : item->FBuckets) free_array(bucket);
  for (void**& bucket : item->FMethodBuckets) free_array(bucket);
  if (item->FLock != nullptr) TMonitor_Destroy(item->FLock);
  SysFreeMem(item);
}

void free_item(TInstHashMap* map, TInstItem* item) {
  if (__atomic_add_fetch(&map->FFreeCount, 1, __ATOMIC_SEQ_CST) > InstItemPoolLimit) {
    __atomic_sub_fetch(&map->FFreeCount, 1, __ATOMIC_SEQ_CST);
    free_item_completely(item);
  } else {
    push_item(map, item);
  }
}

// The position of instance in the bucket's sorted array, or where it would
// be inserted; *found tells which.
int32_t search(const TInstBucket& b, void* instance, bool* found) {
  auto key = reinterpret_cast<uintptr_t>(instance);
  int32_t lo = 0, hi = b.FCount;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    auto at = reinterpret_cast<uintptr_t>(b.FInstItems[mid]->FInstance);
    if (at == key) {
      *found = true;
      return mid;
    }
    if (at < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = false;
  return lo;
}

// The item of instance, created when absent and `create`; nil otherwise or
// when memory ran out (*out_of_memory set).
TInstItem* find_item(TInstHashMap* map, void* instance, bool create, bool* out_of_memory) {
  TInstBucket& b = map->FBuckets[hash(instance, InstHashMapBuckets)];
  lock(b.FLock);
  bool found;
  int32_t at = search(b, instance, &found);
  TInstItem* item = nullptr;
  if (found) {
    item = b.FInstItems[at];
  } else if (create) {
    if (b.FCount == length_of(b.FInstItems) && !grow(b.FInstItems)) {
      *out_of_memory = true;
    } else if ((item = new_item(map)) == nullptr) {
      *out_of_memory = true;
    } else {
      item->FInstance = instance;
      for (int32_t i = b.FCount; i > at; --i) b.FInstItems[i] = b.FInstItems[i - 1];
      b.FInstItems[at] = item;
      ++b.FCount;
    }
  }
  unlock(b.FLock);
  return item;
}

using BucketsOf = void** (TInstItem::*)[31];

void register_in(TInstHashMap* map, void* address, void* instance, BucketsOf which, void* caller) {
  if (!map->FInitialized) TInstHashMap_Initialize(map);
  bool out_of_memory = false;
  TInstItem* item = find_item(map, instance, true, &out_of_memory);
  if (item != nullptr) {
    lock(item->FLock);
    void**& bucket = (item->*which)[hash(address, InstItemBuckets)];
    int32_t n = length_of(bucket);
    int32_t i = 0;
    while (i < n && bucket[i] != nullptr) ++i;
    if (i == n && !grow(bucket))
      out_of_memory = true;
    else
      bucket[i] = address;
    unlock(item->FLock);
  }
  if (out_of_memory) ErrorAt(reOutOfMemory, caller);
}

void unregister_in(TInstHashMap* map, void* address, void* instance, BucketsOf which) {
  if (!map->FInitialized) return;
  bool unused = false;
  TInstItem* item = find_item(map, instance, false, &unused);
  if (item == nullptr) return;
  lock(item->FLock);
  void** bucket = (item->*which)[hash(address, InstItemBuckets)];
  for (int32_t i = 0, n = length_of(bucket); i < n; ++i) {
    if (bucket[i] == address) {
      bucket[i] = nullptr;
      break;
    }
  }
  unlock(item->FLock);
}

uintptr_t* weak_field(void* instance) {
  return reinterpret_cast<uintptr_t*>(monitor_field(instance));
}

}  // namespace
}  // namespace detail

using namespace detail;

// ---- The registry ----

void ZULN_CALL TInstHashMap_Initialize(TInstHashMap* Self) {
  if (__atomic_load_n(&Self->FInitialized, __ATOMIC_ACQUIRE)) return;
  PMonitor init = __atomic_load_n(&Self->FInitLock, __ATOMIC_ACQUIRE);
  if (init == nullptr) {
    PMonitor fresh = TMonitor_Create();
    PMonitor expected = nullptr;
    if (__atomic_compare_exchange_n(&Self->FInitLock, &expected, fresh, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      init = fresh;
    } else {
      TMonitor_Destroy(fresh);
      init = expected;
    }
  }
  lock(init);
  if (!Self->FInitialized) {
    for (TInstBucket& b : Self->FBuckets) {
      b.FLock = TMonitor_Create();
      b.FCount = 0;
    }
    __atomic_store_n(&Self->FInitialized, true, __ATOMIC_RELEASE);
  }
  unlock(init);
}

void ZULN_CALL TInstHashMap_RegisterWeakRef(TInstHashMap* Self, void* Address, void* Instance) {
  register_in(Self, Address, Instance, &TInstItem::FBuckets, __builtin_return_address(0));
}
void ZULN_CALL TInstHashMap_UnregisterWeakRef(TInstHashMap* Self, void* Address, void* Instance) {
  unregister_in(Self, Address, Instance, &TInstItem::FBuckets);
}
void ZULN_CALL TInstHashMap_RegisterWeakMethodRef(TInstHashMap* Self, void* Address,
                                                  void* Instance) {
  register_in(Self, Address, Instance, &TInstItem::FMethodBuckets, __builtin_return_address(0));
}
void ZULN_CALL TInstHashMap_UnregisterWeakMethodRef(TInstHashMap* Self, void* Address,
                                                    void* Instance) {
  unregister_in(Self, Address, Instance, &TInstItem::FMethodBuckets);
}

bool ZULN_CALL TInstHashMap_IsRegistered(TInstHashMap* Self, void* AInstance) {
  if (!__atomic_load_n(&Self->FInitialized, __ATOMIC_ACQUIRE)) return false;
  bool unused = false;
  return find_item(Self, AInstance, false, &unused) != nullptr;
}

void ZULN_CALL TInstHashMap_Destroy(TInstHashMap* Self, void* AInstance) {
  if (!__atomic_load_n(&Self->FInitialized, __ATOMIC_ACQUIRE)) return;
  TInstBucket& b = Self->FBuckets[hash(AInstance, InstHashMapBuckets)];
  lock(b.FLock);
  bool found;
  int32_t at = search(b, AInstance, &found);
  TInstItem* item = nullptr;
  if (found) {
    item = b.FInstItems[at];
    for (int32_t i = at + 1; i < b.FCount; ++i) b.FInstItems[i - 1] = b.FInstItems[i];
    b.FInstItems[--b.FCount] = nullptr;
  }
  unlock(b.FLock);
  if (item == nullptr) return;
  // The item has left its bucket: nobody else finds it, no lock needed.
  clear_references(item);
  item->FInstance = nullptr;
  free_item(Self, item);
}

// Frees everything with the built-in allocator and leaves every pointer nil,
// so nothing is left for a release after the memory manager has gone.
void ZULN_CALL TInstHashMap_Finalize(TInstHashMap* Self) {
  if (Self->FInitialized) {
    for (TInstBucket& b : Self->FBuckets) {
      for (int32_t i = 0; i < b.FCount; ++i) free_item_completely(b.FInstItems[i]);
      b.FCount = 0;
      if (b.FLock != nullptr) TMonitor_Destroy(b.FLock);
      b.FLock = nullptr;
      free_array(b.FInstItems);
    }
    while (TInstItem* item = pop_item(Self)) free_item_completely(item);
    Self->FInitialized = false;
  }
  if (Self->FInitLock != nullptr) TMonitor_Destroy(Self->FInitLock);
  Self->FInitLock = nullptr;
}

void detail::release_registry_record(TInstHashMap* map) {
  for (TInstBucket& b : map->FBuckets) b.FInstItems = nullptr;
}

// ---- The plain routines ----

void ZULN_CALL MarkWeakReferenced(void* Instance) {
  __atomic_fetch_or(weak_field(Instance), monWeakReferencedFlag, __ATOMIC_SEQ_CST);
}

void ZULN_CALL RegisterWeakRef(void* Address, void* Instance) {
  if (Instance == nullptr) return;
  if ((*weak_field(Instance) & monWeakReferencedFlag) == 0) MarkWeakReferenced(Instance);
  register_in(&InstHashMap, Address, Instance, &TInstItem::FBuckets, __builtin_return_address(0));
}

void ZULN_CALL UnregisterWeakRef(void* Address, void* Instance) {
  if (Instance != nullptr) TInstHashMap_UnregisterWeakRef(&InstHashMap, Address, Instance);
}

void ZULN_CALL _CleanupInstance(void* Instance) {
  if ((*weak_field(Instance) & monWeakReferencedFlag) != 0) [[unlikely]]
    TInstHashMap_Destroy(&InstHashMap, Instance);
}

void* ZULN_CALL _IntfWeakClear(void*& Dest) {
  if (void* old = Dest) {
    void* obj = _IntfAsClass(old, &TObject);
    Dest = nullptr;
    UnregisterWeakRef(&Dest, obj);
  }
  return &Dest;
}

namespace {
struct WeakCopy {
  void** dest;
  void* source;
  void* obj;
  void* keep;
};
void weak_copy_body(void* arg) {
  auto* c = static_cast<WeakCopy*>(arg);
  _IntfWeakClear(*c->dest);
  RegisterWeakRef(c->dest, c->obj);
  *c->dest = c->source;
}
// May free the object, which then clears Dest.
void release_keep(void* arg) { _IntfClear(static_cast<WeakCopy*>(arg)->keep); }
}  // namespace

// The object behind Source is asked for first, so a reference that no
// object of this model implements ends with reIntfCastError before Dest or
// any count has changed.
void ZULN_CALL _IntfWeakCopy(void*& Dest, void* Source) {
  if (Source == nullptr) {
    _IntfWeakClear(Dest);
    return;
  }
  WeakCopy c{&Dest, Source, _IntfAsClass(Source, &TObject), nullptr};
  _IntfCopy(c.keep, Source);  // alive for the length of the registration
  // The temporary is given back also when the old value's release or the
  // registration (out of memory) raises.
  detail::call_with_finally(weak_copy_body, release_keep, &c);
}

void ZULN_CALL _IntfWeakArrayClear(void** Dest, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) _IntfWeakClear(Dest[i]);
}

}  // namespace System

// Weak references: the registry's bookkeeping as freeing an object sees it,
// the item pool, the compiler-support routines, and threads registering and
// freeing with and without monitor support.

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/monitor_support.h>
#include <zuln/managed.h>
#include <windows.h>

#include <vector>

#include "support/run_error.h"

namespace {

using System::InstHashMap;

void* create_counted() {
  return kit::construct(
      &System::TInterfacedObject, [](void*, void*) {}, nullptr);
}
// The object's IInterface, not counted (as a weak variable holds it).
void* intf_of(void* obj) {
  return &static_cast<System::TInterfacedObjectFields*>(obj)->IInterfaceSlot;
}
uintptr_t field_of(void* obj) {
  return *reinterpret_cast<uintptr_t*>(System::TMonitor_GetFieldAddress(obj));
}

// The hash as the registry's description gives it, written out here.
uint32_t h(const void* a, uint32_t n) {
  auto v = reinterpret_cast<uintptr_t>(a);
  return ((v >> 13) + (v >> 5)) % n;
}

// The item of obj, read from the registry's records.
System::TInstItem* item_of(void* obj) {
  const System::TInstBucket& b = InstHashMap.FBuckets[h(obj, 197)];
  for (int32_t i = 0; i < b.FCount; ++i)
    if (b.FInstItems[i]->FInstance == obj) return b.FInstItems[i];
  return nullptr;
}
// Walks every bucket: items sorted by address, counts within capacity.
void expect_registry_valid() {
  if (!InstHashMap.FInitialized) return;
  for (const System::TInstBucket& b : InstHashMap.FBuckets) {
    if (b.FCount == 0) continue;
    ASSERT_LE(b.FCount, reinterpret_cast<const int32_t*>(b.FInstItems)[-1]);
    for (int32_t i = 1; i < b.FCount; ++i)
      EXPECT_LT(reinterpret_cast<uintptr_t>(b.FInstItems[i - 1]->FInstance),
                reinterpret_cast<uintptr_t>(b.FInstItems[i]->FInstance));
    for (int32_t i = 0; i < b.FCount; ++i)
      EXPECT_EQ(h(b.FInstItems[i]->FInstance, 197),
                static_cast<uint32_t>(&b - InstHashMap.FBuckets));
  }
}

struct WeakRefs : testing::Test {
  kit::ScopedMonitorSupport support{kit::event_monitor_support()};
  void TearDown() override { expect_registry_valid(); }
};

TEST_F(WeakRefs, FreeingClearsEveryWeakReferenceAndLeavesReassignedOnes) {
  void* a = create_counted();
  void* b = create_counted();
  void* strong = nullptr;
  System::_IntfCopy(strong, intf_of(a));
  void* strong_b = nullptr;
  System::_IntfCopy(strong_b, intf_of(b));
  void* w[4] = {};
  for (void*& v : w) System::_IntfWeakCopy(v, strong);
  EXPECT_EQ(System::TInterfacedObject_GetRefCount(a), 1) << "weak copies do not count";
  EXPECT_EQ(field_of(a) & 1, 1u);
  EXPECT_TRUE(System::TInstHashMap_IsRegistered(&InstHashMap, a));
  System::_IntfWeakCopy(w[3], intf_of(b));  // reassigned before a goes
  System::_IntfClear(strong);               // frees a
  EXPECT_EQ(w[0], nullptr);
  EXPECT_EQ(w[1], nullptr);
  EXPECT_EQ(w[2], nullptr);
  EXPECT_EQ(w[3], intf_of(b));
  EXPECT_FALSE(System::TInstHashMap_IsRegistered(&InstHashMap, a));
  System::_IntfWeakClear(w[3]);
  EXPECT_EQ(w[3], nullptr);
  EXPECT_EQ(field_of(b) & 1, 1u) << "the flag stays once set";
  System::_IntfClear(strong_b);
}

TEST_F(WeakRefs, AWeakCopyOfAnObjectWithoutStrongReferencesEndsNil) {
  void* o = create_counted();  // count 0: the copy's temporary reference frees it
  void* w = nullptr;
  System::_IntfWeakCopy(w, intf_of(o));
  EXPECT_EQ(w, nullptr);
}

TEST_F(WeakRefs, NilAndForeignSources) {
  void* o = create_counted();
  void* strong = nullptr;
  System::_IntfCopy(strong, intf_of(o));
  void* w = nullptr;
  System::_IntfWeakCopy(w, strong);
  System::_IntfWeakCopy(w, nullptr);  // clears and unregisters
  EXPECT_EQ(w, nullptr);
  System::_IntfWeakCopy(w, nullptr);
  EXPECT_EQ(System::_IntfWeakClear(w), &w);

  // An interface of another object model cannot be held weakly: 228, Dest
  // and the counts unchanged.
  struct Foreign {
    void** vtable;
  };
  static void* foreign_vtable[3] = {
      reinterpret_cast<void*>(+[](void*, const System::TGUID*, void** obj)
                                  __attribute__((stdcall)) {
                                    *obj = nullptr;
                                    return static_cast<int32_t>(0x80004002);
                                  }),
      reinterpret_cast<void*>(+[](void*) __attribute__((stdcall)) { return 1; }),
      reinterpret_cast<void*>(+[](void*) __attribute__((stdcall)) { return 1; })};
  Foreign f{foreign_vtable};
  System::_IntfWeakCopy(w, strong);
  EXPECT_EQ(testsupport::runtime_error_of([&] { System::_IntfWeakCopy(w, &f); }),
            System::reIntfCastError);
  EXPECT_EQ(w, strong);
  EXPECT_EQ(System::TInterfacedObject_GetRefCount(o), 1);
  System::_IntfClear(strong);
  EXPECT_EQ(w, nullptr);

  // A copy that raises half-way (here the old value, a foreign interface
  // put there raw, cannot be unregistered) gives back its temporary
  // reference: the source's count is as before, and its last release
  // still frees it.
  void* o2 = create_counted();
  void* strong2 = nullptr;
  System::_IntfCopy(strong2, intf_of(o2));
  void* raw = &f;
  EXPECT_EQ(testsupport::runtime_error_of([&] { System::_IntfWeakCopy(raw, strong2); }),
            System::reIntfCastError);
  EXPECT_EQ(System::TInterfacedObject_GetRefCount(o2), 1) << "the temporary reference is released";
  EXPECT_EQ(raw, &f);
  System::_IntfClear(strong2);
}

TEST_F(WeakRefs, AddressesInOneItemBucketAreAllCleared) {
  // Two addresses 992 bytes apart inside one 8 KiB-aligned block: the same
  // item bucket (992 = 31 × 32).
  auto* block =
      static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  void** x = reinterpret_cast<void**>(block + 256);
  void** y = reinterpret_cast<void**>(block + 256 + 992);
  ASSERT_EQ(h(x, 31), h(y, 31));
  void* o = create_counted();
  void* strong = nullptr;
  System::_IntfCopy(strong, intf_of(o));
  System::_IntfWeakCopy(*x, strong);
  System::_IntfWeakCopy(*y, strong);
  System::TInstItem* item = item_of(o);
  ASSERT_NE(item, nullptr);
  void** bucket = item->FBuckets[h(x, 31)];
  ASSERT_NE(bucket, nullptr);
  EXPECT_EQ(reinterpret_cast<int32_t*>(bucket)[-1], 10) << "a new array has 10 slots";
  EXPECT_EQ(bucket[0], x);
  EXPECT_EQ(bucket[1], y);
  System::_IntfClear(strong);
  EXPECT_EQ(*x, nullptr);
  EXPECT_EQ(*y, nullptr);
  VirtualFree(block, 0, MEM_RELEASE);
}

TEST_F(WeakRefs, AFullAddressBucketDoublesWithZeroedSlots) {
  // 25 variables in one item bucket: 10, then 20, then 40 slots.
  auto* block =
      static_cast<char*>(VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  std::vector<void**> vars;
  uint32_t target = h(block, 31);
  for (char* p = block; vars.size() < 25; p += 32)
    if (h(p, 31) == target) vars.push_back(reinterpret_cast<void**>(p));
  void* o = create_counted();
  void* strong = nullptr;
  System::_IntfCopy(strong, intf_of(o));
  for (void** v : vars) System::RegisterWeakRef(v, o), *v = strong;
  void** bucket = item_of(o)->FBuckets[h(vars[0], 31)];
  EXPECT_EQ(reinterpret_cast<int32_t*>(bucket)[-1], 40);
  EXPECT_EQ(reinterpret_cast<int32_t*>(bucket)[-2], 1);
  for (int i = 25; i < 40; ++i) EXPECT_EQ(bucket[i], nullptr) << i;
  // Unregistering one listing of a twice-registered address leaves one.
  System::RegisterWeakRef(vars[3], o);
  System::UnregisterWeakRef(vars[3], o);
  System::UnregisterWeakRef(vars[4], o);  // this one is no longer cleared
  *vars[4] = reinterpret_cast<void*>(0x1234);
  System::_IntfClear(strong);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(*vars[i], i == 4 ? reinterpret_cast<void*>(0x1234) : nullptr) << i;
  VirtualFree(block, 0, MEM_RELEASE);
}

TEST_F(WeakRefs, WeakMethodReferencesLoseBothWords) {
  void* o = create_counted();
  struct TMethod {
    void* Code;
    void* Data;
  } m{reinterpret_cast<void*>(0x401000), o}, kept{reinterpret_cast<void*>(0x402000), o};
  System::MarkWeakReferenced(o);
  System::TInstHashMap_RegisterWeakMethodRef(&InstHashMap, &m, o);
  System::TInstHashMap_RegisterWeakMethodRef(&InstHashMap, &kept, o);
  System::TInstHashMap_UnregisterWeakMethodRef(&InstHashMap, &kept, o);
  System::TObject_Free(o);
  EXPECT_EQ(m.Code, nullptr);
  EXPECT_EQ(m.Data, nullptr);
  EXPECT_EQ(kept.Code, reinterpret_cast<void*>(0x402000));
}

TEST_F(WeakRefs, ArrayClearUnregistersEachAndAMonitorSurvivesTheFlag) {
  void* o = create_counted();
  void* strong = nullptr;
  System::_IntfCopy(strong, intf_of(o));
  System::PMonitor m = System::TMonitor_GetMonitor(o);
  void* arr[3] = {};
  for (void*& v : arr) System::_IntfWeakCopy(v, strong);
  EXPECT_EQ(field_of(o), reinterpret_cast<uintptr_t>(m) | 1);
  System::_IntfWeakArrayClear(arr, 3);
  System::_IntfWeakArrayClear(arr, 0);
  System::_IntfWeakArrayClear(arr, -1);
  for (void*& v : arr) {
    EXPECT_EQ(v, nullptr);
    v = reinterpret_cast<void*>(0x77);  // freeing must not write here now
  }
  System::TMonitor_Enter(o);
  System::TMonitor_Exit(o);
  System::_IntfClear(strong);
  for (void* v : arr) EXPECT_EQ(v, reinterpret_cast<void*>(0x77));
}

TEST_F(WeakRefs, ThePoolKeepsAtMost512ItemsAndHandsThemOutAgain) {
  std::vector<void*> objs, strong(600), weak(600);
  for (int i = 0; i < 600; ++i) {
    objs.push_back(create_counted());
    System::_IntfCopy(strong[i], intf_of(objs[i]));
    System::_IntfWeakCopy(weak[i], strong[i]);
  }
  for (void*& s : strong) System::_IntfClear(s);  // 600 items return at once
  for (void* w : weak) EXPECT_EQ(w, nullptr);
  EXPECT_EQ(InstHashMap.FFreeCount, 512);
  int pooled = 0;
  for (auto* it =
           reinterpret_cast<System::TInstItem*>(static_cast<uintptr_t>(InstHashMap.FFreeInstItems));
       it; it = static_cast<System::TInstItem*>(it->FInstance))
    ++pooled;
  EXPECT_EQ(pooled, 512);

  void* o = create_counted();
  void* s = nullptr;
  void* w = nullptr;
  System::_IntfCopy(s, intf_of(o));
  System::_IntfWeakCopy(w, s);
  EXPECT_EQ(InstHashMap.FFreeCount, 511) << "a registration takes a pooled item";
  System::_IntfClear(s);
  EXPECT_EQ(InstHashMap.FFreeCount, 512);
  EXPECT_EQ(w, nullptr);
}

// ---- A dynamic array of records with a weak field, moved by a resize ----
// TRec = record X: Integer; [weak] W: IInterface end (8 bytes), as compiled
// code describes it: the weak marker, then the weak field.
struct __attribute__((packed)) InterfaceTypeInfo {
  uint8_t kind = System::tkInterface;
  uint8_t name[11] = {10, 'I', 'I', 'n', 't', 'e', 'r', 'f', 'a', 'c', 'e'};
} iinterface_ti;
const System::TTypeInfo* const iinterface_cell =
    reinterpret_cast<const System::TTypeInfo*>(&iinterface_ti);
struct __attribute__((packed)) RecTypeInfo {
  uint8_t kind = System::tkRecord;
  uint8_t name_length = 0;
  uint32_t size = 8;
  uint32_t count = 2;
  System::TFieldInfo fields[2] = {{nullptr, 0}, {&iinterface_cell, 4}};
} rec_ti;
const System::TTypeInfo* const rec_cell = reinterpret_cast<const System::TTypeInfo*>(&rec_ti);
struct __attribute__((packed)) ArrayTypeInfo {
  uint8_t kind = System::tkDynArray;
  uint8_t name_length = 0;
  System::TDynArrayTypeInfo data = {8, &rec_cell, -1};
} array_ti;
struct Rec {
  int32_t x;
  void* w;
};

TEST_F(WeakRefs, ARecordArrayMovedByAResizeIsClearedAtItsNewAddress) {
  auto* type = reinterpret_cast<System::PTypeInfo>(&array_ti);
  ASSERT_TRUE(System::SysHasWeakRef(reinterpret_cast<System::PTypeInfo>(&rec_ti)));
  void* o = create_counted();
  void* strong = nullptr;
  System::_IntfCopy(strong, intf_of(o));
  void* arr = nullptr;
  int32_t length = 4;
  System::DynArraySetLength(arr, type, 1, &length);
  auto* before = static_cast<Rec*>(arr);
  for (int i = 0; i < 4; ++i) {
    before[i].x = i;
    System::_IntfWeakCopy(before[i].w, strong);
  }
  void* blocker = System::_GetMem(64);  // right behind the array: it cannot grow in place
  length = 5000;
  System::DynArraySetLength(arr, type, 1, &length);
  auto* after = static_cast<Rec*>(arr);
  ASSERT_NE(after, before) << "the resize was meant to move the array";
  // The registry lists the new addresses only.
  System::TInstItem* item = item_of(o);
  ASSERT_NE(item, nullptr);
  int listed = 0;
  for (void** bucket : item->FBuckets)
    for (int32_t i = 0; bucket != nullptr && i < reinterpret_cast<int32_t*>(bucket)[-1]; ++i) {
      if (bucket[i] == nullptr) continue;
      ++listed;
      auto* var = static_cast<char*>(bucket[i]);
      EXPECT_TRUE(var >= reinterpret_cast<char*>(after) && var < reinterpret_cast<char*>(after + 4))
          << "a registration left at an old address";
    }
  EXPECT_EQ(listed, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(after[i].x, i);
    EXPECT_EQ(after[i].w, strong);
  }
  System::_IntfClear(strong);  // frees o
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i].w, nullptr);
  System::_DynArrayClear(arr, type);
  System::_FreeMem(blocker);
}

// ---- Threads ----
struct Shared {
  void* strong;  // a reference to the shared object, kept by the main thread
  volatile LONG go;
  volatile LONG failures;
};

DWORD WINAPI churn(void* p) {
  auto* s = static_cast<Shared*>(p);
  while (!s->go) YieldProcessor();
  void* mine_on_shared[4] = {};
  for (int round = 0; round < 300; ++round) {
    // Objects of this thread's own: weak references cleared by their free.
    void* objs[4];
    void* strong[4] = {};
    void* weak[4][2] = {};
    for (int i = 0; i < 4; ++i) {
      objs[i] = create_counted();
      System::_IntfCopy(strong[i], intf_of(objs[i]));
      System::_IntfWeakCopy(weak[i][0], strong[i]);
      System::_IntfWeakCopy(weak[i][1], strong[i]);
    }
    // The shared object: many threads on one item's lock.
    for (void*& v : mine_on_shared) System::_IntfWeakCopy(v, s->strong);
    System::_IntfWeakClear(mine_on_shared[round % 4]);
    for (int i = 0; i < 4; ++i) System::_IntfClear(strong[i]);
    for (auto& pair : weak)
      if (pair[0] != nullptr || pair[1] != nullptr) InterlockedIncrement(&s->failures);
  }
  for (void*& v : mine_on_shared) System::_IntfWeakClear(v);
  return 0;
}

void run_churn() {
  System::IsMultiThread = true;
  void* o = create_counted();
  Shared s{nullptr, 0, 0};
  System::_IntfCopy(s.strong, intf_of(o));
  void* last_weak = nullptr;
  System::_IntfWeakCopy(last_weak, s.strong);
  HANDLE h[8];
  for (HANDLE& x : h) x = CreateThread(nullptr, 0, churn, &s, 0, nullptr);
  InterlockedExchange(&s.go, 1);
  WaitForMultipleObjects(8, h, TRUE, INFINITE);
  for (HANDLE x : h) CloseHandle(x);
  EXPECT_EQ(s.failures, 0);
  EXPECT_EQ(last_weak, s.strong);
  System::_IntfClear(s.strong);
  EXPECT_EQ(last_weak, nullptr);
  expect_registry_valid();
  EXPECT_LE(InstHashMap.FFreeCount, 512);
}

TEST(WeakRefThreads, RegisteringAndFreeingOnEightThreads) {
  kit::ScopedMonitorSupport support(kit::address_monitor_support());
  run_churn();
}

TEST(WeakRefThreads, RegisteringAndFreeingOnEightThreadsWithoutMonitorSupport) {
  kit::ScopedMonitorSupport none(nullptr);
  run_churn();
}

}  // namespace

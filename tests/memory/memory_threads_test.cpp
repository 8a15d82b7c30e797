// The lock protocol with several threads (IsMultiThread set by the tests):
// concurrent traffic of every class, the contention fallback to larger
// types, and waiting while three types are held.

#include "memory_support.h"

#include <windows.h>

#include <random>
#include <thread>
#include <vector>

using namespace System;

namespace {

// ---- several threads -------------------------------------------------------------

TEST(Threads, ConcurrentTrafficWithLocksKeepsEveryStructure) {
  bool saved = IsMultiThread;
  IsMultiThread = true;
  auto worker = [](unsigned seed, bool* ok) {
    std::mt19937 rng(seed);
    std::vector<std::pair<uint8_t*, uint32_t>> live;
    for (int i = 0; i < 30000; ++i) {
      if (live.size() < 100 || rng() % 2) {
        uint32_t size = rng() % 8 == 0 ? 2605 + rng() % 30000 : 1 + rng() % 200;
        auto* p = static_cast<uint8_t*>(SysGetMem(static_cast<int32_t>(size)));
        if (p == nullptr) {
          *ok = false;
          return;
        }
        p[0] = static_cast<uint8_t>(seed);
        p[size - 1] = static_cast<uint8_t>(seed);
        live.push_back({p, size});
      } else if (rng() % 4 == 0) {
        // Resize: moves between types and classes take two locks in turn.
        size_t k = rng() % live.size();
        auto [p, size] = live[k];
        uint32_t new_size = rng() % 16 == 0 ? 2605 + rng() % 300000 : 1 + rng() % 3000;
        auto* q = static_cast<uint8_t*>(SysReallocMem(p, static_cast<int32_t>(new_size)));
        if (q == nullptr || q[0] != static_cast<uint8_t>(seed)) {
          *ok = false;
          return;
        }
        q[new_size - 1] = static_cast<uint8_t>(seed);
        live[k] = {q, new_size};
      } else {
        size_t k = rng() % live.size();
        auto [p, size] = live[k];
        if (p[0] != static_cast<uint8_t>(seed) || p[size - 1] != static_cast<uint8_t>(seed))
          *ok = false;
        if (SysFreeMem(p) != 0) *ok = false;
        live[k] = live.back();
        live.pop_back();
      }
    }
    for (auto& [p, size] : live)
      if (SysFreeMem(p) != 0) *ok = false;
  };
  bool ok[4] = {true, true, true, true};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, 1000 + t, &ok[t]);
  for (auto& t : threads) t.join();
  IsMultiThread = saved;
  for (bool b : ok) EXPECT_TRUE(b);
  memtest::expect_consistent("after concurrent traffic");
}

TEST(Threads, AHeldTypeLockMakesTheAllocationFallBackToTheNextType) {
  NEED_HOOKS();
  bool saved = IsMultiThread;
  IsMultiThread = true;
  TSmallBlockType* t = hooks->small_block_types;
  t[3].BlockTypeLocked = true;  // type 40 held elsewhere
  void* p = SysGetMem(30);
  EXPECT_EQ(memtest::info_of(p).block_size, 48u);
  t[4].BlockTypeLocked = true;
  void* q = SysGetMem(30);
  EXPECT_EQ(memtest::info_of(q).block_size, 56u);
  t[3].BlockTypeLocked = false;
  t[4].BlockTypeLocked = false;
  // Under 16-byte alignment the fallback steps over types of other sizes.
  SetMinimumBlockAlignment(mba16Byte);
  t[2].BlockTypeLocked = true;  // type 32 held
  void* r = SysGetMem(20);
  EXPECT_EQ(memtest::info_of(r).block_size, 48u) << "40 is skipped";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
  t[4].BlockTypeLocked = true;
  void* u = SysGetMem(20);
  EXPECT_EQ(memtest::info_of(u).block_size, 64u) << "40 and 56 are skipped";
  t[2].BlockTypeLocked = false;
  t[4].BlockTypeLocked = false;
  SetMinimumBlockAlignment(mba8Byte);
  SysFreeMem(p);
  SysFreeMem(q);
  SysFreeMem(r);
  SysFreeMem(u);
  IsMultiThread = saved;
}

TEST(Threads, AllocationWaitsWhileThreeTypesAreHeldThenTakesTheFirstFreed) {
  NEED_HOOKS();
  bool saved = IsMultiThread;
  bool saved_sleep = NeverSleepOnMMThreadContention;
  IsMultiThread = true;
  TSmallBlockType* t = hooks->small_block_types;
  for (bool never_sleep : {false, true}) {
    SCOPED_TRACE(never_sleep);
    NeverSleepOnMMThreadContention = never_sleep;
    for (int i = 3; i <= 5; ++i) __atomic_store_n(&t[i].BlockTypeLocked, true, __ATOMIC_SEQ_CST);
    void* got = nullptr;
    std::thread waiter([&] { __atomic_store_n(&got, SysGetMem(30), __ATOMIC_SEQ_CST); });
    Sleep(60);
    EXPECT_EQ(__atomic_load_n(&got, __ATOMIC_SEQ_CST), nullptr)
        << "waits while types 40, 48, 56 are held";
    __atomic_store_n(&t[5].BlockTypeLocked, false, __ATOMIC_SEQ_CST);
    waiter.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(memtest::info_of(got).block_size, 56u)
        << "the fallback takes the type that came free";
    EXPECT_FALSE(t[5].BlockTypeLocked) << "and releases it";
    __atomic_store_n(&t[3].BlockTypeLocked, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&t[4].BlockTypeLocked, false, __ATOMIC_SEQ_CST);
    SysFreeMem(got);
  }
  NeverSleepOnMMThreadContention = saved_sleep;
  IsMultiThread = saved;
}

// Takes all free address space, in chunks; releases it when it ends.
struct AddressSpaceHog {
  std::vector<void*> taken;
  AddressSpaceHog() {
    for (size_t chunk = size_t{1} << 30; chunk >= 65536; chunk /= 2)
      while (void* p = VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS)) taken.push_back(p);
  }
  ~AddressSpaceHog() {
    for (void* p : taken) VirtualFree(p, 0, MEM_RELEASE);
  }
};

// Which lock a refusal left held, checked right after each refusal: with
// IsMultiThread set, the next request would spin on a held lock for ever.
// A lock found held is reported and released, so that the test and the
// binary go on to report rather than hang.
const char* take_held_lock(const System::detail::TestHooks* hooks) {
  TSmallBlockType* t = hooks->small_block_types;
  const char* held = nullptr;
  for (int i = 0; i < NumSmallBlockTypes; ++i)
    if (t[i].BlockTypeLocked) {
      t[i].BlockTypeLocked = false;
      held = "a small block type's";
    }
  if (*hooks->medium_blocks_locked) {
    *hooks->medium_blocks_locked = false;
    held = "the medium";
  }
  if (*hooks->large_blocks_locked) {
    *hooks->large_blocks_locked = false;
    held = "the large";
  }
  return held;
}

TEST(Threads, OSRefusalAnswersNilWithEveryLockReleased) {
  NEED_HOOKS();
  bool saved = IsMultiThread;
  IsMultiThread = true;
  std::vector<void*> blocks;
  blocks.reserve(120000);  // nothing may need the C heap while the hog holds everything
  bool medium_refused = false, small_refused = false, large_refused = false;
  const char* held = nullptr;
  uint32_t feed_left = 1;
  {
    AddressSpaceHog hog;
    // Medium blocks until the bins and the feed run dry and a new pool is refused.
    for (int i = 0; i < 100000 && !medium_refused; ++i) {
      void* p = SysGetMem(264748);
      if (p == nullptr)
        medium_refused = true;
      else
        blocks.push_back(p);
    }
    held = take_held_lock(hooks);
    EXPECT_EQ(held, nullptr) << "the refused medium request left " << held << " lock held";
    // Small types that still have no pool need one and cannot get it.
    for (int32_t size = 2604; size > 1000 && !small_refused && held == nullptr; size -= 100) {
      for (int i = 0; i < 1000 && !small_refused; ++i) {
        void* p = SysGetMem(size);
        if (p == nullptr)
          small_refused = true;
        else
          blocks.push_back(p);
      }
    }
    if (held == nullptr) {
      held = take_held_lock(hooks);
      EXPECT_EQ(held, nullptr) << "the refused small request left " << held << " lock held";
    }
    if (held == nullptr) {
      large_refused = SysGetMem(300000) == nullptr;
      held = take_held_lock(hooks);
      EXPECT_EQ(held, nullptr) << "the refused large request left " << held << " lock held";
    }
    feed_left = *hooks->medium_sequential_feed_bytes_left;
  }
  EXPECT_EQ(feed_left, 0u) << "no feed pool after a refused one";
  EXPECT_TRUE(medium_refused);
  EXPECT_TRUE(small_refused);
  EXPECT_TRUE(large_refused);
  void* again = SysGetMem(264748);
  EXPECT_NE(again, nullptr) << "serves again once the OS has memory";
  blocks.push_back(again);
  for (void* p : blocks) EXPECT_EQ(SysFreeMem(p), 0);
  IsMultiThread = saved;
  memtest::expect_consistent("after refusals");
}

}  // namespace

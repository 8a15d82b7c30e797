// The memory manager under threads: eight threads of the run-time allocate,
// free and resize blocks of all three size classes in a shared table of
// slots, so that most frees happen on a thread other than the allocating
// one. Every block carries a pattern derived from its identity and size,
// checked before it is freed and after every resize. At pauses, and at the
// end when every block is freed, the allocator's own structures are walked.
//
// ZULN_STRESS_SECONDS sets the running time (default 12); the test binary
// is also run alone for minutes to soak the locks. Built with
// ZULN_STRESS_WITH_MT (tests/mt), the same run goes through zuln-mt.dll's
// per-thread caches, loaded as an import before the first allocation.

#include <gtest/gtest.h>
#include <kit/rng.h>

#include "../memory/memory_support.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#ifdef ZULN_STRESS_WITH_MT
#include <zuln/mt.h>
#endif

namespace {

constexpr int kThreads = 8;
constexpr int kSlots = 2048;

// A slot holds a block or nil; whoever takes the block out owns it. A block
// describes itself in its first three words (size, pattern seed, the
// thread that allocated or last resized it); the pattern fills the rest.
struct Slot {
  std::atomic<uint32_t*> block{nullptr};
};
Slot slots[kSlots];
enum { kSize, kId, kOwner, kMeta };

std::atomic<bool> stop{false};
std::atomic<int> paused{0};
std::atomic<bool> pause_requested{false};
std::atomic<uint32_t> next_id{1};
std::atomic<long long> frees{0}, foreign_frees{0}, resizes{0}, allocations{0};
std::atomic<int> pattern_faults{0};

uint32_t word_of(uint32_t id, uint32_t i) { return id * 0x9E3779B1u + i * 0x85EBCA6Bu; }

void fill(uint32_t* p, uint32_t size, uint32_t id, uint32_t owner) {
  p[kSize] = size;
  p[kId] = id;
  p[kOwner] = owner;
  for (uint32_t i = kMeta; i < size / 4; ++i) p[i] = word_of(id, i);
}
// Checks the pattern in the first `size` bytes' whole words.
bool holds(const uint32_t* p, uint32_t size) {
  uint32_t id = p[kId];
  for (uint32_t i = kMeta; i < size / 4; ++i)
    if (p[i] != word_of(id, i)) return false;
  return true;
}

// Small (most), medium, and now and then large.
uint32_t random_size(kit::Rng& r) {
  uint32_t k = r.next() % 1000;
  if (k < 700) return 12 + r.next() % 2592;
  if (k < 985) return 2600 + r.next() % 260000;
  return 270000 + r.next() % 2000000;
}

void wait_while_paused() {
  if (!pause_requested.load()) return;
  paused.fetch_add(1);
  while (pause_requested.load()) Sleep(1);
  paused.fetch_sub(1);
}

int32_t ZULN_CALL worker(void* arg) {
  uint32_t me = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  kit::Rng rng{0x1234567u + me * 7919u};
  while (!stop.load()) {
    wait_while_paused();
    Slot& s = slots[rng.next() % kSlots];
    uint32_t* p = s.block.exchange(nullptr);  // take the slot's block, if any
    if (p == nullptr) {
      uint32_t size = random_size(rng);
      p = static_cast<uint32_t*>(System::_GetMem(static_cast<int32_t>(size)));
      fill(p, size, next_id.fetch_add(1), me);
      allocations.fetch_add(1);
      uint32_t* expected = nullptr;
      if (!s.block.compare_exchange_strong(expected, p)) {  // someone filled it meanwhile
        System::_FreeMem(p);
        frees.fetch_add(1);
      }
      continue;
    }
    uint32_t size = p[kSize];
    if (!holds(p, size)) pattern_faults.fetch_add(1);
    if (rng.next() % 2 == 0) {
      if (p[kOwner] != me) foreign_frees.fetch_add(1);
      frees.fetch_add(1);
      System::_FreeMem(p);
      continue;
    }
    uint32_t new_size = random_size(rng);
    void* q = p;
    System::_ReallocMem(&q, static_cast<int32_t>(new_size));
    auto* np = static_cast<uint32_t*>(q);
    if (!holds(np, new_size < size ? new_size : size)) pattern_faults.fetch_add(1);
    fill(np, new_size, next_id.fetch_add(1), me);
    resizes.fetch_add(1);
    // Back into the slot unless another thread filled it meanwhile (a plain
    // store would lose that thread's block).
    uint32_t* expected = nullptr;
    if (!s.block.compare_exchange_strong(expected, np)) {
      System::_FreeMem(np);
      frees.fetch_add(1);
    }
  }
  return 0;
}

int stress_seconds() {
  const char* v = std::getenv("ZULN_STRESS_SECONDS");
  int n = v ? std::atoi(v) : 12;
  return n > 0 ? n : 12;
}

TEST(MemoryUnderThreads, EightThreadsKeepEveryBlockAndTheAllocatorIntact) {
  ASSERT_NE(memtest::hooks(), nullptr) << "zuln.dll carries no .zhooks section";
#ifdef ZULN_STRESS_WITH_MT
  ASSERT_TRUE(ZulnMt::Installed());
#endif
  HANDLE threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    uint32_t id;
    threads[i] = reinterpret_cast<HANDLE>(
        System::BeginThread(nullptr, 0, worker, reinterpret_cast<void*>(i + 1), 0, id));
    ASSERT_NE(threads[i], nullptr);
  }
  ASSERT_TRUE(System::IsMultiThread);
  const DWORD end = GetTickCount() + static_cast<DWORD>(stress_seconds()) * 1000;
  int walks = 0;
  while (GetTickCount() < end) {
    Sleep(2000);
    // Pause every worker between operations and walk the structures.
    pause_requested.store(true);
    while (paused.load() < kThreads) Sleep(1);
    memtest::expect_consistent("paused");
    ++walks;
    pause_requested.store(false);
  }
  stop.store(true);
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);

  for (Slot& s : slots) {
    uint32_t* p = s.block.exchange(nullptr);
    if (p == nullptr) continue;
    if (!holds(p, p[kSize])) pattern_faults.fetch_add(1);
    System::_FreeMem(p);
  }
  memtest::expect_consistent("after everything was freed");
  EXPECT_EQ(pattern_faults.load(), 0);
  EXPECT_GE(walks, 1);
  EXPECT_GT(frees.load(), 0);
  // Most frees happen away from the allocating thread.
  EXPECT_GE(foreign_frees.load() * 2, frees.load());
  std::printf("allocations %lld, frees %lld (%lld on another thread), resizes %lld, walks %d\n",
              allocations.load(), frees.load(), foreign_frees.load(), resizes.load(), walks);
}

}  // namespace

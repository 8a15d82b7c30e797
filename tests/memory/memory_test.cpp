// The memory manager through its public entry points: the front end's
// nil/zero/negative rules and run-time errors, the table, the size classes,
// resizing across classes, zeroing, bad pointers, and randomized traffic
// followed by the validation walk.

#include "memory_support.h"

#include <windows.h>

#include <cstring>
#include <random>
#include <vector>

using namespace System;
using memtest::Class;
using memtest::runtime_error_of;

namespace {

// ---- a table that records what reaches it -----------------------------------

struct Calls {
  // One counter per table entry. SetUp clears them, so a test counts only its own calls.
  int get, free, realloc, alloc, reg, unreg;
} calls;

void* ZULN_CALL rec_get(int32_t s) {
  ++calls.get;
  return SysGetMem(s);
}
int32_t ZULN_CALL rec_free(void* p) {
  ++calls.free;
  return SysFreeMem(p);
}
void* ZULN_CALL rec_realloc(void* p, int32_t s) {
  ++calls.realloc;
  return SysReallocMem(p, s);
}
void* ZULN_CALL rec_alloc(int32_t s) {
  ++calls.alloc;
  return SysAllocMem(s);
}
// Answers true itself instead of passing the pointer on, so nothing enters the real leak list.
bool ZULN_CALL rec_reg(void*) {
  ++calls.reg;
  return true;
}
bool ZULN_CALL rec_unreg(void*) {
  ++calls.unreg;
  return true;
}
// GetMem that hands out dirty memory, to see who zeroes it.
void* ZULN_CALL dirty_get(int32_t s) {
  void* p = SysGetMem(s);
  if (p != nullptr) std::memset(p, 0xCC, s);
  return p;
}

// Swaps a counting table in for each test and restores the previous one afterwards. The recorders
// pass memory calls on to the built-in routines, so the blocks are real and can outlive the swap.
class Recorded : public testing::Test {
 protected:
  void SetUp() override {
    GetMemoryManager(&saved_);
    calls = {};
    TMemoryManagerEx t{rec_get, rec_free, rec_realloc, rec_alloc, rec_reg, rec_unreg};
    SetMemoryManager(&t);
  }
  void TearDown() override { SetMemoryManager(&saved_); }
  TMemoryManagerEx saved_{};
};

TEST_F(Recorded, GetMemOfZeroOrNegativeAnswersNilWithoutCallingTheTable) {
  EXPECT_EQ(_GetMem(0), nullptr);
  EXPECT_EQ(_GetMem(-1), nullptr);
  EXPECT_EQ(_GetMem(INT32_MIN), nullptr);
  EXPECT_EQ(calls.get, 0);
  // Only zero is tried here: AllocMem raises for a negative size, where _GetMem answers nil.
  EXPECT_EQ(AllocMem(0), nullptr);
  EXPECT_EQ(calls.alloc, 0);
  EXPECT_EQ(_FreeMem(nullptr), 0);
  EXPECT_EQ(FreeMemory(nullptr), 0);
  EXPECT_EQ(calls.free, 0);
  EXPECT_FALSE(RegisterExpectedMemoryLeak(nullptr));
  EXPECT_FALSE(UnregisterExpectedMemoryLeak(nullptr));
  EXPECT_EQ(calls.reg + calls.unreg, 0);
  int x;
  EXPECT_TRUE(RegisterExpectedMemoryLeak(&x));
  EXPECT_TRUE(UnregisterExpectedMemoryLeak(&x));
  EXPECT_EQ(calls.reg, 1);
  EXPECT_EQ(calls.unreg, 1);
}

// The branch depends on both the variable and the size: nil with 0 does nothing, nil with another
// size goes to GetMem, a block with 0 is freed, and a block with another size goes to ReallocMem.
// The counters tell which one ran.
TEST_F(Recorded, ReallocMemTakesTheFreeingAndNoOpBranchesOnlyForZero) {
  void* p = nullptr;
  EXPECT_EQ(_ReallocMem(&p, 0), nullptr);  // nil and 0: nothing
  EXPECT_EQ(calls.get + calls.free + calls.realloc, 0);
  // -5 is not zero, so it reaches rec_get; SysGetMem answers nil, and that nil becomes the error.
  EXPECT_EQ(runtime_error_of([&] { _ReallocMem(&p, -5); }),
            reOutOfMemory);  // nil, negative: GetMem
  EXPECT_EQ(calls.get, 1);
  EXPECT_EQ(p, nullptr);
  ASSERT_NE(_ReallocMem(&p, 40), nullptr);
  EXPECT_EQ(calls.get, 2);
  void* kept = p;
  EXPECT_EQ(runtime_error_of([&] { _ReallocMem(&p, -1); }), reOutOfMemory);  // negative: ReallocMem
  EXPECT_EQ(calls.realloc, 1);
  EXPECT_EQ(p, kept) << "a failed resize leaves the variable alone";
  EXPECT_EQ(_ReallocMem(&p, 0), nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(calls.free, 1);
  // The freeing branch clears the variable before the free fails.
  p = kept;
  // The variable holds the freed address again, so rec_free gets -1 from SysFreeMem, which turns
  // into reInvalidPtr.
  EXPECT_EQ(runtime_error_of([&] { _ReallocMem(&p, 0); }), reInvalidPtr);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Recorded, ReallocMemoryPassesZeroOnAndNeverRaises) {
  void* p = ReallocMemory(nullptr, 24);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(calls.get, 1);
  // The block has 28 usable bytes (24 + 4 gives the 32-byte type), and 0 * 4 + 64 is not below 28,
  // so SysReallocMem leaves it in place.
  void* q = ReallocMemory(p, 0);
  EXPECT_EQ(calls.realloc, 1);
  EXPECT_EQ(q, p) << "size 0 keeps the block";
  EXPECT_EQ(ReallocMemory(q, -1), nullptr);
  EXPECT_EQ(FreeMemory(q), 0);
  EXPECT_EQ(FreeMemory(q), -1) << "a second free is answered, not raised";
}

TEST(FrontEnd, AllocMemZeroesAndRaisesForNegativeSizes) {
  EXPECT_EQ(runtime_error_of([] { AllocMem(-1); }), reOutOfMemory);
  auto* p = static_cast<uint8_t*>(AllocMem(1000));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  _FreeMem(p);
}

TEST(FrontEnd, GetMemoryOfZeroIsTheSmallestBlock) {
  void* p = GetMemory(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memtest::info_of(p).block_size, 16u);
  EXPECT_EQ(FreeMemory(p), 0);
}

TEST(FrontEnd, FreeingABlockTwiceRaisesInvalidPointerForEveryClass) {
  for (int32_t size : {20, 100000, 400000}) {
    SCOPED_TRACE(size);
    void* p = _GetMem(size);
    void* guard = _GetMem(size);  // keeps a medium block from merging downwards into freed space
    EXPECT_EQ(_FreeMem(p), 0);
    // The large block is left out: its region goes back to Windows when freed, so reading its
    // header again would touch released address space.
    if (size < 300000) {
      EXPECT_EQ(runtime_error_of([&] { _FreeMem(p); }), reInvalidPtr);
      EXPECT_EQ(SysFreeMem(p), -1);
      // SysReallocMem answers nil for a freed block, and _ReallocMem reports that nil as
      // reOutOfMemory, not reInvalidPtr.
      EXPECT_EQ(SysReallocMem(p, 10), nullptr);
      EXPECT_EQ(runtime_error_of([&] {
                  void* v = p;
                  _ReallocMem(&v, 10);
                }),
                reOutOfMemory);
    }
    _FreeMem(guard);
  }
  memtest::expect_consistent("after double frees");
}

TEST(FrontEnd, APoolOrANilPointerIsNoLiveBlock) {
  void* p = _GetMem(8);
  // The pool is a medium block too, but flagged as holding small blocks, so SysFreeMem and
  // SysReallocMem must refuse it while p still lives there.
  void* pool = reinterpret_cast<void*>(memtest::header_of(p));
  EXPECT_EQ(SysFreeMem(pool), -1);
  EXPECT_EQ(SysReallocMem(pool, 100), nullptr);
  EXPECT_EQ(SysFreeMem(nullptr), -1);
  EXPECT_EQ(SysReallocMem(nullptr, 8), nullptr);
  _FreeMem(p);
  memtest::expect_consistent("after bad pointers");
}

// ---- the table ------------------------------------------------------------------

TEST(Table, StartsBuiltInAndTheShortFormCountsAsSet) {
  using memtest::exported;
  auto sys_get = exported<void*(ZULN_CALL*)(int32_t)>("System::SysGetMem");
  auto sys_free = exported<int32_t(ZULN_CALL*)(void*)>("System::SysFreeMem");
  auto sys_realloc = exported<void*(ZULN_CALL*)(void*, int32_t)>("System::SysReallocMem");
  TMemoryManagerEx saved;
  GetMemoryManager(&saved);
  EXPECT_FALSE(IsMemoryManagerSet());
  EXPECT_EQ(saved.GetMem, sys_get);
  EXPECT_EQ(saved.FreeMem, sys_free);
  EXPECT_EQ(saved.ReallocMem, sys_realloc);
  EXPECT_EQ(saved.AllocMem, exported<void*(ZULN_CALL*)(int32_t)>("System::SysAllocMem"));
  EXPECT_EQ(saved.RegisterExpectedMemoryLeak,
            exported<bool(ZULN_CALL*)(void*)>("System::SysRegisterExpectedMemoryLeak"));
  EXPECT_EQ(saved.UnregisterExpectedMemoryLeak,
            exported<bool(ZULN_CALL*)(void*)>("System::SysUnregisterExpectedMemoryLeak"));

  // The same three built-in routines, but in the short form. The other three entries then take the
  // Default routines, so the table no longer equals the built-in one and counts as set.
  TMemoryManager builtin{sys_get, sys_free, sys_realloc};
  SetMemoryManager(&builtin);
  EXPECT_TRUE(IsMemoryManagerSet());
  TMemoryManagerEx now;
  GetMemoryManager(&now);
  EXPECT_EQ(now.GetMem, sys_get);
  EXPECT_EQ(now.AllocMem, exported<void*(ZULN_CALL*)(int32_t)>("System::DefaultAllocMem"));
  // One routine serves both leak entries and answers false, since this table keeps no list.
  auto no_list =
      exported<bool(ZULN_CALL*)(void*)>("System::DefaultRegisterAndUnregisterExpectedMemoryLeak");
  EXPECT_EQ(now.RegisterExpectedMemoryLeak, no_list);
  EXPECT_EQ(now.UnregisterExpectedMemoryLeak, no_list);
  int x;
  EXPECT_FALSE(RegisterExpectedMemoryLeak(&x));
  SetMemoryManager(&saved);
  EXPECT_FALSE(IsMemoryManagerSet()) << "the saved built-in table restored";

  // dirty_get fills blocks with 0xCC, so the zeros read below can come only from DefaultAllocMem
  // clearing them.
  TMemoryManager dirty{dirty_get, SysFreeMem, SysReallocMem};
  SetMemoryManager(&dirty);
  TMemoryManager short_form{};
  GetMemoryManager(&short_form);
  EXPECT_EQ(short_form.GetMem, dirty_get);
  auto* p = static_cast<uint8_t*>(AllocMem(300));  // through DefaultAllocMem
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
  _FreeMem(p);
  EXPECT_EQ(DefaultAllocMem(0), nullptr);
  EXPECT_EQ(runtime_error_of([] { DefaultAllocMem(-3); }), -1)
      << "nil, not an error, for size <= 0";

  // No fixture restores the table for this test, so it has to do so itself, or later tests would
  // run on dirty_get.
  SetMemoryManager(&saved);
  EXPECT_FALSE(IsMemoryManagerSet());
}

TEST(Table, ExpectedLeaksAreCountedRegistrations) {
  int x, y;
  // Each registration is one entry; each unregistration consumes one.
  EXPECT_TRUE(SysRegisterExpectedMemoryLeak(&x));
  // The front end goes through the built-in table to the same list, so x now has two entries.
  EXPECT_TRUE(RegisterExpectedMemoryLeak(&x));
  // y was not registered; the refusal must not use up an entry of x.
  EXPECT_FALSE(SysUnregisterExpectedMemoryLeak(&y));
  EXPECT_TRUE(SysUnregisterExpectedMemoryLeak(&x));
  EXPECT_TRUE(UnregisterExpectedMemoryLeak(&x));
  EXPECT_FALSE(UnregisterExpectedMemoryLeak(&x));
  EXPECT_FALSE(RegisterExpectedMemoryLeak(nullptr));
  EXPECT_FALSE(DefaultRegisterAndUnregisterExpectedMemoryLeak(&x));
}

// ---- size classes ------------------------------------------------------------------

const uint32_t kSmallSizes[] = {16,   24,   32,   40,   48,   56,   64,   72,   80,  88,   96,
                                104,  112,  120,  128,  136,  144,  152,  160,  176, 192,  208,
                                224,  240,  256,  272,  288,  304,  320,  352,  384, 416,  448,
                                480,  528,  576,  624,  672,  736,  800,  880,  960, 1056, 1152,
                                1264, 1376, 1504, 1648, 1808, 1984, 2176, 2384, 2608};

// Relies on kSmallSizes ascending: the first fit is the smallest. The 4 added bytes are the
// header. A request of 13 needs 17 and gets 24, or 32 when only multiples of 16 count; above 2604
// nothing fits and the answer is 0.
uint32_t smallest_type_for(uint32_t request, bool align16) {
  for (uint32_t s : kSmallSizes)
    if (s >= request + 4 && (!align16 || s % 16 == 0)) return s;
  return 0;
}

void expect_every_small_size(bool align16) {
  for (uint32_t size = 0; size <= 2604; ++size) {
    void* p = SysGetMem(static_cast<int32_t>(size));
    ASSERT_NE(p, nullptr);
    memtest::BlockInfo b = memtest::info_of(p);
    EXPECT_EQ(b.cls, Class::small) << size;
    EXPECT_EQ(b.block_size, smallest_type_for(size, align16)) << "request " << size;
    // Blocks lie one block size apart, starting 32 bytes into a pool, so a size divisible by 16
    // keeps 16-byte alignment; with 24-byte blocks, every second one is only 8-byte aligned.
    uintptr_t alignment = b.block_size % 16 == 0 ? 16 : 8;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << size;
    SysFreeMem(p);
  }
}

TEST(SizeClasses, EverySmallRequestGetsTheSmallestTypeThatHoldsIt) {
  expect_every_small_size(false);
}

TEST(SizeClasses, SixteenByteAlignmentSkipsTheOtherTypes) {
  ASSERT_EQ(GetMinimumBlockAlignment(), mba8Byte);
  SetMinimumBlockAlignment(mba16Byte);
  EXPECT_EQ(GetMinimumBlockAlignment(), mba16Byte);
  void* p = SysGetMem(13);
  EXPECT_EQ(memtest::info_of(p).block_size, 32u);
  expect_every_small_size(true);
  // The setting is global to the allocator, and the tests that expect 8-byte types depend on it
  // being put back.
  SetMinimumBlockAlignment(mba8Byte);
  void* q = SysGetMem(13);
  EXPECT_EQ(memtest::info_of(q).block_size, 24u);
  EXPECT_EQ(memtest::info_of(p).block_size, 32u) << "blocks already handed out stay as they are";
  SysFreeMem(p);
  SysFreeMem(q);
}

TEST(SizeClasses, MediumAndLargeBoundaries) {
  // Medium sizes are 256k + 48 and include the 4-byte header: 2861 + 4 = 2865 goes up to 3120.
  // Large regions are multiples of 65536 with 20 bytes of overhead: 327660 + 20 fills 327680
  // exactly, and one byte more takes 393216.
  struct Case {
    int32_t request;
    Class cls;
    uint32_t size;
  } cases[] = {
      {2605, Class::medium, 2864},     {2860, Class::medium, 2864},
      {2861, Class::medium, 3120},     {10000, Class::medium, 10032},
      {264748, Class::medium, 264752}, {264749, Class::large, 327680},
      {327660, Class::large, 327680},  {327661, Class::large, 393216},
  };
  for (const Case& c : cases) {
    void* p = SysGetMem(c.request);
    ASSERT_NE(p, nullptr) << c.request;
    memtest::BlockInfo b = memtest::info_of(p);
    EXPECT_EQ(b.cls, c.cls) << c.request;
    EXPECT_EQ(b.block_size, c.size) << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.request;
    if (c.cls == Class::large) {
      auto* h = static_cast<TLargeBlockHeader*>(p) - 1;
      EXPECT_EQ(h->UserAllocatedSize, static_cast<uint32_t>(c.request));
    }
    EXPECT_EQ(SysFreeMem(p), 0);
  }
  EXPECT_EQ(SysGetMem(-1), nullptr);
  EXPECT_EQ(SysGetMem(INT32_MIN), nullptr);
  EXPECT_EQ(SysAllocMem(-1), nullptr);
  memtest::expect_consistent("after the boundary sizes");
}

// ---- SysAllocMem -----------------------------------------------------------------------

TEST(SysAllocMem, ZeroesEightByteUnitsBelowTheLastWordAndThatWord) {
  for (int32_t size : {1, 4, 5, 8, 9, 12, 13, 20, 21, 100, 2604, 3000, 20000}) {
    SCOPED_TRACE(size);
    // A dirty block of the same size, freed, comes straight back.
    auto* dirty = static_cast<uint8_t*>(SysGetMem(size));
    uint32_t usable = memtest::info_of(dirty).block_size - 4;
    std::memset(dirty, 0xFF, usable);
    SysFreeMem(dirty);
    auto* p = static_cast<uint8_t*>(SysAllocMem(size));
    ASSERT_EQ(p, dirty);
    // `last` is the offset of the word holding the final byte, and units_end rounds it up to
    // 8-byte steps, at least one. Size 9: last 8, units_end 8, zero_end 12. Size 13: last 12,
    // units_end 16, zero_end 16. Size 1: last 0, units_end 8, zero_end 8.
    uint32_t last = static_cast<uint32_t>(size - 1) & ~3u;
    uint32_t units_end = last == 0 ? 8 : (last + 7) / 8 * 8;
    uint32_t zero_end = units_end > last + 4 ? units_end : last + 4;
    for (uint32_t i = 0; i < zero_end; ++i) ASSERT_EQ(p[i], 0) << i;
    // The next bytes are not touched (a freed medium block keeps its links
    // in its first 8 bytes only, inside the zeroed part).
    for (uint32_t i = zero_end; i < zero_end + 8 && i < usable; ++i) EXPECT_EQ(p[i], 0xFF) << i;
    SysFreeMem(p);
  }
}

TEST(SysAllocMem, LargeBlocksReadAsZeroWithoutClearing) {
  auto* p = static_cast<uint8_t*>(SysAllocMem(264749));
  ASSERT_NE(p, nullptr);
  // Samples every 97th byte; the last sample is at 264713, so the final byte gets its own check.
  for (uint32_t i = 0; i < 264749; i += 97) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(p[264748], 0);
  SysFreeMem(p);
}

// ---- resizing ------------------------------------------------------------------------

TEST(Resize, SmallBlocksKeepOrMoveByTheDownsizeAndUpsizeRules) {
  void* p = SysGetMem(100);
  ASSERT_EQ(memtest::info_of(p).block_size, 104u);
  memtest::fill(p, 100, 3);
  EXPECT_EQ(SysReallocMem(p, 9), p) << "9 * 4 + 64 is not below 100";
  // 8 * 4 + 64 = 96 is below the 100 usable bytes, so the block moves, to the 16-byte type for 8 +
  // 4.
  void* q = SysReallocMem(p, 8);
  ASSERT_NE(q, p);
  EXPECT_EQ(memtest::info_of(q).block_size, 16u);
  EXPECT_TRUE(memtest::holds(q, 12, 3)) << "12 bytes copied";
  // 13 is one more than q's 12 usable bytes, so q must grow. The 56 chosen plus 4 is 60, and the
  // next type is 64.
  void* r = SysReallocMem(q, 13);
  ASSERT_NE(r, q);
  EXPECT_EQ(memtest::info_of(r).block_size, 64u) << "max(13, 2 * 12 + 32) = 56";
  EXPECT_TRUE(memtest::holds(r, 12, 3));
  // 60 is exactly what the 64-byte type holds beside its header.
  EXPECT_EQ(SysReallocMem(r, 60), r);
  EXPECT_EQ(SysReallocMem(r, -1), nullptr);
  EXPECT_TRUE(memtest::holds(r, 12, 3)) << "a failed resize leaves the block";
  SysFreeMem(r);
}

TEST(Resize, MediumBlocksShrinkInPlaceOrMove) {
  void* guard = SysGetMem(10000);
  void* p = SysGetMem(10000);
  ASSERT_EQ(memtest::info_of(p).block_size, 10032u);
  memtest::fill(p, 10000, 9);
  // Size of the free block just above, or 0 when that block is in use.
  auto upper_free = [](void* block, uint32_t size) {
    uint32_t h = memtest::header_of(static_cast<char*>(block) + size);
    return (h & 1) ? (h & ~15u) : 0u;
  };
  // The limit is half the usable size: 10028 / 2 = 5014. At 5014 nothing changes; at 5013 the
  // block is cut to 5013 + 4 rounded up to 5168, and 10032 - 5168 = 4864 bytes come free.
  EXPECT_EQ(SysReallocMem(p, 5014), p);
  EXPECT_EQ(memtest::header_of(p) & ~15u, 10032u);
  // Taken before the cut, because the freed tail merges with a free block above it and the two
  // sizes add up.
  uint32_t above = upper_free(p, 10032);
  EXPECT_EQ(SysReallocMem(p, 5013), p);
  EXPECT_EQ(memtest::header_of(p) & ~15u, 5168u);
  uint32_t tail = memtest::header_of(static_cast<char*>(p) + 5168);
  EXPECT_EQ(tail & 3, 3u) << "the tail is a free medium block";
  EXPECT_EQ(tail & ~15u, 4864u + above);
  EXPECT_TRUE(memtest::holds(p, 5013, 9));
  // 1000 + 4 would round to less than the smallest medium block, so the cut stops at 2864; asking
  // again finds nothing left to cut.
  EXPECT_EQ(SysReallocMem(p, 1000), p);
  EXPECT_EQ(memtest::header_of(p) & ~15u, 2864u);
  EXPECT_EQ(SysReallocMem(p, 1000), p);
  EXPECT_TRUE(memtest::holds(p, 1000, 9));
  // 715 is a quarter of the 2860 usable bytes. Here the block moves to a small type: 715 + 4 = 719
  // gives 736.
  void* q = SysReallocMem(p, 715);
  ASSERT_NE(q, p);
  EXPECT_EQ(memtest::info_of(q).block_size, 736u);
  EXPECT_TRUE(memtest::holds(q, 715, 9));
  SysFreeMem(q);
  SysFreeMem(guard);
  memtest::expect_consistent("after medium shrinking");
}

TEST(Resize, MediumGrowsIntoAFreeUpperNeighbour) {
  // Two neighbours: low, and high just above it.
  std::vector<void*> blocks;
  char* low = nullptr;
  char* high = nullptr;
  for (int i = 0; i < 12 && low == nullptr; ++i) {
    auto* p = static_cast<char*>(SysGetMem(20000));
    // The new block may land on either side of an older one, so both distances are tried. 20000 +
    // 4 rounds up to 20016.
    for (void* b : blocks) {
      if (static_cast<char*>(b) - p == 20016) low = p, high = static_cast<char*>(b);
      if (p - static_cast<char*>(b) == 20016) low = static_cast<char*>(b), high = p;
    }
    blocks.push_back(p);
  }
  ASSERT_NE(low, nullptr) << "no two neighbouring blocks";
  // Read before high is freed, since high then merges with a free block beyond it.
  uint32_t beyond = memtest::header_of(high + 20016);
  uint32_t beyond_free = (beyond & 1) ? beyond & ~15u : 0;
  memtest::fill(low, 20000, 1);
  SysFreeMem(high);
  void* grown = SysReallocMem(low, 30000);
  EXPECT_EQ(grown, low) << "the free neighbour is enough";
  EXPECT_TRUE(memtest::holds(grown, 20000, 1));
  // Wanted max(30000, 20012 + 20012 / 4) = 30000: 30000 + 4 rounded up to 256k + 48,
  // and the rest of the neighbour is free above it.
  EXPECT_EQ(memtest::header_of(grown) & ~15u, 30256u);
  uint32_t rest = memtest::header_of(low + 30256);
  EXPECT_EQ(rest & 3, 3u);
  // The joined pair has 40032 bytes; 30256 go to the grown block and 9776 stay free, plus whatever
  // was free beyond.
  EXPECT_EQ(rest & ~15u, 2 * 20016 - 30256 + beyond_free);
  for (void* b : blocks)
    if (b != high) SysFreeMem(b);
  memtest::expect_consistent("after medium growth");
}

TEST(Resize, MediumMovesAllocateAQuarterMoreThanTheOldUsableSize) {
  void* p = SysGetMem(100000);
  void* guard =
      SysGetMem(100000);  // p's upper neighbour or somewhere else; keep p from growing in place
  memtest::fill(p, 100000, 5);
  // Block p above: make sure the neighbour above p is in use.
  uint32_t above = memtest::header_of(static_cast<char*>(p) + 100144);
  if (above & 1) GTEST_SKIP() << "p's upper neighbour is free";
  // 100200 is more than the 100140 usable bytes, and with the neighbour in use the block cannot
  // grow where it is.
  void* q = SysReallocMem(p, 100200);
  ASSERT_NE(q, p);
  // 1.25 * 100140 = 125175 -> 256k + 48 >= 125179.
  EXPECT_EQ(memtest::info_of(q).block_size, 125232u);
  EXPECT_TRUE(memtest::holds(q, 100000, 5));
  SysFreeMem(q);
  SysFreeMem(guard);
}

TEST(Resize, ContentsSurviveEveryClassTransition) {
  // Steps up and down through the small, medium and large classes, including direct jumps between
  // small and large such as 20 to 300000 and 300000 to 12.
  const int32_t chain[] = {10,     100,    2000, 5000, 100000, 264748, 264749, 300000,  2000000,
                           600000, 100000, 3000, 600,  20,     300000, 12,     5000000, 40};
  void* p = SysGetMem(chain[0]);
  memtest::fill(p, chain[0], 77);
  int32_t size = chain[0];
  for (size_t i = 1; i < sizeof chain / sizeof chain[0]; ++i) {
    int32_t next = chain[i];
    void* q = SysReallocMem(p, next);
    ASSERT_NE(q, nullptr) << next;
    int32_t kept = size < next ? size : next;
    ASSERT_TRUE(memtest::holds(q, kept, 77)) << size << " -> " << next;
    // Refilled over the new length so that the next step can check all of it, not just the bytes
    // that survived so far.
    memtest::fill(q, next, 77);
    if (memtest::info_of(q).cls == Class::large)
      EXPECT_EQ((static_cast<TLargeBlockHeader*>(q) - 1)->UserAllocatedSize,
                static_cast<uint32_t>(next));
    p = q;
    size = next;
  }
  SysFreeMem(p);
  memtest::expect_consistent("after the class transitions");
}

TEST(Resize, SmallGrowingIntoALargeBlockRecordsTheUserSize) {
  void* p = SysGetMem(2000);
  memtest::fill(p, 2000, 4);
  void* q = SysReallocMem(p, 400000);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(memtest::info_of(q).cls, Class::large);
  EXPECT_EQ((static_cast<TLargeBlockHeader*>(q) - 1)->UserAllocatedSize, 400000u);
  EXPECT_TRUE(memtest::holds(q, 2000, 4));
  SysFreeMem(q);
}

TEST(Resize, RequestsTheOSRefusesAnswerNilAndLeaveTheBlock) {
  void* p = SysGetMem(2000000);
  memtest::fill(p, 2000000, 2);
  // A single piece of almost 2 GiB, which the test expects Windows to refuse a 32-bit process.
  EXPECT_EQ(SysGetMem(0x7FFF0000), nullptr);
  EXPECT_EQ(SysReallocMem(p, 0x7FFF0000), nullptr);
  EXPECT_TRUE(memtest::holds(p, 2000000, 2));
  testsupport::RunError e = testsupport::run_error_in([] { _GetMem(0x7FFF0000); });
  EXPECT_EQ(e.kind, reOutOfMemory);
  // _GetMem itself calls Error: the address is inside the package.
  EXPECT_TRUE(testsupport::in_image_of(e.address, GetModuleHandleW(L"zuln.dll"))) << e.address;
  EXPECT_EQ(SysFreeMem(p), 0);
  memtest::expect_consistent("after refused requests");
}

TEST(Resize, LargeBlocksKeepTheirAddressDownToHalfTheirUsableSize) {
  void* p = SysGetMem(1000000);  // region 1048576, usable 1048556
  memtest::fill(p, 1000000, 8);
  // 524278 is exactly half of 1048556, so the block stays and only its recorded size changes; one
  // byte less moves it.
  EXPECT_EQ(SysReallocMem(p, 524278), p);
  EXPECT_EQ((static_cast<TLargeBlockHeader*>(p) - 1)->UserAllocatedSize, 524278u);
  void* q = SysReallocMem(p, 524277);
  ASSERT_NE(q, p);
  EXPECT_TRUE(memtest::holds(q, 524277, 8));
  void* r = SysReallocMem(q, 100000);
  ASSERT_NE(r, q);
  EXPECT_EQ(memtest::info_of(r).cls, Class::medium);
  EXPECT_TRUE(memtest::holds(r, 100000, 8));
  SysFreeMem(r);
  memtest::expect_consistent("after large shrinking");
}

TEST(Resize, LargeBlocksGrowInPlaceIntoFreeAddressSpaceAndReleaseEveryRegion) {
  // Top-down placement puts the second region just below the first; freeing
  // the first leaves free address space right after the second.
  void* upper = SysGetMem(1000000);
  void* lower = SysGetMem(1000000);
  auto* header = static_cast<TLargeBlockHeader*>(lower) - 1;
  // The first byte past lower's region, where growth in place has to find free address space.
  char* after = reinterpret_cast<char*>(header) + 1048576;
  ASSERT_EQ(static_cast<void*>(after),
            static_cast<void*>(static_cast<TLargeBlockHeader*>(upper) - 1))
      << "the OS did not place the regions next to each other";
  SysFreeMem(upper);
  MEMORY_BASIC_INFORMATION mbi;
  ASSERT_NE(VirtualQuery(after, &mbi, sizeof mbi), 0u);
  ASSERT_EQ(mbi.State, static_cast<DWORD>(MEM_FREE));
  memtest::fill(lower, 1000000, 6);
  // 1100000 exceeds the 1048556 usable bytes, so the free range behind the region is taken as a
  // second segment.
  void* grown = SysReallocMem(lower, 1100000);
  ASSERT_EQ(grown, lower);
  EXPECT_EQ(header->UserAllocatedSize, 1100000u);
  // 1.25 * 1048556 - 1048556 = 262139 rounds to 4 granules of 64 KiB.
  EXPECT_EQ(header->BlockSizeAndFlags,
            (1048576u + 262144u) | IsLargeBlockFlag | LargeBlockIsSegmented);
  memtest::fill(grown, 1100000, 6);  // every byte of the new segment is writable
  EXPECT_EQ(SysReallocMem(grown, -1), nullptr) << "a negative size is no growth";
  EXPECT_EQ(SysReallocMem(grown, INT32_MIN), nullptr);
  EXPECT_TRUE(memtest::holds(grown, 1100000, 6));
  EXPECT_EQ(SysFreeMem(grown), 0);
  // The grown block consists of two regions, and both must be released. VirtualQuery only looks
  // the addresses up, so passing stale pointers is allowed.
  ASSERT_NE(VirtualQuery(header, &mbi, sizeof mbi), 0u);
  EXPECT_EQ(mbi.State, static_cast<DWORD>(MEM_FREE));
  ASSERT_NE(VirtualQuery(after, &mbi, sizeof mbi), 0u);
  EXPECT_EQ(mbi.State, static_cast<DWORD>(MEM_FREE));
  memtest::expect_consistent("after large growth");
}

// ---- randomized traffic ------------------------------------------------------------------

struct Live {
  void* p;
  // The requested length, which is how far the pattern from seed reaches, not the block's real
  // size.
  uint32_t size;
  uint8_t seed;
};

// Of 100 picks, 70 are below 300 bytes and 20 below 2700, across the small limit of 2604; 9 are
// 2600 to 72599, mostly medium, and 1 is 264000 to 663999, across the medium limit of 264748.
uint32_t random_size(std::mt19937& rng) {
  uint32_t pick = rng() % 100;
  if (pick < 70) return rng() % 300;
  if (pick < 90) return rng() % 2700;
  if (pick < 99) return 2600 + rng() % 70000;
  return 264000 + rng() % 400000;
}

TEST(Randomized, MixedTrafficKeepsContentsAndStructures) {
  std::mt19937 rng(12345);
  std::vector<Live> live;
  for (int step = 0; step < 40000; ++step) {
    uint32_t op = rng() % 10;
    // Below 50 blocks it allocates, so the other branches never index an empty list. From 50 on, 4
    // of 10 operations allocate, 3 free and 3 resize.
    if (live.size() < 50 || op < 4) {
      uint32_t size = random_size(rng);
      uint8_t seed = static_cast<uint8_t>(rng());
      void* p = SysGetMem(static_cast<int32_t>(size));
      ASSERT_NE(p, nullptr);
      memtest::fill(p, size, seed);
      live.push_back({p, size, seed});
    } else if (op < 7) {
      size_t i = rng() % live.size();
      ASSERT_TRUE(memtest::holds(live[i].p, live[i].size, live[i].seed)) << step;
      ASSERT_EQ(SysFreeMem(live[i].p), 0);
      live[i] = live.back();
      live.pop_back();
    } else {
      size_t i = rng() % live.size();
      uint32_t size = random_size(rng);
      void* q = SysReallocMem(live[i].p, static_cast<int32_t>(size));
      ASSERT_NE(q, nullptr);
      uint32_t kept = live[i].size < size ? live[i].size : size;
      ASSERT_TRUE(memtest::holds(q, kept, live[i].seed)) << step;
      memtest::fill(q, size, live[i].seed);
      live[i].p = q;
      live[i].size = size;
    }
    // Caps the number of live blocks: past 3000, the last 1500 entries are freed.
    if (live.size() > 3000) {
      for (size_t k = 0; k < 1500; ++k) {
        ASSERT_EQ(SysFreeMem(live.back().p), 0);
        live.pop_back();
      }
    }
    if (step % 5000 == 0) {
      memtest::expect_consistent("during random traffic");
      // A failed check in the helper does not end this test, so stop before more traffic runs on
      // damaged structures.
      if (HasFailure()) return;
    }
  }
  memtest::expect_consistent("after random traffic");
  for (Live& l : live) ASSERT_EQ(SysFreeMem(l.p), 0);
  memtest::expect_consistent("after freeing everything");
}

}  // namespace

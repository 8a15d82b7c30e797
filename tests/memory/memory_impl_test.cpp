// The allocator's internals through the test channel: the pool sizes of
// every type, pools filling and going back to the medium allocator, medium
// coalescing, and the copy routines' exact lengths.

#include "memory_support.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace System;

namespace {

// Compares the live type table with literal values. Types 0 to 34 share one minimum pool size and
// are checked by index; from type 35 on, a row covers types first to last, so the final row checks
// 52, 53 and 54, which share block size 2608.
TEST(SmallPools, SizesOfEveryTypeAreTheTablesValues) {
  NEED_HOOKS();
  struct Row {
    uint32_t first, last, block, group, minimum, optimal;
  } rows[] = {
      {35, 35, 576, 1, 11056, 29488},  {36, 36, 624, 1, 11056, 30000},
      {37, 37, 672, 1, 11056, 32304},  {38, 38, 736, 1, 11056, 35376},
      {39, 39, 800, 1, 11056, 38448},  {40, 40, 880, 1, 11056, 42288},
      {41, 41, 960, 1, 11056, 46128},  {42, 42, 1056, 1, 11056, 50736},
      {43, 43, 1152, 1, 11056, 55344}, {44, 44, 1264, 2, 19248, 60720},
      {45, 45, 1376, 2, 19248, 64816}, {46, 46, 1504, 2, 19248, 64816},
      {47, 47, 1648, 2, 19248, 64304}, {48, 48, 1808, 2, 19248, 65328},
      {49, 49, 1984, 3, 27440, 63536}, {50, 50, 2176, 3, 27440, 65328},
      {51, 51, 2384, 3, 27440, 64560}, {52, 54, 2608, 4, 35632, 65328},
  };
  const TSmallBlockType* t = hooks->small_block_types;
  for (uint32_t i = 0; i <= 34; ++i) {
    SCOPED_TRACE(i);
    // For these types 29232 bytes hold as many blocks as 29488 would. Type 27 has 304-byte blocks:
    // (29232 - 32) / 304 and (29488 - 32) / 304 both give 96.
    bool smaller = i == 27 || i == 30 || i == 31 || i == 32 || i == 34;
    EXPECT_EQ(t[i].MinimumBlockPoolSize, 2864);
    EXPECT_EQ(t[i].AllowedGroupsForBlockPoolBitmap, 0xFF);
    EXPECT_EQ(t[i].OptimalBlockPoolSize, smaller ? 29232 : 29488);
  }
  for (const Row& r : rows)
    for (uint32_t i = r.first; i <= r.last; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(t[i].BlockSize, r.block);
      EXPECT_EQ(t[i].MinimumBlockPoolSize, r.minimum);
      EXPECT_EQ(t[i].OptimalBlockPoolSize, r.optimal);
      // The cast drops bits shifted past the byte: group 4 gives 0xFF0, compared as 0xF0, so the
      // low `group` bits are clear.
      EXPECT_EQ(t[i].AllowedGroupsForBlockPoolBitmap, static_cast<uint8_t>(0xFF << r.group));
    }
  // Types 0-7 keep their fixed copies; the rest copy in loops.
  const char* fixed[] = {"System::Move12", "System::Move20", "System::Move28", "System::Move36",
                         "System::Move44", "System::Move52", "System::Move60", "System::Move68"};
  // A fixed copy moves a whole block less its 4 header bytes: type 0 has 16-byte blocks and copies
  // 12, type 7 has 72 and copies 68.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(t[i].UpsizeMoveProcedure, memtest::exported<TMoveProc>(fixed[i])) << i;
  auto wide = memtest::exported<TMoveProc>("System::MoveX16LP");
  ASSERT_NE(wide, nullptr);
  for (int i = 8; i < NumSmallBlockTypes; ++i) EXPECT_EQ(t[i].UpsizeMoveProcedure, wide) << i;
  EXPECT_EQ((t[0].OptimalBlockPoolSize - 32) / 16, 1841);
  EXPECT_EQ((t[27].OptimalBlockPoolSize - 32) / 304, 96);
}

TEST(SmallPools, APoolFillsExactlyThenTheNextOpensAndAnEmptiedPoolGoesBack) {
  NEED_HOOKS();
  // Type 1648 (requests 1501 to 1644) is used by no other test.
  const int32_t request = 1600;
  void* first = SysGetMem(request);
  // An allocated small block's header word is the address of its pool, which is itself a medium
  // block with its own header.
  auto* pool = reinterpret_cast<TSmallBlockPoolHeader*>(memtest::header_of(first));
  ASSERT_EQ(pool->BlockType->BlockSize, 1648);
  ASSERT_EQ(pool->BlocksInUse, 1u) << "the first block opened a fresh pool";
  ASSERT_EQ(static_cast<void*>(reinterpret_cast<char*>(pool) + 32), first);
  uint32_t pool_size = memtest::header_of(pool) & ~15u;
  EXPECT_EQ(memtest::header_of(pool) & 15u, IsMediumBlockFlag | IsSmallBlockPoolInUseFlag);
  // Taken from the pool's own size, not from the table's optimum. At 64304 bytes, the optimum for
  // this type, it is (64304 - 32) / 1648 = 39.
  uint32_t capacity = (pool_size - 32) / 1648;
  std::vector<void*> blocks{first};
  for (uint32_t i = 1; i < capacity; ++i) {
    // The new pool has no freed blocks yet, so these requests are cut from the feed, 1648 bytes
    // above the one before.
    void* p = SysGetMem(request);
    ASSERT_EQ(memtest::header_of(p), reinterpret_cast<uint32_t>(pool)) << i;
    ASSERT_EQ(p, static_cast<char*>(first) + i * 1648) << "fed in address order";
    blocks.push_back(p);
  }
  EXPECT_EQ(pool->BlocksInUse, capacity);
  void* next = SysGetMem(request);
  EXPECT_NE(memtest::header_of(next), reinterpret_cast<uint32_t>(pool)) << "a second pool";
  memtest::expect_consistent("with two pools");

  // Freeing every block of the full pool returns it to the medium allocator.
  std::mt19937 rng(7);
  // Shuffling makes the last block freed, the one that empties the pool, an arbitrary one; the
  // fixed seed repeats the order on each run.
  std::shuffle(blocks.begin(), blocks.end(), rng);
  ASSERT_TRUE(memtest::is_live_pool(pool));
  for (void* p : blocks) EXPECT_EQ(SysFreeMem(p), 0);
  // The pool pointer is stale now. is_live_pool compares it with the blocks it walks over and
  // reads the header only when the walk has reached that address.
  EXPECT_FALSE(memtest::is_live_pool(pool));
  memtest::expect_consistent("after the pool went back");
  // Emptying the pool being fed stops its feed: the next block opens a new pool.
  auto* second = reinterpret_cast<TSmallBlockPoolHeader*>(memtest::header_of(next));
  EXPECT_EQ(SysFreeMem(next), 0);
  EXPECT_FALSE(memtest::is_live_pool(second));
  void* again = SysGetMem(request);
  auto* third = reinterpret_cast<TSmallBlockPoolHeader*>(memtest::header_of(again));
  EXPECT_EQ(third->BlocksInUse, 1u);
  EXPECT_EQ(static_cast<void*>(reinterpret_cast<char*>(third) + 32), again);
  SysFreeMem(again);
  memtest::expect_consistent("after the fed pool went back");
}

// Freed blocks of a type act as a stack. With a freed before c, the next two requests of 40 bytes
// get c, then a.
TEST(SmallPools, FreedBlocksAreReusedNewestFirst) {
  void* a = SysGetMem(40);
  void* b = SysGetMem(40);
  void* c = SysGetMem(40);
  SysFreeMem(a);
  SysFreeMem(c);
  EXPECT_EQ(memtest::header_of(c) & 1, 1u);
  EXPECT_EQ(SysGetMem(40), c);
  EXPECT_EQ(SysGetMem(40), a);
  SysFreeMem(a);
  SysFreeMem(b);
  SysFreeMem(c);
}

// Allocates blocks of `request` bytes until three of them are neighbours
// (out[0] lowest); the feed cuts downwards, a split free block upwards.
bool three_neighbours(std::vector<void*>& all, void* out[3], uint32_t block_size, int32_t request) {
  // Gives up after 16 blocks. Each block goes into `all`, whether it helps or not, so the caller
  // can free the strays.
  for (int i = 0; i < 16; ++i) {
    all.push_back(SysGetMem(request));
    std::vector<char*> sorted;
    for (void* p : all) sorted.push_back(static_cast<char*>(p));
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k + 2 < sorted.size(); ++k)
      if (sorted[k + 1] - sorted[k] == block_size && sorted[k + 2] - sorted[k + 1] == block_size) {
        out[0] = sorted[k];
        out[1] = sorted[k + 1];
        out[2] = sorted[k + 2];
        return true;
      }
  }
  return false;
}

TEST(MediumBlocks, NeighboursFreedInEveryOrderBecomeOneFreeBlock) {
  NEED_HOOKS();
  const int32_t request = 30000;
  // 30000 + 4 header bytes, rounded up to the next 256k + 48: 256 * 118 + 48 = 30256.
  const uint32_t size = 30256;
  // Sorted to begin with, which next_permutation needs to reach all six orders.
  int order[3] = {0, 1, 2};
  do {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    std::vector<void*> all;
    void* b[3];
    ASSERT_TRUE(three_neighbours(all, b, size, request));
    // Free neighbours below and above join the merged block too.
    char* start = static_cast<char*>(b[0]);
    // Read before the frees, because merging rewrites these words. A free block keeps a copy of
    // its size 8 bytes below the next block's data, just under that block's header.
    uint32_t below = 0;
    if (memtest::header_of(b[0]) & PreviousMediumBlockIsFreeFlag)
      below = *reinterpret_cast<uint32_t*>(start - 8);
    uint32_t above_header = memtest::header_of(static_cast<char*>(b[2]) + size);
    uint32_t above = (above_header & 1) ? above_header & ~15u : 0;
    for (int i : order) EXPECT_EQ(SysFreeMem(b[i]), 0);
    start -= below;
    // With no free neighbours this is 3 * 30256 = 90768, which belongs in bin (90768 - 2864) / 256
    // = 343; the index is capped at 1023.
    const uint32_t merged = below + 3 * size + above;
    uint32_t h = memtest::header_of(start);
    EXPECT_EQ(h & ~15u, merged);
    EXPECT_EQ(h & 15u, IsMediumBlockFlag | IsFreeBlockFlag);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(start + merged - 8), merged) << "size copy";
    // The block above carries the flag that says its lower neighbour is free and that the size
    // copy below it can be read.
    EXPECT_EQ(memtest::header_of(start + merged) & PreviousMediumBlockIsFreeFlag,
              PreviousMediumBlockIsFreeFlag);
    // Filed in the bin of the sum.
    uint32_t bin = std::min<uint32_t>((merged - 2864) / 256, 1023);
    bool found = false;
    // A bin is a circular list whose head is the bin record itself, so the walk ends on coming
    // back to it.
    for (TMediumFreeBlock* f = hooks->medium_bins[bin].NextFreeBlock; f != &hooks->medium_bins[bin];
         f = f->NextFreeBlock)
      found |= f == static_cast<void*>(start);
    EXPECT_TRUE(found);
    memtest::expect_consistent("after coalescing");
    for (void* p : all)
      if (p != b[0] && p != b[1] && p != b[2]) SysFreeMem(p);
  } while (std::next_permutation(order, order + 3));
  memtest::expect_consistent("after the coalescing runs");
}

TEST(MediumBlocks, BinsAndBitmapsStayConsistentUnderRandomTraffic) {
  std::mt19937 rng(99);
  std::vector<void*> live;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 2 == 0) {
      // Requests run from 2605 to 264604, between the small limit of 2604 and the medium limit of
      // 264748.
      void* p = SysGetMem(2605 + rng() % 262000);
      ASSERT_NE(p, nullptr);
      live.push_back(p);
    } else {
      size_t i = rng() % live.size();
      ASSERT_EQ(SysFreeMem(live[i]), 0);
      live[i] = live.back();
      live.pop_back();
    }
    if (live.size() > 200) {
      ASSERT_EQ(SysFreeMem(live.back()), 0);
      live.pop_back();
    }
    if (step % 2000 == 0) memtest::expect_consistent("during medium traffic");
  }
  memtest::expect_consistent("after medium traffic");
  for (void* p : live) SysFreeMem(p);
  memtest::expect_consistent("after freeing the medium blocks");
}

TEST(MediumBlocks, FirstBlockOfAPoolAndTheWalkReachEveryCutBlock) {
  NEED_HOOKS();
  void* p = SysGetMem(50000);
  bool seen = false;
  // The pool list is circular around the head record in medium_pools, while the block walk inside
  // a pool ends in null.
  for (TMediumBlockPoolHeader* pool = hooks->medium_pools->NextMediumBlockPoolHeader;
       pool != hooks->medium_pools; pool = pool->NextMediumBlockPoolHeader) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool) % 65536, 0u);
    for (void* b = GetFirstMediumBlockInPool(pool); b != nullptr; b = NextMediumBlock(b))
      seen |= b == p;
  }
  EXPECT_TRUE(seen);
  SysFreeMem(p);
}

// ---- copy routines ---------------------------------------------------------------

TEST(CopyRoutines, CopyExactlyTheirRoundedLengths) {
  // `count` is what the routine is told, `copied` what it moves. The fixed routines ignore count.
  // MoveX16LP rounds up to 16k + 12 (13 gives 28), MoveX8LP to 8k + 4 with at least 12 (13 gives
  // 20).
  struct Case {
    TMoveProc move;
    int32_t count;
    int32_t copied;
  } cases[] = {
      {Move12, 0, 12},        {Move20, 99, 20},        {Move28, 1, 28},     {Move36, 0, 36},
      {Move44, 0, 44},        {Move52, 0, 52},         {Move60, 0, 60},     {Move68, 0, 68},
      {MoveX16LP, 0, 12},     {MoveX16LP, 12, 12},     {MoveX16LP, 13, 28}, {MoveX16LP, 28, 28},
      {MoveX16LP, 29, 44},    {MoveX16LP, 1000, 1004}, {MoveX8LP, 0, 12},   {MoveX8LP, 1, 12},
      {MoveX8LP, 12, 12},     {MoveX8LP, 13, 20},      {MoveX8LP, 20, 20},  {MoveX8LP, 21, 28},
      {MoveX8LP, 1001, 1004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " copies " << c.copied);
    // 1100 bytes leave room for the longest copy, 1004, and the 16 guard bytes checked after it.
    alignas(16) uint8_t src[1100], dst[1100];
    memtest::fill(src, sizeof src, 5);
    std::memset(dst, 0xEE, sizeof dst);
    c.move(src, dst, c.count);
    EXPECT_TRUE(memtest::holds(dst, c.copied, 5));
    for (int i = c.copied; i < c.copied + 16; ++i) ASSERT_EQ(dst[i], 0xEE) << i;
  }
}

}  // namespace

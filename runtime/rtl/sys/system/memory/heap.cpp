// The built-in allocator: its state, its start-up and the size lookup.
//
// Glossary.
//   block        what a caller gets: data after a 32-bit header word.
//   small block  one of 55 fixed sizes (16 to 2608 bytes with the header),
//                carved from a pool.
//   pool         (small) a medium block holding a 32-byte pool header and
//                equal small blocks; (medium) a 1310704-byte OS region cut
//                into medium blocks. "Pool" alone means the small kind.
//   feed         handing out never-used space in address order: a small
//                type feeds its current pool upwards, the medium allocator
//                feeds its newest medium pool downwards.
//   bin          one of 1024 lists of free medium blocks of one 256-byte
//                size band; 32 groups of 32 bins with a two-level bitmap.
//   large block  one or more OS regions of its own (more than 264748 bytes).
//
// Records (include/zuln/memory.h): TSmallBlockType, TSmallBlockPoolHeader,
// TMediumBlockPoolHeader, TMediumFreeBlock, TLargeBlockHeader. The header
// word in front of each block tells its class (sysmem.cpp classifies).
//
// Allocation, fast path first:
//   1. small: one table lookup gives the type; take the head of its first
//      partially-free pool's chain, else the next fed block, else open a
//      pool (small.cpp);
//   2. medium: best fit by two bit scans over the bins, else cut from the
//      feed, else open a medium pool (medium.cpp);
//   3. large: a region from the OS, linked into the large list (large.cpp).
// Freeing returns a small block to its pool's chain (a pool that empties
// goes back to the medium allocator), merges a medium block with its free
// neighbours at once, and releases a large block's regions.
//
// Invariants (checked by the validation walk, validate.cpp):
//   pool:   BlocksInUse + blocks on its chain = blocks cut from it, where a
//           pool being fed has cut the blocks below the feed address and any
//           other pool all (PoolSize - 32) / BlockSize of them; a pool is on
//           its type's partially-free list exactly when its chain is not empty.
//   medium: the blocks of a pool tile it from its header to its end marker;
//           no two free blocks are neighbours; a free block carries its size
//           in its last word and its upper neighbour PreviousMediumBlockIsFree;
//           a free block of 2864 bytes or more is in the bin of its size and
//           bit b of word g is set exactly when bin 32g + b is not empty, bit
//           g of the group bitmap exactly when word g is not zero.
//   large:  every live large block is on the circular list once.
//
// Locks: see locks.h for the protocol and the order. The allocator never
// raises and never calls managed code: failures are nil or -1 answers, and
// only the front end (frontend.cpp) turns them into run-time errors.
//
// Beside the allocator: the expected-leak list and the leak report
// (leaks.cpp), statistics, the memory map and the shutdown that releases
// everything (state.cpp), and sharing one manager between modules
// (share.cpp).

#include "internal.h"

namespace System {

constinit int32_t AllocMemCount = 0;
constinit int32_t AllocMemSize = 0;
constinit uint16_t HeapAllocFlags = 2;
constinit bool ReportMemoryLeaksOnShutdown = false;
constinit bool NeverSleepOnMMThreadContention = false;
constinit TMinimumBlockAlignment MinimumBlockAlignment = mba8Byte;

#define ZULN_BLOCK_TYPE(size) \
  { false, 0, size, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr }
#define ZULN_BLOCK_TYPE_MOVE(size, move) \
  { false, 0, size, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, move }

constinit TSmallBlockType SmallBlockTypes[NumSmallBlockTypes] = {
    ZULN_BLOCK_TYPE_MOVE(16, Move12),
    ZULN_BLOCK_TYPE_MOVE(24, Move20),
    ZULN_BLOCK_TYPE_MOVE(32, Move28),
    ZULN_BLOCK_TYPE_MOVE(40, Move36),
    ZULN_BLOCK_TYPE_MOVE(48, Move44),
    ZULN_BLOCK_TYPE_MOVE(56, Move52),
    ZULN_BLOCK_TYPE_MOVE(64, Move60),
    ZULN_BLOCK_TYPE_MOVE(72, Move68),
    ZULN_BLOCK_TYPE(80),
    ZULN_BLOCK_TYPE(88),
    ZULN_BLOCK_TYPE(96),
    ZULN_BLOCK_TYPE(104),
    ZULN_BLOCK_TYPE(112),
    ZULN_BLOCK_TYPE(120),
    ZULN_BLOCK_TYPE(128),
    ZULN_BLOCK_TYPE(136),
    ZULN_BLOCK_TYPE(144),
    ZULN_BLOCK_TYPE(152),
    ZULN_BLOCK_TYPE(160),
    ZULN_BLOCK_TYPE(176),
    ZULN_BLOCK_TYPE(192),
    ZULN_BLOCK_TYPE(208),
    ZULN_BLOCK_TYPE(224),
    ZULN_BLOCK_TYPE(240),
    ZULN_BLOCK_TYPE(256),
    ZULN_BLOCK_TYPE(272),
    ZULN_BLOCK_TYPE(288),
    ZULN_BLOCK_TYPE(304),
    ZULN_BLOCK_TYPE(320),
    ZULN_BLOCK_TYPE(352),
    ZULN_BLOCK_TYPE(384),
    ZULN_BLOCK_TYPE(416),
    ZULN_BLOCK_TYPE(448),
    ZULN_BLOCK_TYPE(480),
    ZULN_BLOCK_TYPE(528),
    ZULN_BLOCK_TYPE(576),
    ZULN_BLOCK_TYPE(624),
    ZULN_BLOCK_TYPE(672),
    ZULN_BLOCK_TYPE(736),
    ZULN_BLOCK_TYPE(800),
    ZULN_BLOCK_TYPE(880),
    ZULN_BLOCK_TYPE(960),
    ZULN_BLOCK_TYPE(1056),
    ZULN_BLOCK_TYPE(1152),
    ZULN_BLOCK_TYPE(1264),
    ZULN_BLOCK_TYPE(1376),
    ZULN_BLOCK_TYPE(1504),
    ZULN_BLOCK_TYPE(1648),
    ZULN_BLOCK_TYPE(1808),
    ZULN_BLOCK_TYPE(1984),
    ZULN_BLOCK_TYPE(2176),
    ZULN_BLOCK_TYPE(2384),
    ZULN_BLOCK_TYPE(2608),
    ZULN_BLOCK_TYPE(2608),
    ZULN_BLOCK_TYPE(2608),
};
#undef ZULN_BLOCK_TYPE
#undef ZULN_BLOCK_TYPE_MOVE

constinit uint8_t AllocSize2SmallBlockTypeIndX4[326] = {};

constinit bool MediumBlocksLocked = false;
constinit TMediumBlockPoolHeader MediumBlockPoolsCircularList = {};
constinit TMediumFreeBlock MediumBlockBins[MediumBlockBinCount] = {};
constinit uint32_t MediumBlockBinBitmaps[MediumBlockBinGroupCount] = {};
constinit uint32_t MediumBlockBinGroupBitmap = 0;
constinit void* LastSequentiallyFedMediumBlock = nullptr;
constinit uint32_t MediumSequentialFeedBytesLeft = 0;

constinit bool LargeBlocksLocked = false;
constinit TLargeBlockHeader LargeBlocksCircularList = {};

namespace {

// The pool sizes of one block type; all arithmetic unsigned.
void compute_pool_sizes(TSmallBlockType& t) {
  const uint32_t b = t.BlockSize;
  uint32_t minimum = ((b * MinimumSmallBlocksPerPool + 239) & ~255u) + MediumBlockSizeOffset;
  if (minimum < MinimumMediumBlockSize) minimum = MinimumMediumBlockSize;
  uint32_t group = (minimum + 1232) / 8192;  // the bin group nearest to the minimum
  if (group > 7) group = 7;
  t.AllowedGroupsForBlockPoolBitmap = static_cast<uint8_t>(255u << group);
  t.MinimumBlockPoolSize = static_cast<uint16_t>(MinimumMediumBlockSize + group * 8192);
  uint32_t optimal = ((b * TargetSmallBlocksPerPool + 239) & ~255u) + MediumBlockSizeOffset;
  if (optimal < OptimalSmallBlockPoolSizeLowerLimit) optimal = OptimalSmallBlockPoolSizeLowerLimit;
  if (optimal > OptimalSmallBlockPoolSizeUpperLimit) optimal = OptimalSmallBlockPoolSizeUpperLimit;
  const uint32_t blocks = (optimal - SmallBlockPoolHeaderSize) / b;
  t.OptimalBlockPoolSize =
      static_cast<uint16_t>(((blocks * b + 239) & ~255u) + MediumBlockSizeOffset);
}

}  // namespace

void ZULN_CALL BuildBlockTypeLookupTable() {
  uint32_t next = 0;
  for (int32_t i = 0; i < NumSmallBlockTypes; ++i) {
    const uint32_t size = SmallBlockTypes[i].BlockSize;
    if (MinimumBlockAlignment == mba16Byte && (size & 15) != 0) continue;
    for (; next < size / 8; ++next)
      AllocSize2SmallBlockTypeIndX4[next] = static_cast<uint8_t>(i * 4);
  }
}

void ZULN_CALL InitializeMemoryManager() {
  for (TSmallBlockType& t : SmallBlockTypes) {
    if (t.UpsizeMoveProcedure == nullptr) t.UpsizeMoveProcedure = MoveX16LP;
    auto* self = reinterpret_cast<TSmallBlockPoolHeader*>(&t);
    t.NextPartiallyFreePool = self;
    t.PreviousPartiallyFreePool = self;
    t.NextSequentialFeedBlockAddress = reinterpret_cast<void*>(1);
    t.MaxSequentialFeedBlockAddress = nullptr;
    compute_pool_sizes(t);
  }
  BuildBlockTypeLookupTable();
  MediumBlockPoolsCircularList.PreviousMediumBlockPoolHeader = &MediumBlockPoolsCircularList;
  MediumBlockPoolsCircularList.NextMediumBlockPoolHeader = &MediumBlockPoolsCircularList;
  for (TMediumFreeBlock& bin : MediumBlockBins) {
    bin.PreviousFreeBlock = &bin;
    bin.NextFreeBlock = &bin;
  }
  LargeBlocksCircularList.PreviousLargeBlockHeader = &LargeBlocksCircularList;
  LargeBlocksCircularList.NextLargeBlockHeader = &LargeBlocksCircularList;
}

TMinimumBlockAlignment ZULN_CALL GetMinimumBlockAlignment() { return MinimumBlockAlignment; }

void ZULN_CALL SetMinimumBlockAlignment(TMinimumBlockAlignment AMinimumBlockAlignment) {
  if (AMinimumBlockAlignment == MinimumBlockAlignment) return;
  MinimumBlockAlignment = AMinimumBlockAlignment;
  BuildBlockTypeLookupTable();
}

}  // namespace System

// What the memory-manager files share among themselves and with the rest of
// the System unit. The design is described in heap.cpp.
#pragma once

#include <zuln/lifecycle.h>
#include <zuln/memory.h>
#include <zuln/primitives.h>
#include <zuln/threads.h>

#include "locks.h"

namespace System {

// ---- heap.cpp: the allocator's state (guards as noted) -----------------------

// The installed table and the built-in one. MemoryManager is read without a
// lock on every call and written only by SetMemoryManager.
extern TMemoryManagerEx MemoryManager;
extern const TMemoryManagerEx ThisMemoryManager;
extern TMinimumBlockAlignment MinimumBlockAlignment;

// Each type's record, pools, pool headers and free chains: under that type's
// BlockTypeLocked.
extern TSmallBlockType SmallBlockTypes[NumSmallBlockTypes];
// Written by BuildBlockTypeLookupTable (start-up, SetMinimumBlockAlignment),
// read without a lock.
extern uint8_t AllocSize2SmallBlockTypeIndX4[326];

// Everything medium: under MediumBlocksLocked.
extern bool MediumBlocksLocked;
extern TMediumBlockPoolHeader MediumBlockPoolsCircularList;
extern TMediumFreeBlock MediumBlockBins[MediumBlockBinCount];
extern uint32_t MediumBlockBinBitmaps[MediumBlockBinGroupCount];
extern uint32_t MediumBlockBinGroupBitmap;
extern void* LastSequentiallyFedMediumBlock;
extern uint32_t MediumSequentialFeedBytesLeft;

// The large block list: under LargeBlocksLocked.
extern bool LargeBlocksLocked;
extern TLargeBlockHeader LargeBlocksCircularList;

// ---- leaks.cpp: the expected-leak list, under ExpectedMemoryLeaksListLocked;
// nil until the first registration.
extern PExpectedMemoryLeaks ExpectedMemoryLeaks;
extern bool ExpectedMemoryLeaksListLocked;
// Tallies one small-block pool's unexpected blocks (the scan's step 1).
void ZULN_CALL CheckSmallBlockPoolForLeaks(TSmallBlockPoolHeader* APSmallBlockPool);

// ---- share.cpp: the published mapping object; written only during start-up
// and shutdown, without a lock.
extern char MappingObjectName[26];
extern const char HexTable[17];
extern void* MappingObjectHandle;  // an OS handle; 0 when nothing is published

}  // namespace System

namespace System::detail {

// ---- Size classes --------------------------------------------------------------
constexpr uint32_t kMaxSmallRequest = MaximumSmallBlockSize - BlockHeaderSize;    // 2604
constexpr uint32_t kMaxMediumRequest = MaximumMediumBlockSize - BlockHeaderSize;  // 264748
// Blocks of a medium pool tile this many bytes between its header and its end
// marker.
constexpr uint32_t kMediumPoolUsableSize = MediumBlockPoolSize - MediumBlockPoolHeaderSize;

inline uint32_t& header_of(void* block) { return static_cast<uint32_t*>(block)[-1]; }
inline uint32_t medium_size_of(void* block) {
  return header_of(block) & DropMediumAndLargeFlagsMask;
}
inline void* offset(void* p, intptr_t bytes) { return static_cast<char*>(p) + bytes; }
// The medium block size for a request: the smallest 256k + 48 >= Size + 4.
constexpr uint32_t medium_block_size_for(uint32_t size) {
  return ((size + 211) & ~(MediumBlockGranularity - 1)) + MediumBlockSizeOffset;
}
// Reads the word just below a free medium block's upper neighbour.
inline uint32_t& size_copy_at_end(void* block, uint32_t size) {
  return *static_cast<uint32_t*>(offset(block, size - 8));
}

// bytes.h is the single place where copies and fills of the allocator are
// made; see there.

// ---- small.cpp -----------------------------------------------------------------------
void* ZULN_CALL small_get_mem(uint32_t size);
int32_t ZULN_CALL small_free_mem(void* p, TSmallBlockPoolHeader* pool);
void* ZULN_CALL small_realloc_mem(void* p, TSmallBlockPoolHeader* pool, uint32_t new_size);

// ---- medium.cpp ----------------------------------------------------------------------
void* ZULN_CALL medium_get_mem(uint32_t size);
int32_t ZULN_CALL medium_free_mem(void* p);
void* ZULN_CALL medium_realloc_mem(void* p, uint32_t new_size);
// With the medium lock held: a block of exactly `size` bytes (a multiple of 16,
// at least 2864) for a small-block pool whose minimum is `minimum_size`,
// from the admitted bins, the feed, or a new pool; nil if the OS refuses.
void* medium_get_pool_block_locked(uint32_t allowed_groups, uint32_t minimum_size,
                                   uint32_t optimal_size, uint32_t* got_size);
// Files a free block of `size` bytes at `block` (header, size copy, bin).
void medium_make_free_block_locked(void* block, uint32_t size);

// ---- sysmem.cpp ----------------------------------------------------------------------
// The step of every resize whose block cannot stay where it is: a block of
// alloc_size bytes in whatever class that size falls in (a large one records
// user_size as its user size), `count` bytes of p copied into it by `copy`,
// then p freed. nil, with p untouched, when there is no memory.
void* move_to_new_block(void* p, uint32_t alloc_size, uint32_t user_size, TMoveProc copy,
                        int32_t count);

// ---- share.cpp -------------------------------------------------------------------------
// Closes the mapping object this module published; answers whether there
// was one.
bool close_published_mapping();

}  // namespace System::detail

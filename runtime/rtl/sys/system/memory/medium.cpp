// Medium blocks: pools from the OS, the downward feed, 1024 bins with their
// two-level bitmap, splitting and immediate coalescing, and resizing in
// place. See heap.cpp.
//
// Pool layout (MediumBlockPoolSize bytes, 64 KiB aligned):
//
//   | pool header 16 | block | block | ... | block | end marker 4 |
//                    ^ pool + 16                     ^ pool + 1310700
//
// The feed pool is cut from the top down: the uncut space lies between the
// header and LastSequentiallyFedMediumBlock and is no block until filed
// (BinMediumSequentialFeedRemainder). Free blocks of less than 2864 bytes
// (split leftovers) are in no bin; they come back by merging.
//
// Locks: medium_get_mem, medium_free_mem and the resizing take the medium
// lock themselves (when IsMultiThread); the routines named _locked and the
// bin, feed and pool routines of the System unit run under it, taken by
// their callers.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

using detail::header_of;
using detail::kMediumPoolUsableSize;
using detail::offset;
using detail::size_copy_at_end;

namespace {
// A free block of `size` bytes is about to be filed right below `next` (a
// block, free or in use, or the pool's end marker): a free `next` is taken
// out of its bin and absorbed, any other is marked as following a free
// block. Answers the size of the block to file. Under the medium lock.
uint32_t absorb_free_next_locked(void* next, uint32_t size) {
  const uint32_t next_header = header_of(next);
  if (next_header & IsFreeBlockFlag) {
    const uint32_t next_size = next_header & DropMediumAndLargeFlagsMask;
    if (next_size >= MinimumMediumBlockSize)
      RemoveMediumFreeBlock(static_cast<TMediumFreeBlock*>(next));
    return size + next_size;
  }
  header_of(next) = next_header | PreviousMediumBlockIsFreeFlag;
  return size;
}
}  // namespace

void ZULN_CALL LockMediumBlocks() {
  if (IsMultiThread) detail::lock(&MediumBlocksLocked, false);
}

void ZULN_CALL InsertMediumBlockIntoBin(TMediumFreeBlock* APMediumFreeBlock,
                                        uint32_t AMediumBlockSize) {
  uint32_t bin = (AMediumBlockSize - MinimumMediumBlockSize) / MediumBlockGranularity;
  if (bin > MediumBlockBinCount - 1) bin = MediumBlockBinCount - 1;
  TMediumFreeBlock* sentinel = &MediumBlockBins[bin];
  TMediumFreeBlock* first = sentinel->NextFreeBlock;
  APMediumFreeBlock->PreviousFreeBlock = sentinel;
  APMediumFreeBlock->NextFreeBlock = first;
  first->PreviousFreeBlock = APMediumFreeBlock;
  sentinel->NextFreeBlock = APMediumFreeBlock;
  if (first == sentinel) {
    const uint32_t group = bin / MediumBlockBinsPerGroup;
    MediumBlockBinBitmaps[group] |= 1u << (bin % MediumBlockBinsPerGroup);
    MediumBlockBinGroupBitmap |= 1u << group;
  }
}

void ZULN_CALL RemoveMediumFreeBlock(TMediumFreeBlock* APMediumFreeBlock) {
  TMediumFreeBlock* prev = APMediumFreeBlock->PreviousFreeBlock;
  TMediumFreeBlock* next = APMediumFreeBlock->NextFreeBlock;
  prev->NextFreeBlock = next;
  next->PreviousFreeBlock = prev;
  // Only the bin's sentinel left: the bin is empty.
  if (prev == next) {
    const uint32_t bin = static_cast<uint32_t>(prev - MediumBlockBins);
    const uint32_t group = bin / MediumBlockBinsPerGroup;
    MediumBlockBinBitmaps[group] &= ~(1u << (bin % MediumBlockBinsPerGroup));
    if (MediumBlockBinBitmaps[group] == 0) MediumBlockBinGroupBitmap &= ~(1u << group);
  }
}

void ZULN_CALL BinMediumSequentialFeedRemainder() {
  const uint32_t left = MediumSequentialFeedBytesLeft;
  if (left == 0) return;
  void* last = LastSequentiallyFedMediumBlock;
  void* block = offset(last, -static_cast<intptr_t>(left));
  detail::medium_make_free_block_locked(block, absorb_free_next_locked(last, left));
}

void* ZULN_CALL AllocNewSequentialFeedMediumPool(uint32_t AFirstBlockSize) {
  BinMediumSequentialFeedRemainder();
  void* region = VirtualAlloc(nullptr, MediumBlockPoolSize, win::MEM_COMMIT, win::PAGE_READWRITE);
  if (region == nullptr) {
    MediumSequentialFeedBytesLeft = 0;
    return nullptr;
  }
  auto* pool = static_cast<TMediumBlockPoolHeader*>(region);
  TMediumBlockPoolHeader* first = MediumBlockPoolsCircularList.NextMediumBlockPoolHeader;
  pool->PreviousMediumBlockPoolHeader = &MediumBlockPoolsCircularList;
  pool->NextMediumBlockPoolHeader = first;
  first->PreviousMediumBlockPoolHeader = pool;
  MediumBlockPoolsCircularList.NextMediumBlockPoolHeader = pool;
  void* end = offset(pool, MediumBlockPoolSize);
  header_of(end) = IsMediumBlockFlag;
  MediumSequentialFeedBytesLeft = kMediumPoolUsableSize - AFirstBlockSize;
  void* block = offset(end, -static_cast<intptr_t>(AFirstBlockSize));
  header_of(block) = AFirstBlockSize | IsMediumBlockFlag;
  LastSequentiallyFedMediumBlock = block;
  return block;
}

void* ZULN_CALL NextMediumBlock(void* APMediumBlock) {
  void* next = offset(APMediumBlock, detail::medium_size_of(APMediumBlock));
  return detail::medium_size_of(next) == 0 ? nullptr : next;
}

void* ZULN_CALL GetFirstMediumBlockInPool(TMediumBlockPoolHeader* APMediumBlockPoolHeader) {
  void* start = APMediumBlockPoolHeader;
  void* end = offset(start, MediumBlockPoolSize);
  void* last = LastSequentiallyFedMediumBlock;
  if (MediumSequentialFeedBytesLeft != 0 && last >= start && last <= end)
    return last == end ? nullptr : last;
  return offset(start, MediumBlockPoolHeaderSize);
}

}  // namespace System

namespace System::detail {

void medium_make_free_block_locked(void* block, uint32_t size) {
  header_of(block) = size | IsMediumBlockFlag | IsFreeBlockFlag;
  size_copy_at_end(block, size) = size;
  if (size >= MinimumMediumBlockSize)
    InsertMediumBlockIntoBin(static_cast<TMediumFreeBlock*>(block), size);
}

namespace {

// Unlinks the first free block of the first non-empty bin at or above `bin`
// within the groups of `group_mask` (bit g admits group g) that fits; nil
// when there is none.
inline TMediumFreeBlock* take_from_bins(uint32_t bin, uint32_t group_mask) {
  uint32_t group = bin / MediumBlockBinsPerGroup;
  uint32_t bits = MediumBlockBinBitmaps[group] & (~0u << (bin % MediumBlockBinsPerGroup));
  if (bits == 0 || !(group_mask & (1u << group))) {
    const uint32_t groups = MediumBlockBinGroupBitmap & group_mask & (~1u << group);
    if (groups == 0) return nullptr;
    group = __builtin_ctz(groups);
    bits = MediumBlockBinBitmaps[group];
  }
  TMediumFreeBlock* block =
      MediumBlockBins[group * MediumBlockBinsPerGroup + __builtin_ctz(bits)].NextFreeBlock;
  RemoveMediumFreeBlock(block);
  return block;
}

// Cuts `size` bytes from the feed (enough is left).
inline void* cut_from_feed(uint32_t size) {
  void* block = offset(LastSequentiallyFedMediumBlock, -static_cast<intptr_t>(size));
  LastSequentiallyFedMediumBlock = block;
  MediumSequentialFeedBytesLeft -= size;
  return block;
}

inline void clear_previous_free_flag_after(void* block, uint32_t size) {
  header_of(offset(block, size)) &= ~PreviousMediumBlockIsFreeFlag;
}

}  // namespace

void* ZULN_CALL medium_get_mem(uint32_t size) {
  const uint32_t block_size = medium_block_size_for(size);
  const bool mt = IsMultiThread;
  if (mt) lock(&MediumBlocksLocked, true);
  void* block = take_from_bins((block_size - MinimumMediumBlockSize) / MediumBlockGranularity, ~0u);
  if (block != nullptr) {
    const uint32_t found = medium_size_of(block);
    if (found == block_size)
      clear_previous_free_flag_after(block, found);
    else
      medium_make_free_block_locked(offset(block, block_size), found - block_size);
    header_of(block) = block_size | IsMediumBlockFlag;
  } else if (MediumSequentialFeedBytesLeft >= block_size) {
    block = cut_from_feed(block_size);
    header_of(block) = block_size | IsMediumBlockFlag;
  } else {
    block = AllocNewSequentialFeedMediumPool(block_size);
  }
  if (mt) unlock(&MediumBlocksLocked);
  return block;
}

void* medium_get_pool_block_locked(uint32_t allowed_groups, uint32_t minimum_size,
                                   uint32_t optimal_size, uint32_t* got_size) {
  void* block = take_from_bins(0, allowed_groups);
  if (block != nullptr) {
    uint32_t size = medium_size_of(block);
    if (size >= MaximumSmallBlockPoolSize) {
      medium_make_free_block_locked(offset(block, optimal_size), size - optimal_size);
      size = optimal_size;
    } else {
      clear_previous_free_flag_after(block, size);
    }
    *got_size = size;
    return block;
  }
  const uint32_t left = MediumSequentialFeedBytesLeft;
  if (left >= minimum_size) {
    const uint32_t size = left >= optimal_size + MinimumMediumBlockSize ? optimal_size : left;
    *got_size = size;
    return cut_from_feed(size);
  }
  *got_size = optimal_size;
  return AllocNewSequentialFeedMediumPool(optimal_size);
}

int32_t ZULN_CALL medium_free_mem(void* p) {
  const bool mt = IsMultiThread;
  if (mt) lock(&MediumBlocksLocked, true);
  const uint32_t own_size = medium_size_of(p);
  uint32_t size = absorb_free_next_locked(offset(p, own_size), own_size);
  if (header_of(p) & PreviousMediumBlockIsFreeFlag) {
    const uint32_t prev_size = *static_cast<uint32_t*>(offset(p, -8));
    p = offset(p, -static_cast<intptr_t>(prev_size));
    size += prev_size;
    if (prev_size >= MinimumMediumBlockSize)
      RemoveMediumFreeBlock(static_cast<TMediumFreeBlock*>(p));
  }
  if (size == kMediumPoolUsableSize) {
    // The whole pool is free: keep one empty pool as the feed, release others.
    // The block's header is marked free so that a second free of it is
    // answered -1 while the pool lies uncut.
    header_of(p) = size | IsMediumBlockFlag | IsFreeBlockFlag;
    auto* pool = static_cast<TMediumBlockPoolHeader*>(
        offset(p, -static_cast<intptr_t>(MediumBlockPoolHeaderSize)));
    if (MediumSequentialFeedBytesLeft == kMediumPoolUsableSize) {
      pool->PreviousMediumBlockPoolHeader->NextMediumBlockPoolHeader =
          pool->NextMediumBlockPoolHeader;
      pool->NextMediumBlockPoolHeader->PreviousMediumBlockPoolHeader =
          pool->PreviousMediumBlockPoolHeader;
      if (mt) unlock(&MediumBlocksLocked);
      return VirtualFree(pool, 0, win::MEM_RELEASE) ? 0 : -1;
    }
    BinMediumSequentialFeedRemainder();
    void* end = offset(pool, MediumBlockPoolSize);
    MediumSequentialFeedBytesLeft = kMediumPoolUsableSize;
    LastSequentiallyFedMediumBlock = end;
    header_of(end) = IsMediumBlockFlag;
    if (mt) unlock(&MediumBlocksLocked);
    return 0;
  }
  medium_make_free_block_locked(p, size);
  if (mt) unlock(&MediumBlocksLocked);
  return 0;
}

namespace {

// Shrinks block p (size `size`, in use) to `new_block_size` bytes, freeing
// the tail and merging it with a free upper neighbour.
void shrink_in_place(void* p, uint32_t size, uint32_t new_block_size, bool mt) {
  if (mt) lock(&MediumBlocksLocked, true);
  header_of(p) = new_block_size | (header_of(p) & ExtractMediumAndLargeFlagsMask);
  void* tail = offset(p, new_block_size);
  medium_make_free_block_locked(tail,
                                absorb_free_next_locked(offset(p, size), size - new_block_size));
  if (mt) unlock(&MediumBlocksLocked);
}

// Grows p in place into its free upper neighbour when that is enough;
// false (nothing changed) otherwise.
bool grow_in_place(void* p, uint32_t size, uint32_t new_size, bool mt) {
  const uint32_t usable = size - BlockHeaderSize;
  void* next = offset(p, size);
  // A cheap look without the lock, repeated under it.
  uint32_t next_header = header_of(next);
  if (!(next_header & IsFreeBlockFlag) ||
      usable + (next_header & DropMediumAndLargeFlagsMask) < new_size)
    return false;
  if (mt) lock(&MediumBlocksLocked, true);
  next_header = header_of(next);
  const uint32_t next_size = next_header & DropMediumAndLargeFlagsMask;
  if (!(next_header & IsFreeBlockFlag) || usable + next_size < new_size) {
    if (mt) unlock(&MediumBlocksLocked);
    return false;
  }
  if (next_size >= MinimumMediumBlockSize)
    RemoveMediumFreeBlock(static_cast<TMediumFreeBlock*>(next));
  uint32_t wanted = usable + usable / 4;
  if (new_size > wanted) wanted = new_size;
  const uint32_t new_block_size = medium_block_size_for(wanted);
  const uint32_t flags = header_of(p) & ExtractMediumAndLargeFlagsMask;
  const uint32_t total = size + next_size;
  if (total > new_block_size) {
    header_of(p) = new_block_size | flags;
    medium_make_free_block_locked(offset(p, new_block_size), total - new_block_size);
  } else {
    header_of(p) = total | flags;
    clear_previous_free_flag_after(p, total);
  }
  if (mt) unlock(&MediumBlocksLocked);
  return true;
}

}  // namespace

void* ZULN_CALL medium_realloc_mem(void* p, uint32_t new_size) {
  const uint32_t size = medium_size_of(p);
  const uint32_t usable = size - BlockHeaderSize;
  const bool mt = IsMultiThread;
  if (new_size <= usable) {
    if (new_size * 2 >= usable) return p;
    uint32_t target = new_size;
    if (new_size < MinimumMediumBlockSize - BlockHeaderSize) {
      if (new_size < MediumInPlaceDownsizeLimit) {
        return move_to_new_block(p, new_size, new_size, MoveX8LP, static_cast<int32_t>(new_size));
      }
      target = MinimumMediumBlockSize - BlockHeaderSize;
      if (usable <= target) return p;
    }
    shrink_in_place(p, size, medium_block_size_for(target), mt);
    return p;
  }
  if (grow_in_place(p, size, new_size, mt)) return p;
  uint32_t alloc_size = usable + usable / 4;
  if (new_size > alloc_size) alloc_size = new_size;
  return move_to_new_block(p, alloc_size, new_size, MoveX16LP, static_cast<int32_t>(usable));
}

}  // namespace System::detail

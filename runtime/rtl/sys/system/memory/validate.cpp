// The validation walk: every invariant listed in heap.cpp, checked over the
// allocator's real structures. Built only with ZULN_TEST_HOOKS, and reached
// through the record in section ".zhooks" (test_hooks.h), never through an
// export.

#ifdef ZULN_TEST_HOOKS

#include "internal.h"
#include "test_hooks.h"

namespace System::detail {

namespace {

// The report: a fault count and the first fault's text.
struct Report {
  char* text;
  int32_t size;
  // Characters written so far, without the terminator, so it is also the index where the next one
  // goes.
  int32_t used;
  int32_t faults;

  // Appends s and cuts it off silently at size - 1 characters, which leaves room for the
  // terminator written after the loop. It needs size > 0, which fault checks before it calls.
  void put(const char* s) {
    for (; *s != 0 && used < size - 1; ++s) text[used++] = *s;
    text[used] = 0;
  }
  void put_hex(uint32_t v) {
    // Two characters of prefix, eight digits and the terminator make 11. The highest nibble comes
    // first, so 0x1A is written as 0x0000001A.
    char digits[11] = "0x";
    for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 15];
    digits[10] = 0;
    put(digits);
  }
  // Records a fault; answers false so that callers can stop a walk.
  bool fault(const char* what, const void* where, uint32_t value = 0) {
    // Later faults are counted but leave the text alone, so the message keeps the first one, which
    // is often the cause of the rest. With size 0 the buffer is not written at all.
    if (faults++ == 0 && size > 0) {
      put(what);
      put(" at ");
      put_hex(reinterpret_cast<uint32_t>(where));
      put(" (");
      put_hex(value);
      put(")");
    }
    return false;
  }
};

// Walks bounded by this many steps so that a corrupt link cannot loop.
constexpr uint32_t kMaxSteps = 1u << 24;

// Half-open: hi itself is outside. A caller that accepts the end address passes one byte more.
inline bool in_range(const void* p, const void* lo, const void* hi) { return p >= lo && p < hi; }

// Filled by check_pool while the medium pools are walked, then compared with the lists hanging off
// each type.
struct SmallTotals {
  uint32_t pools_with_free_chain[NumSmallBlockTypes];
};

// One small-block pool (a medium block of `size` bytes at `pool`).
void check_pool(Report& r, TSmallBlockPoolHeader* pool, uint32_t size, SmallTotals& totals) {
  TSmallBlockType* t = pool->BlockType;
  // The pointer must hit the start of an array element exactly. This comes before t is read,
  // because the block size behind it is used as a divisor below.
  if (!in_range(t, SmallBlockTypes, SmallBlockTypes + NumSmallBlockTypes) ||
      (reinterpret_cast<char*>(t) - reinterpret_cast<char*>(SmallBlockTypes)) %
              sizeof(TSmallBlockType) !=
          0) {
    r.fault("pool with no block type", pool, reinterpret_cast<uint32_t>(t));
    return;
  }
  const uint32_t b = t->BlockSize;
  const uint32_t capacity = (size - SmallBlockPoolHeaderSize) / b;
  char* first = reinterpret_cast<char*>(pool) + SmallBlockPoolHeaderSize;
  // Number of blocks that have been cut and so have a header to read. A pool still being fed has
  // been cut only up to the feed address: with 32-byte blocks and a feed address 96 bytes past the
  // first block, cut is 3. Once the next address has passed the maximum, the whole capacity
  // counts.
  uint32_t cut = capacity;
  if (pool == t->CurrentSequentialFeedPool &&
      t->NextSequentialFeedBlockAddress <= t->MaxSequentialFeedBlockAddress) {
    const uint32_t fed =
        static_cast<uint32_t>(static_cast<char*>(t->NextSequentialFeedBlockAddress) - first);
    if (fed % b != 0 || fed / b > capacity) {
      r.fault("feed address outside its pool", pool, fed);
      return;
    }
    cut = fed / b;
  }
  if (capacity == 0) r.fault("pool holds no block", pool, size);
  uint32_t in_use = 0, free_headers = 0;
  for (uint32_t i = 0; i < cut; ++i) {
    char* block = first + i * b;
    const uint32_t h = header_of(block);
    // A block in use carries the exact address of its pool, with no flag bits. A free one carries
    // the free flag plus the link to the next free block, null at the end of the chain.
    if (h == reinterpret_cast<uint32_t>(pool)) {
      ++in_use;
    } else if (h & IsFreeBlockFlag) {
      ++free_headers;
      char* next = reinterpret_cast<char*>(h & DropSmallFlagsMask);
      if (next != nullptr && (!in_range(next, first, first + cut * b) || (next - first) % b != 0))
        r.fault("free small block links outside its pool", block, h);
    } else {
      r.fault("small block header names another pool", block, h);
    }
  }
  if (in_use != pool->BlocksInUse)
    r.fault("BlocksInUse differs from the blocks in use", pool, in_use);
  uint32_t chain = 0;
  for (char* f = static_cast<char*>(pool->FirstFreeBlock); f != nullptr;
       f = reinterpret_cast<char*>(header_of(f) & DropSmallFlagsMask)) {
    // The range and alignment tests run before the header of f is read. Counting against cut stops
    // a chain that loops, as a pool cannot have more free blocks than cut ones.
    if (!in_range(f, first, first + cut * b) || (f - first) % b != 0 ||
        !(header_of(f) & IsFreeBlockFlag) || ++chain > cut) {
      r.fault("free chain leaves its pool", pool, reinterpret_cast<uint32_t>(f));
      break;
    }
  }
  // The first loop counted free headers by position, this one by following links; a difference
  // means a free block that the chain does not reach.
  if (chain != free_headers) r.fault("free chain misses free blocks", pool, chain);
  if (in_use == 0) r.fault("empty pool was kept", pool);
  if (chain != 0) ++totals.pools_with_free_chain[t - SmallBlockTypes];
}

// Every block of one medium pool; counts the free blocks that belong in bins.
void check_medium_pool(Report& r, TMediumBlockPoolHeader* pool, uint32_t& binned,
                       SmallTotals& totals) {
  char* start = reinterpret_cast<char*>(pool) + MediumBlockPoolHeaderSize;
  char* end = reinterpret_cast<char*>(pool) + MediumBlockPoolSize;
  // The end marker is a header word with size 0 and the medium flag set.
  if (header_of(end) & DropMediumAndLargeFlagsMask || !(header_of(end) & IsMediumBlockFlag))
    r.fault("medium pool end marker", end, header_of(end));
  char* block = static_cast<char*>(GetFirstMediumBlockInPool(pool));
  if (block == nullptr) return;
  // Blocks are cut from the top of the pool downwards, so a gap below the lowest block is space
  // not yet cut. With 4096 bytes left to feed, the first block lies 4096 bytes above start.
  if (block != start && static_cast<uint32_t>(block - start) != MediumSequentialFeedBytesLeft)
    r.fault("feed bytes left differ from the uncut space", pool, MediumSequentialFeedBytesLeft);
  bool previous_free = false;
  uint32_t previous_size = 0;
  while (block < end) {
    const uint32_t h = header_of(block);
    const uint32_t size = h & DropMediumAndLargeFlagsMask;
    // A zero size would keep the walk in place and an oversized one would leave the pool, so the
    // walk of this pool ends here.
    if (!(h & IsMediumBlockFlag) || size == 0 || block + size > end) {
      r.fault("medium block header", block, h);
      return;
    }
    if (((h & PreviousMediumBlockIsFreeFlag) != 0) != previous_free)
      r.fault("PreviousMediumBlockIsFreeFlag differs from the lower neighbour", block, h);
    // A free block repeats its size in its last word, just below the next block's header. For a
    // free block of 256 bytes at 0x5000, the next is at 0x5100 and the copy at 0x50F8.
    if (previous_free && *reinterpret_cast<uint32_t*>(block - 8) != previous_size)
      r.fault("free block's size copy", block, previous_size);
    const bool is_free = h & IsFreeBlockFlag;
    if (is_free && previous_free) r.fault("two free medium neighbours", block, h);
    if (is_free && (h & IsSmallBlockPoolInUseFlag))
      r.fault("free medium block marked as pool", block, h);
    // Smaller free blocks belong in no bin, so they stay out of the count that check_bins
    // compares.
    if (is_free && size >= MinimumMediumBlockSize) ++binned;
    if (!is_free && (h & IsSmallBlockPoolInUseFlag))
      check_pool(r, reinterpret_cast<TSmallBlockPoolHeader*>(block), size, totals);
    previous_free = is_free;
    previous_size = size;
    block += size;
  }
  if (block != end)
    r.fault("medium blocks overrun their pool", pool, reinterpret_cast<uint32_t>(block));
  // The marker acts as upper neighbour of the last block and carries the same flag for it.
  if (((header_of(end) & PreviousMediumBlockIsFreeFlag) != 0) != previous_free)
    r.fault("end marker's PreviousMediumBlockIsFreeFlag", end, header_of(end));
}

void check_bins(Report& r, uint32_t binned) {
  uint32_t listed = 0;
  for (uint32_t bin = 0; bin < MediumBlockBinCount; ++bin) {
    TMediumFreeBlock* sentinel = &MediumBlockBins[bin];
    uint32_t steps = 0;
    for (TMediumFreeBlock* f = sentinel->NextFreeBlock; f != sentinel; f = f->NextFreeBlock) {
      // The back link is tested at each step, and the step limit ends a cycle that never returns
      // to the sentinel.
      if (f->NextFreeBlock->PreviousFreeBlock != f || ++steps > kMaxSteps) {
        r.fault("bin links", f, bin);
        return;
      }
      const uint32_t h = header_of(f);
      const uint32_t size = h & DropMediumAndLargeFlagsMask;
      // Bins are 256 bytes apart: a block 600 bytes over the minimum belongs in bin 2. Sizes
      // beyond the range share the last bin, and a size below the minimum gets a value that
      // matches no bin.
      uint32_t expected =
          size < MinimumMediumBlockSize ? ~0u : (size - MinimumMediumBlockSize) / 256;
      if (expected > MediumBlockBinCount - 1 && size >= MinimumMediumBlockSize)
        expected = MediumBlockBinCount - 1;
      if ((h & (IsFreeBlockFlag | IsMediumBlockFlag)) != (IsFreeBlockFlag | IsMediumBlockFlag) ||
          expected != bin)
        r.fault("block in the wrong bin", f, bin);
      ++listed;
    }
    // One bit per bin, 32 to a word: bin 37 is bit 5 of word 1. The bit must be set exactly when
    // the list has entries.
    const bool bit = MediumBlockBinBitmaps[bin / 32] & (1u << (bin % 32));
    if (bit != (steps != 0)) r.fault("bin bitmap bit", sentinel, bin);
  }
  for (uint32_t g = 0; g < MediumBlockBinGroupCount; ++g)
    if (((MediumBlockBinGroupBitmap >> g) & 1) != (MediumBlockBinBitmaps[g] != 0))
      r.fault("group bitmap bit", &MediumBlockBinBitmaps[g], g);
  if (listed != binned)
    r.fault("free blocks of the pools differ from the bins", MediumBlockBins, listed);
}

void check_partially_free_lists(Report& r, const SmallTotals& totals) {
  for (int32_t i = 0; i < NumSmallBlockTypes; ++i) {
    TSmallBlockType* t = &SmallBlockTypes[i];
    // The type record itself closes the circular list, viewed as a pool header, so an empty list
    // points back to the type.
    auto* sentinel = reinterpret_cast<TSmallBlockPoolHeader*>(t);
    uint32_t count = 0;
    for (TSmallBlockPoolHeader* p = t->NextPartiallyFreePool; p != sentinel;
         p = p->NextPartiallyFreePool) {
      if (p->NextPartiallyFreePool->PreviousPartiallyFreePool != p || ++count > kMaxSteps) {
        r.fault("partially-free list links", p, i);
        return;
      }
      if (p->BlockType != t || p->FirstFreeBlock == nullptr)
        r.fault("partially-free list member", p, i);
    }
    if (count != totals.pools_with_free_chain[i])
      r.fault("pools with free blocks missing from their type's list", t, count);
  }
}

void check_large_blocks(Report& r) {
  uint32_t steps = 0;
  for (TLargeBlockHeader* h = LargeBlocksCircularList.NextLargeBlockHeader;
       h != &LargeBlocksCircularList; h = h->NextLargeBlockHeader) {
    if (h->NextLargeBlockHeader->PreviousLargeBlockHeader != h || ++steps > kMaxSteps) {
      r.fault("large list links", h);
      return;
    }
    const uint32_t word = h->BlockSizeAndFlags;
    const uint32_t size = word & DropMediumAndLargeFlagsMask;
    // The low three bits must equal the large flag alone, so a free mark is a fault too.
    if ((word & 7) != IsLargeBlockFlag || size % LargeBlockGranularity != 0 || size == 0 ||
        reinterpret_cast<uint32_t>(h) % LargeBlockGranularity != 0)
      r.fault("large block header", h, word);
    if (h->UserAllocatedSize > size - LargeBlockHeaderSize - 4)
      r.fault("large user size", h, h->UserAllocatedSize);
  }
}

// The medium pools go first because their walk gathers the counts that the bins and the
// partially-free lists are checked against. The result is the number of faults, 0 when all checks
// hold.
int32_t ZULN_CALL validate(char* message, int32_t size) {
  Report r{message, size, 0, 0};
  if (size > 0) message[0] = 0;
  SmallTotals totals{};
  uint32_t binned = 0, steps = 0;
  // With no bytes left to feed there is no feed block to look for.
  bool feed_found = MediumSequentialFeedBytesLeft == 0;
  for (TMediumBlockPoolHeader* p = MediumBlockPoolsCircularList.NextMediumBlockPoolHeader;
       p != &MediumBlockPoolsCircularList; p = p->NextMediumBlockPoolHeader) {
    if (p->NextMediumBlockPoolHeader->PreviousMediumBlockPoolHeader != p || ++steps > kMaxSteps) {
      r.fault("medium pool links", p);
      // The remaining checks still run, on counts from the pools seen so far, so one broken link
      // can raise the total by more than one.
      break;
    }
    char* start = reinterpret_cast<char*>(p);
    // The extra byte admits the address of the end marker itself.
    if (in_range(LastSequentiallyFedMediumBlock, start, start + MediumBlockPoolSize + 1))
      feed_found = true;
    check_medium_pool(r, p, binned, totals);
  }
  if (!feed_found) r.fault("feed block in no pool", LastSequentiallyFedMediumBlock);
  check_bins(r, binned);
  check_partially_free_lists(r, totals);
  check_large_blocks(r);
  return r.faults;
}

}  // namespace

// Kept by "used"; found by tests through the section name.
__attribute__((section(".zhooks"), used)) constinit const TestHooks zuln_test_hooks = {
    kTestHooksMagic,
    sizeof(TestHooks),
    validate,
    SmallBlockTypes,
    AllocSize2SmallBlockTypeIndX4,
    &MediumBlockPoolsCircularList,
    MediumBlockBins,
    MediumBlockBinBitmaps,
    &MediumBlockBinGroupBitmap,
    &LastSequentiallyFedMediumBlock,
    &MediumSequentialFeedBytesLeft,
    &LargeBlocksCircularList,
    &MediumBlocksLocked,
    &LargeBlocksLocked};

}  // namespace System::detail

#endif  // ZULN_TEST_HOOKS

// Statistics, the memory map, and the shutdown that returns everything to
// the OS. See heap.cpp.
//
// GetMemoryManagerState and GetHeapStatus walk every cut block of every
// medium pool holding all 55 type locks and then the medium lock (the lock
// order of locks.h), release them, and take the large lock on its own for
// the large list. GetMemoryMap takes the medium lock, then the large lock,
// one at a time, and asks the OS about every chunk that is not ours.
//
// FreeAllMemory and FinalizeMemoryManager take no locks: they run when no
// other thread uses the allocator any more.

#include "internal.h"

#include "bytes.h"

#include "../../WindowsAPIs.h"

namespace System {

using detail::header_of;

namespace {

constexpr uint32_t kChunkSize = 65536;
constexpr uint32_t kChunksPerMediumPool =
    (MediumBlockPoolSize + MediumBlockPoolHeaderSize) / kChunkSize;
static_assert(kChunksPerMediumPool == 20);

// The 55 type locks and the medium lock, taken and released together.
struct SmallAndMediumLocks {
  bool mt = IsMultiThread;
  SmallAndMediumLocks() {
    if (!mt) return;
    for (TSmallBlockType& t : SmallBlockTypes) detail::lock(&t.BlockTypeLocked, false);
    detail::lock(&MediumBlocksLocked, false);
  }
  ~SmallAndMediumLocks() {
    if (!mt) return;
    detail::unlock(&MediumBlocksLocked);
    for (TSmallBlockType& t : SmallBlockTypes) detail::unlock(&t.BlockTypeLocked);
  }
};

struct OneLock {
  bool* lock;
  bool mt = IsMultiThread;
  explicit OneLock(bool* l) : lock(l) {
    if (mt) detail::lock(lock, false);
  }
  ~OneLock() {
    if (mt) detail::unlock(lock);
  }
};

// Calls f(block, header) for every cut block of every medium pool.
template <typename F>
void for_each_medium_block(F f) {
  for (TMediumBlockPoolHeader* pool = MediumBlockPoolsCircularList.NextMediumBlockPoolHeader;
       pool != &MediumBlockPoolsCircularList; pool = pool->NextMediumBlockPoolHeader)
    for (void* block = GetFirstMediumBlockInPool(pool); block != nullptr;
         block = NextMediumBlock(block))
      f(block, header_of(block));
}

template <typename F>
void for_each_medium_pool(F f) {
  for (TMediumBlockPoolHeader* pool = MediumBlockPoolsCircularList.NextMediumBlockPoolHeader;
       pool != &MediumBlockPoolsCircularList; pool = pool->NextMediumBlockPoolHeader)
    f(pool);
}

template <typename F>
void for_each_large_block(F f) {
  for (TLargeBlockHeader* h = LargeBlocksCircularList.NextLargeBlockHeader;
       h != &LargeBlocksCircularList; h = h->NextLargeBlockHeader)
    f(h);
}

inline uint32_t large_region_size(const TLargeBlockHeader* h) {
  return h->BlockSizeAndFlags & DropMediumAndLargeFlagsMask;
}

}  // namespace

void ZULN_CALL GetMemoryManagerState(TMemoryManagerState* AMemoryManagerState) {
  TMemoryManagerState& s = *AMemoryManagerState;
  detail::zero_bytes(&s, sizeof s);
  for (int32_t i = 0; i < NumSmallBlockTypes; ++i) {
    const uint32_t b = SmallBlockTypes[i].BlockSize;
    s.SmallBlockTypeStates[i].InternalBlockSize = b;
    s.SmallBlockTypeStates[i].UseableBlockSize = b >= BlockHeaderSize ? b - BlockHeaderSize : 0;
  }
  {
    SmallAndMediumLocks locks;
    for_each_medium_pool(
        [&](TMediumBlockPoolHeader*) { s.ReservedMediumBlockAddressSpace += MediumBlockPoolSize; });
    for_each_medium_block([&](void* block, uint32_t h) {
      if (h & IsFreeBlockFlag) return;
      const uint32_t size = h & DropMediumAndLargeFlagsMask;
      if (h & IsSmallBlockPoolInUseFlag) {
        auto* pool = static_cast<TSmallBlockPoolHeader*>(block);
        TSmallBlockTypeState& t = s.SmallBlockTypeStates[pool->BlockType - SmallBlockTypes];
        s.ReservedMediumBlockAddressSpace -= size;
        t.ReservedAddressSpace += size;
        t.AllocatedBlockCount += pool->BlocksInUse;
      } else {
        ++s.AllocatedMediumBlockCount;
        s.TotalAllocatedMediumBlockSize += size - BlockHeaderSize;
      }
    });
  }
  OneLock large(&LargeBlocksLocked);
  for_each_large_block([&](TLargeBlockHeader* h) {
    ++s.AllocatedLargeBlockCount;
    s.ReservedLargeBlockAddressSpace += large_region_size(h);
    s.TotalAllocatedLargeBlockSize += h->UserAllocatedSize;
  });
}

void ZULN_CALL GetMemoryMap(TMemoryMap* AMemoryMap) {
  TChunkStatus* map = *AMemoryMap;
  detail::zero_bytes(map, sizeof(TMemoryMap));  // csUnallocated
  {
    OneLock medium(&MediumBlocksLocked);
    for_each_medium_pool([&](TMediumBlockPoolHeader* pool) {
      const uint32_t first = reinterpret_cast<uintptr_t>(pool) / kChunkSize;
      for (uint32_t i = 0; i < kChunksPerMediumPool; ++i) map[first + i] = csAllocated;
    });
  }
  {
    OneLock large(&LargeBlocksLocked);
    for_each_large_block([&](TLargeBlockHeader* h) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(h);
      const uint32_t last = (start + large_region_size(h) - 1) / kChunkSize;
      for (uint32_t i = start / kChunkSize; i <= last; ++i) map[i] = csAllocated;
    });
  }
  // One OS query answers for every chunk that starts inside the run of
  // pages it reports, so the walk asks once per region rather than once per
  // chunk; above the application space every query fails anyway.
  win::SYSTEM_INFO si{};
  GetSystemInfo(&si);
  const uint32_t top = reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress) / kChunkSize;
  uintptr_t region_end = 0;
  TChunkStatus region_status = csUnallocated;
  for (uint32_t i = 0; i <= top && i < 65536; ++i) {
    if (map[i] != csUnallocated) continue;
    const uintptr_t at = static_cast<uintptr_t>(i) * kChunkSize;
    if (at >= region_end) {
      win::MEMORY_BASIC_INFORMATION info{};
      region_status = csUnallocated;
      region_end = 0;
      if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) != 0) {
        region_end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (region_end <= at) region_end = 0;  // wrapped at the top: ask again next time
        if (info.State == win::MEM_COMMIT)
          region_status = csSysAllocated;
        else if (info.State == win::MEM_RESERVE)
          region_status = csSysReserved;
      }
    }
    map[i] = region_status;
  }
}

THeapStatus ZULN_CALL GetHeapStatus() {
  THeapStatus r{};
  {
    SmallAndMediumLocks locks;
    for_each_medium_pool([&](TMediumBlockPoolHeader*) {
      r.TotalAddrSpace += kChunksPerMediumPool * kChunkSize;
      r.TotalCommitted += kChunksPerMediumPool * kChunkSize;
      r.Overhead += 32;
    });
    for_each_medium_block([&](void* block, uint32_t h) {
      const uint32_t size = h & DropMediumAndLargeFlagsMask;
      if (h & IsFreeBlockFlag) {
        r.FreeBig += size;
      } else if (h & IsSmallBlockPoolInUseFlag) {
        auto* pool = static_cast<TSmallBlockPoolHeader*>(block);
        const uint32_t n = pool->BlocksInUse;
        const uint32_t b = pool->BlockType->BlockSize;
        r.TotalAllocated += n * (b - BlockHeaderSize);
        r.FreeSmall += size - n * b - 4;
        r.Overhead += n * 4 + 4;
      } else {
        r.TotalAllocated += size - BlockHeaderSize;
        r.Overhead += 4;
      }
    });
    r.Unused += MediumSequentialFeedBytesLeft;
  }
  {
    OneLock large(&LargeBlocksLocked);
    for_each_large_block([&](TLargeBlockHeader* h) {
      const uint32_t region = large_region_size(h);
      r.TotalAddrSpace += region;
      r.TotalCommitted += region;
      r.TotalAllocated += h->UserAllocatedSize;
      r.Overhead += region - h->UserAllocatedSize;
    });
  }
  r.TotalFree = r.FreeSmall + r.FreeBig + r.Unused;
  return r;
}

void ZULN_CALL FreeAllMemory() {
  TMediumBlockPoolHeader* pool = MediumBlockPoolsCircularList.NextMediumBlockPoolHeader;
  while (pool != &MediumBlockPoolsCircularList) {
    TMediumBlockPoolHeader* next = pool->NextMediumBlockPoolHeader;
    VirtualFree(pool, 0, win::MEM_RELEASE);
    pool = next;
  }
  for (TSmallBlockType& t : SmallBlockTypes) {
    auto* self = reinterpret_cast<TSmallBlockPoolHeader*>(&t);
    t.NextPartiallyFreePool = self;
    t.PreviousPartiallyFreePool = self;
    t.NextSequentialFeedBlockAddress = reinterpret_cast<void*>(1);
    t.MaxSequentialFeedBlockAddress = nullptr;
    t.CurrentSequentialFeedPool = nullptr;
  }
  MediumBlockPoolsCircularList.PreviousMediumBlockPoolHeader = &MediumBlockPoolsCircularList;
  MediumBlockPoolsCircularList.NextMediumBlockPoolHeader = &MediumBlockPoolsCircularList;
  for (TMediumFreeBlock& bin : MediumBlockBins) {
    bin.PreviousFreeBlock = &bin;
    bin.NextFreeBlock = &bin;
  }
  for (uint32_t& bits : MediumBlockBinBitmaps) bits = 0;
  MediumBlockBinGroupBitmap = 0;
  MediumSequentialFeedBytesLeft = 0;
  LastSequentiallyFedMediumBlock = nullptr;
  // FreeLargeBlock goes region by region for a block grown in place; the
  // next link is read before the block's first region goes.
  TLargeBlockHeader* large = LargeBlocksCircularList.NextLargeBlockHeader;
  while (large != &LargeBlocksCircularList) {
    TLargeBlockHeader* next = large->NextLargeBlockHeader;
    FreeLargeBlock(large + 1);
    large = next;
  }
  LargeBlocksCircularList.PreviousLargeBlockHeader = &LargeBlocksCircularList;
  LargeBlocksCircularList.NextLargeBlockHeader = &LargeBlocksCircularList;
}

void ZULN_CALL FinalizeMemoryManager() {
  // A publisher keeps its heap: modules that joined it may still be loaded
  // and free into it from their own finalisation, after this one ran. The
  // OS takes the pages with the process (docs/memory.md).
  const bool published = detail::close_published_mapping();
  if (ReportMemoryLeaksOnShutdown) ScanForMemoryLeaks();
  if (ExpectedMemoryLeaks != nullptr) {
    VirtualFree(ExpectedMemoryLeaks, 0, win::MEM_RELEASE);
    ExpectedMemoryLeaks = nullptr;
  }
  if (!published) FreeAllMemory();
}

}  // namespace System

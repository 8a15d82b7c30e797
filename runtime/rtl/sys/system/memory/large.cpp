// Large blocks: OS regions of their own behind a 16-byte header, on one
// circular list; growth in place by reserving the range right after the
// block. See heap.cpp.
//
//   region: | TLargeBlockHeader 16 | user data ... | (at least 4 unused) |
//
// The large lock guards only the list links. Allocation asks the OS before
// taking it; growth in place and a block's own header fields take no lock.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

using detail::offset;

namespace {

constexpr uint32_t kLargeOverhead = LargeBlockHeaderSize + 4;

inline uint32_t round_up_to_granularity(uint32_t n) {
  return (n + LargeBlockGranularity - 1) & ~(LargeBlockGranularity - 1);
}

inline TLargeBlockHeader* header_of_large(void* p) {
  return static_cast<TLargeBlockHeader*>(p) - 1;
}

}  // namespace

void ZULN_CALL LockLargeBlocks() {
  if (IsMultiThread) detail::lock(&LargeBlocksLocked, false);
}

void* ZULN_CALL AllocateLargeBlock(uint32_t ASize) {
  const uint32_t region_size = round_up_to_granularity(ASize + kLargeOverhead);
  if (region_size < ASize) return nullptr;  // wrapped: no such region
  void* region =
      VirtualAlloc(nullptr, region_size, win::MEM_COMMIT | win::MEM_TOP_DOWN, win::PAGE_READWRITE);
  if (region == nullptr) return nullptr;
  auto* header = static_cast<TLargeBlockHeader*>(region);
  header->UserAllocatedSize = ASize;
  header->BlockSizeAndFlags = region_size | IsLargeBlockFlag;
  const bool mt = IsMultiThread;
  if (mt) detail::lock(&LargeBlocksLocked, true);
  TLargeBlockHeader* first = LargeBlocksCircularList.NextLargeBlockHeader;
  header->PreviousLargeBlockHeader = &LargeBlocksCircularList;
  header->NextLargeBlockHeader = first;
  first->PreviousLargeBlockHeader = header;
  LargeBlocksCircularList.NextLargeBlockHeader = header;
  if (mt) detail::unlock(&LargeBlocksLocked);
  return header + 1;
}

int32_t ZULN_CALL FreeLargeBlock(void* APointer) {
  TLargeBlockHeader* header = header_of_large(APointer);
  const bool mt = IsMultiThread;
  if (mt) detail::lock(&LargeBlocksLocked, true);
  // The links live in the first region: read them before it goes.
  TLargeBlockHeader* prev = header->PreviousLargeBlockHeader;
  TLargeBlockHeader* next = header->NextLargeBlockHeader;
  const uint32_t flags = header->BlockSizeAndFlags;
  bool released_first = false;
  bool all_released;
  if (!(flags & LargeBlockIsSegmented)) {
    all_released = released_first = VirtualFree(header, 0, win::MEM_RELEASE) != 0;
  } else {
    // Region by region; stop at the first refusal.
    void* at = header;
    uint32_t remainder = flags & DropMediumAndLargeFlagsMask;
    all_released = true;
    for (;;) {
      win::MEMORY_BASIC_INFORMATION info{};
      if (VirtualQuery(at, &info, sizeof info) == 0 || VirtualFree(at, 0, win::MEM_RELEASE) == 0) {
        all_released = false;
        break;
      }
      if (at == header) released_first = true;
      if (remainder <= info.RegionSize) break;
      remainder -= info.RegionSize;
      at = offset(at, info.RegionSize);
    }
  }
  // Once the first region is gone the header is gone: unlink even when a
  // later region refused, so that the list never points into freed space.
  if (released_first) {
    prev->NextLargeBlockHeader = next;
    next->PreviousLargeBlockHeader = prev;
  }
  if (mt) detail::unlock(&LargeBlocksLocked);
  return all_released ? 0 : -1;
}

void* ZULN_CALL ReallocateLargeBlock(void* APointer, uint32_t ANewSize) {
  TLargeBlockHeader* header = header_of_large(APointer);
  const uint32_t total = header->BlockSizeAndFlags & DropMediumAndLargeFlagsMask;
  const uint32_t usable = total - kLargeOverhead;
  if (ANewSize > usable) {
    // A negative size compares as a huge one; never let free address space
    // after the block grant it.
    if (static_cast<int32_t>(ANewSize) < 0) return nullptr;
    uint32_t alloc_size = usable + usable / 4;
    if (ANewSize > alloc_size) alloc_size = ANewSize;
    void* after = offset(header, total);
    win::MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(after, &info, sizeof info) != 0 && info.State == win::MEM_FREE) {
      const uint32_t available = info.RegionSize & ~(LargeBlockGranularity - 1);
      if (ANewSize - usable < available) {
        uint32_t segment = round_up_to_granularity(alloc_size - usable);
        if (segment > available) segment = available;
        if (VirtualAlloc(after, segment, win::MEM_RESERVE, win::PAGE_READWRITE) == after) {
          if (VirtualAlloc(after, segment, win::MEM_COMMIT, win::PAGE_READWRITE) == after) {
            header->UserAllocatedSize = ANewSize;
            header->BlockSizeAndFlags =
                (total + segment) | IsLargeBlockFlag | LargeBlockIsSegmented;
            return APointer;
          }
          // Reserved but not committed: give the range back before moving.
          VirtualFree(after, 0, win::MEM_RELEASE);
        }
      }
    }
    return detail::move_to_new_block(APointer, alloc_size, ANewSize, MoveX16LP,
                                     static_cast<int32_t>(header->UserAllocatedSize));
  }
  if (ANewSize >= usable / 2) {
    header->UserAllocatedSize = ANewSize;
    return APointer;
  }
  return detail::move_to_new_block(APointer, ANewSize, ANewSize, MoveX8LP,
                                   static_cast<int32_t>(ANewSize));
}

}  // namespace System

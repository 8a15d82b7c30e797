// The built-in allocator's entry points: choosing the class of a request,
// classifying a pointer by its header word, SysAllocMem's zeroing, and the
// move to a new block that every class's resizing falls back on. See
// heap.cpp.
//
// Classifying a pointer by the header word h in front of it:
//   h & 7 = 0   a small block in use; h is its pool header
//   h & 5 = 0   a medium block in use
//   h & 3 = 0   a large block in use
//   otherwise   a free small or medium block, or a medium block holding a
//               pool: no live block, and nothing is touched.
// Only the header word is looked at: a pointer into the middle of a block or
// a forged header is not detected. A nil pointer is answered like a free
// block rather than read.

#include "internal.h"

namespace System {

using namespace detail;

void* ZULN_CALL SysGetMem(int32_t Size) {
  const uint32_t size = static_cast<uint32_t>(Size);
  if (size <= kMaxSmallRequest) [[likely]]
    return small_get_mem(size);
  if (size <= kMaxMediumRequest) return medium_get_mem(size);
  if (Size < 0) return nullptr;
  return AllocateLargeBlock(size);
}

int32_t ZULN_CALL SysFreeMem(void* P) {
  if (P == nullptr) [[unlikely]]
    return -1;
  const uint32_t h = header_of(P);
  if ((h & ExtractSmallFlagsMask) == 0) [[likely]]
    return small_free_mem(P, reinterpret_cast<TSmallBlockPoolHeader*>(h));
  if ((h & (IsFreeBlockFlag | IsSmallBlockPoolInUseFlag)) == 0) return medium_free_mem(P);
  if ((h & (IsFreeBlockFlag | IsMediumBlockFlag)) == 0) return FreeLargeBlock(P);
  return -1;
}

void* ZULN_CALL SysReallocMem(void* P, int32_t Size) {
  if (P == nullptr) [[unlikely]]
    return nullptr;
  const uint32_t size = static_cast<uint32_t>(Size);
  const uint32_t h = header_of(P);
  if ((h & ExtractSmallFlagsMask) == 0)
    return small_realloc_mem(P, reinterpret_cast<TSmallBlockPoolHeader*>(h), size);
  if ((h & (IsFreeBlockFlag | IsSmallBlockPoolInUseFlag)) == 0) return medium_realloc_mem(P, size);
  if ((h & (IsFreeBlockFlag | IsMediumBlockFlag)) == 0) return ReallocateLargeBlock(P, size);
  return nullptr;
}

void* ZULN_CALL SysAllocMem(int32_t Size) {
  // Every small usable size is 8k + 4 and every medium one 16k + 12, so the
  // last 4-byte store at `last` never passes the block.
  const uint32_t last = (static_cast<uint32_t>(Size) - 1) & ~3u;
  void* p = SysGetMem(Size);
  if (p == nullptr || last >= kMaxMediumRequest) return p;  // large: fresh pages read as zero
  auto* words = static_cast<uint32_t*>(p);
  uint32_t at = 0;
  do {
    words[at / 4] = 0;
    words[at / 4 + 1] = 0;
    at += 8;
  } while (at < last);
  words[last / 4] = 0;
  return p;
}

}  // namespace System

namespace System::detail {

void* move_to_new_block(void* p, uint32_t alloc_size, uint32_t user_size, TMoveProc copy,
                        int32_t count) {
  void* moved = SysGetMem(static_cast<int32_t>(alloc_size));
  if (moved == nullptr) return nullptr;
  if (alloc_size > kMaxMediumRequest)
    (static_cast<TLargeBlockHeader*>(moved) - 1)->UserAllocatedSize = user_size;
  copy(p, moved, count);
  SysFreeMem(p);
  return moved;
}

}  // namespace System::detail

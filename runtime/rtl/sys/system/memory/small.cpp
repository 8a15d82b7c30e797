// Small blocks: allocation from a type's partially-free pools, its feed or a
// new pool; freeing with pool release; small-block resizing. See heap.cpp.
//
// A type's lock guards its record, its pools' headers and their chains.
// Opening a pool takes the medium lock under the type's lock; closing one
// releases the type's lock before the medium block is freed.

#include "internal.h"

namespace System::detail {

namespace {

inline TSmallBlockPoolHeader* as_sentinel(TSmallBlockType* t) {
  return reinterpret_cast<TSmallBlockPoolHeader*>(t);
}

inline void unlink_partially_free(TSmallBlockPoolHeader* pool) {
  TSmallBlockPoolHeader* next = pool->NextPartiallyFreePool;
  TSmallBlockPoolHeader* prev = pool->PreviousPartiallyFreePool;
  prev->NextPartiallyFreePool = next;
  next->PreviousPartiallyFreePool = prev;
}

inline void insert_partially_free(TSmallBlockType* t, TSmallBlockPoolHeader* pool) {
  TSmallBlockPoolHeader* first = t->NextPartiallyFreePool;
  pool->PreviousPartiallyFreePool = as_sentinel(t);
  pool->NextPartiallyFreePool = first;
  first->PreviousPartiallyFreePool = pool;
  t->NextPartiallyFreePool = pool;
}

// The type the contention fallback tries after t. Under mba16Byte it steps
// over types whose size is not a multiple of 16, so that the promise of
// 16-byte alignment holds under contention too (entries 53 and 54 repeat
// 2608, so two further entries always exist).
inline TSmallBlockType* fallback_after(TSmallBlockType* t) {
  TSmallBlockType* n = t + 1;
  if (MinimumBlockAlignment == mba16Byte && (n->BlockSize & 15) != 0) ++n;
  return n;
}

// Takes the lock of `t`, or of one of the next two types when that one is
// held; answers the type whose lock is held.
__attribute__((noinline)) TSmallBlockType* lock_small_type_slow(TSmallBlockType* t) {
  for (;;) {
    if (try_lock(&t->BlockTypeLocked)) return t;
    TSmallBlockType* t1 = fallback_after(t);
    if (try_lock(&t1->BlockTypeLocked)) return t1;
    TSmallBlockType* t2 = fallback_after(t1);
    if (try_lock(&t2->BlockTypeLocked)) return t2;
    spin_hint();
    if (!sleep_initial()) continue;
    if (try_lock(&t->BlockTypeLocked)) return t;
    sleep_additional();
  }
}

// Opens a pool for t (t's lock held when multi-threaded) and answers its
// first block, or nil when the OS refuses memory.
__attribute__((noinline)) void* open_pool(TSmallBlockType* t, bool mt) {
  if (mt) lock(&MediumBlocksLocked, true);
  uint32_t pool_size = 0;
  // The allowed-groups byte admits every group from its lowest bit up to 31.
  const uint32_t allowed = static_cast<uint32_t>(
      static_cast<int32_t>(static_cast<int8_t>(t->AllowedGroupsForBlockPoolBitmap)));
  void* block = medium_get_pool_block_locked(allowed, t->MinimumBlockPoolSize,
                                             t->OptimalBlockPoolSize, &pool_size);
  if (block == nullptr) {
    if (mt) unlock(&MediumBlocksLocked);
    return nullptr;
  }
  header_of(block) = pool_size | IsMediumBlockFlag | IsSmallBlockPoolInUseFlag;
  if (mt) unlock(&MediumBlocksLocked);

  auto* pool = static_cast<TSmallBlockPoolHeader*>(block);
  pool->BlockType = t;
  pool->FirstFreeBlock = nullptr;
  pool->BlocksInUse = 1;
  t->CurrentSequentialFeedPool = pool;
  void* first = offset(pool, SmallBlockPoolHeaderSize);
  t->NextSequentialFeedBlockAddress = offset(first, t->BlockSize);
  t->MaxSequentialFeedBlockAddress = offset(pool, pool_size - t->BlockSize);
  header_of(first) = reinterpret_cast<uint32_t>(pool);
  return first;
}

// The bodies are written once and instantiated twice: without locks (one
// thread, the common case, no lock code in the way) and with them.
template <bool kLocked>
__attribute__((always_inline)) inline void* get_small(TSmallBlockType* t) {
  if (kLocked && !try_lock(&t->BlockTypeLocked)) [[unlikely]]
    t = lock_small_type_slow(t);
  void* result;
  TSmallBlockPoolHeader* pool = t->NextPartiallyFreePool;
  if (pool != as_sentinel(t)) [[likely]] {
    ++pool->BlocksInUse;
    result = pool->FirstFreeBlock;
    void* next = reinterpret_cast<void*>(header_of(result) & DropSmallFlagsMask);
    pool->FirstFreeBlock = next;
    header_of(result) = reinterpret_cast<uint32_t>(pool);
    if (next == nullptr) unlink_partially_free(pool);
  } else if (t->NextSequentialFeedBlockAddress <= t->MaxSequentialFeedBlockAddress) {
    result = t->NextSequentialFeedBlockAddress;
    t->NextSequentialFeedBlockAddress = offset(result, t->BlockSize);
    pool = t->CurrentSequentialFeedPool;
    ++pool->BlocksInUse;
    header_of(result) = reinterpret_cast<uint32_t>(pool);
  } else {
    result = open_pool(t, kLocked);
  }
  if (kLocked) unlock(&t->BlockTypeLocked);
  return result;
}

template <bool kLocked>
__attribute__((always_inline)) inline int32_t free_small(void* p, TSmallBlockPoolHeader* pool) {
  TSmallBlockType* t = pool->BlockType;
  if (kLocked) lock(&t->BlockTypeLocked, true);
  void* old_first = pool->FirstFreeBlock;
  if (--pool->BlocksInUse != 0) [[likely]] {
    header_of(p) = reinterpret_cast<uint32_t>(old_first) | IsFreeBlockFlag;
    pool->FirstFreeBlock = p;
    if (old_first == nullptr) insert_partially_free(t, pool);
    if (kLocked) unlock(&t->BlockTypeLocked);
    return 0;
  }
  // The pool goes back to the medium allocator. Marking this last block free
  // as well leaves every block of the pool marked, so that a second free of
  // any of them is still answered -1 until the space is handed out again.
  header_of(p) = IsFreeBlockFlag;
  if (old_first != nullptr) unlink_partially_free(pool);
  // An emptied pool that is still being fed must not be fed from again. A
  // pool on no list and not fed is referenced by nothing, so the feed of
  // another pool is left alone (see docs/memory.md).
  if (pool == t->CurrentSequentialFeedPool) t->MaxSequentialFeedBlockAddress = nullptr;
  if (kLocked) unlock(&t->BlockTypeLocked);
  return medium_free_mem(pool);
}

// The bodies with locks, out of line: they take the type's lock themselves.
__attribute__((noinline)) void* get_small_slow(TSmallBlockType* t) { return get_small<true>(t); }
__attribute__((noinline)) int32_t free_small_slow(void* p, TSmallBlockPoolHeader* pool) {
  return free_small<true>(p, pool);
}

}  // namespace

// Budget: a lookup, a test of IsMultiThread, four loads and three stores.
void* ZULN_CALL small_get_mem(uint32_t size) {
  TSmallBlockType* t = reinterpret_cast<TSmallBlockType*>(
      reinterpret_cast<char*>(SmallBlockTypes) +
      AllocSize2SmallBlockTypeIndX4[(size + 3) >> 3] * (sizeof(TSmallBlockType) / 4));
  if (IsMultiThread) [[unlikely]]
    return get_small_slow(t);
  return get_small<false>(t);
}

int32_t ZULN_CALL small_free_mem(void* p, TSmallBlockPoolHeader* pool) {
  if (IsMultiThread) [[unlikely]]
    return free_small_slow(p, pool);
  return free_small<false>(p, pool);
}

void* ZULN_CALL small_realloc_mem(void* p, TSmallBlockPoolHeader* pool, uint32_t new_size) {
  TSmallBlockType* t = pool->BlockType;
  const uint32_t usable = t->BlockSize - BlockHeaderSize;
  if (new_size <= usable) {
    if (new_size * 4 + SmallBlockDownsizeCheckAdder >= usable) return p;
    return move_to_new_block(p, new_size, new_size, MoveX8LP, static_cast<int32_t>(new_size));
  }
  uint32_t alloc_size = 2 * usable + SmallBlockUpsizeAdder;
  if (new_size > alloc_size) alloc_size = new_size;
  return move_to_new_block(p, alloc_size, new_size, t->UpsizeMoveProcedure,
                           static_cast<int32_t>(usable));
}

}  // namespace System::detail

namespace System {

void ZULN_CALL LockAllSmallBlockTypes() {
  if (!IsMultiThread) return;
  for (TSmallBlockType& t : SmallBlockTypes) detail::lock(&t.BlockTypeLocked, false);
}

}  // namespace System

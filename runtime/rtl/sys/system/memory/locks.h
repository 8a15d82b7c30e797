// The memory manager's byte locks.
//
// Every lock is one byte: taken by an atomic compare-and-exchange from 0 to 1,
// released by a plain store of 0. Nothing is locked unless IsMultiThread;
// each operation reads IsMultiThread once and uses that answer for both its
// lock and its unlock, so a thread that starts meanwhile cannot make it
// release a lock it never took.
//
// Waiting (lock_slow): the processor's spin hint (on the allocate, free and
// resize paths; not for the Lock... entry points that walks and the heap
// state use), then, unless NeverSleepOnMMThreadContention, Sleep(0) and one
// more try, then Sleep(10), and round again.
//
// Lock order, lowest rank first; a lock is only ever taken while holding
// locks of lower rank:
//   1  SmallBlockTypes[i].BlockTypeLocked  (several only in table order, by
//      LockAllSmallBlockTypes)
//   2  MediumBlocksLocked                  (after a type lock when a pool
//      opens; a closing pool releases its type lock first)
//   -  LargeBlocksLocked                   never held with another lock
//   -  the expected-leak list's lock       never held with another lock
#pragma once

#include <zuln/abi.h>

namespace System::detail {

inline bool try_lock(bool* lock) {
  return __sync_bool_compare_and_swap(reinterpret_cast<volatile uint8_t*>(lock), 0, 1);
}
inline void unlock(bool* lock) {
  __atomic_store_n(reinterpret_cast<uint8_t*>(lock), 0, __ATOMIC_RELEASE);
}
inline void spin_hint() { __builtin_ia32_pause(); }

// Waits until `lock` is taken (locks.cpp).
void ZULN_CALL lock_slow(bool* lock, bool spin);

inline void lock(bool* lock, bool spin) {
  if (!try_lock(lock)) [[unlikely]]
    lock_slow(lock, spin);
}

// The two sleeps of the waiting policy; false when the policy never sleeps.
bool sleep_initial();
void sleep_additional();

}  // namespace System::detail

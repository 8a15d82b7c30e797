// Object monitors: a re-entrant lock with a FIFO condition queue, attached
// on first use to any object through the hidden monitor field that ends
// every instance.
//
// Glossary. "Lock word": FLockCount; bit 0 says the lock is held, the bits
// above count the threads blocked on the lock event, 2 each. "Sync object":
// what threads block on for the lock (MonitorSupport.NewSyncObject), made on
// first contention. "Wait object": what one thread inside Wait blocks on
// until it is pulsed, made and freed by that Wait call.
//
// Records: TMonitor (monitors.h), in a block of its own, max(CacheLineSize,
// 28) bytes from SysAllocMem, so it never shares a line with another monitor
// and never goes through a replacement memory manager. The object's field
// holds the block's address; bit 0 of the field is the weak-reference flag
// and every operation but the final Destroy keeps it.
//
// Enter, fast path first:
//   1. owner is the caller: recursion + 1 (no atomic at all);
//   2. lock word 0: one compare-and-exchange 0 -> 1, owner and depth stored;
//   3. spin up to FSpinCount cycles of growing pause loops, but only while
//      nobody is blocked (lock word <= 1), trying 0 -> 1 when it reads 0;
//   4. register as blocked (+2) and wait on the sync object; a woken thread
//      trades its 2 for bit 0 in one exchange, or waits again when another
//      thread took the lock in between.
// Exit: depth - 1; at 0 the owner is cleared and bit 0 taken away by one
// compare-and-exchange; when threads were blocked the sync object is
// signalled once.
//
// Invariants: lock word = held bit + 2 × blocked threads; FOwningThread and
// FRecursionCount are written only by the owner (or the thread about to
// become it, right after its successful exchange). The lock word, the field,
// the sync-object pointer and the class variables change only by
// compare-and-exchange or exchange.
//
// Locks and their order: a thread inside Wait holds the monitor while it
// takes FQueueLock (a spin lock held for a few pointer stores); nothing takes
// a monitor while holding FQueueLock.
//
// Not done here: the blocking itself, which MonitorSupport provides; without
// it every class-level operation but GetMonitor and SetSpinCount ends with
// reNoMonitorSupport.

#include "internal.h"

#include "../exceptions/protect.h"

namespace System {

constinit TMonitorSupport* MonitorSupport = nullptr;
constinit int32_t TMonitor_CacheLineSize = 0;
constinit int32_t TMonitor_FDefaultSpinCount = 0;

namespace detail {

uint32_t current_thread_id() {
  uint32_t id;
  __asm__ volatile("movl %%fs:0x24, %0" : "=r"(id));  // TEB ClientId.UniqueThread
  return id;
}

namespace {

bool cas(int32_t* p, int32_t expected, int32_t desired) {
  return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}
int32_t load(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// Adds delta to the lock word by compare-and-exchange; returns the old value.
int32_t add_lock_count(PMonitor m, int32_t delta) {
  int32_t old = load(&m->FLockCount);
  while (!__atomic_compare_exchange_n(&m->FLockCount, &old, old + delta, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED)) {}
  return old;
}

void take_ownership(PMonitor m) {
  m->FOwningThread = current_thread_id();
  m->FRecursionCount = 1;
}

uint32_t elapsed_since(uint32_t start) { return GetTickCount() - start; }

// Sleeps 1, 2, 4 ... 1024 ms, then starts at 1 again.
void back_off(uint32_t& delay) {
  Sleep(delay);
  delay = delay >= 1024 ? 1 : delay * 2;
}

// Unlinks w from the queue under the queue lock; false when it was no
// longer queued (a pulse dequeued it).
bool remove_waiter_locked(PMonitor m, TMonitor::TWaitingThread* w) {
  TMonitor::TWaitingThread* last = m->FWaitQueue;
  if (last == nullptr) return false;
  TMonitor::TWaitingThread* prev = last;
  TMonitor::TWaitingThread* cur = last->Next;  // the oldest
  for (;;) {
    if (cur == w) {
      if (cur == prev) {
        m->FWaitQueue = nullptr;  // the only waiter
      } else {
        prev->Next = cur->Next;
        if (cur == last) m->FWaitQueue = prev;
      }
      w->Next = nullptr;
      return true;
    }
    if (cur == last) return false;
    prev = cur;
    cur = cur->Next;
  }
}

}  // namespace

void check_monitor_support(void* caller) {
  if (MonitorSupport == nullptr) [[unlikely]]
    ErrorAt(reNoMonitorSupport, caller);
}

uint32_t check_owning_thread(PMonitor m, void* caller) {
  uint32_t owner = m->FOwningThread;
  if (owner != current_thread_id()) [[unlikely]]
    ErrorAt(reMonitorNotLocked, caller);
  return owner;
}

bool remove_waiter(PMonitor m, TMonitor::TWaitingThread& w) {
  if (__atomic_load_n(&m->FWaitQueue, __ATOMIC_ACQUIRE) == nullptr) return false;
  TSpinLock_Enter(&m->FQueueLock);
  bool found = remove_waiter_locked(m, &w);
  TSpinLock_Exit(&m->FQueueLock);
  return found;
}

[[gnu::noinline]] bool ZULN_CALL enter_slow(PMonitor m, uint32_t timeout) {
  for (;;) {
    // 3. Spin, while nobody is blocked.
    if (m->FSpinCount > 0) {
      uint32_t start = GetTickCount();
      TMonitor::TSpinWait spin;
      TSpinWait_Reset(&spin);
      for (int32_t i = m->FSpinCount; i > 0; --i) {
        if (timeout != INFINITE && elapsed_since(start) >= timeout) return false;
        int32_t v = load(&m->FLockCount);
        if (v > 1) break;
        if (v == 0 && cas(&m->FLockCount, 0, 1)) {
          take_ownership(m);
          return true;
        }
        TSpinWait_SpinCycle(&spin);
      }
      if (timeout != INFINITE) {
        uint32_t spent = elapsed_since(start);
        if (spent >= timeout) return false;
        timeout -= spent;
      }
    }
    // 4. Register as blocked, unless the lock is free by now.
    int32_t v = load(&m->FLockCount);
    bool registered = false;
    while (v != 0) {
      if (__atomic_compare_exchange_n(&m->FLockCount, &v, v + 2, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED)) {
        registered = true;
        break;
      }
    }
    if (!registered) {
      if (TMonitor_TryEnter(m)) return true;
      if (timeout == 0) return false;
      continue;
    }
    for (;;) {
      uint32_t start = GetTickCount();
      uint32_t answer = MonitorSupport->WaitOrSignalObject(nullptr, TMonitor_GetEvent(m), timeout);
      if (timeout != INFINITE) {
        uint32_t spent = elapsed_since(start);
        timeout = spent >= timeout ? 0 : timeout - spent;
      }
      if (answer != 0) {
        add_lock_count(m, -2);
        return false;
      }
      int32_t w = load(&m->FLockCount);
      bool took = false;
      while ((w & 1) == 0) {
        if (__atomic_compare_exchange_n(&m->FLockCount, &w, (w - 2) | 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED)) {
          took = true;
          break;
        }
      }
      if (took) {
        take_ownership(m);
        return true;
      }
      // Another thread took the lock first: keep waiting for the next release.
    }
  }
}

// Instance Exit without the owner check; the caller owns the lock.
void exit_owned(PMonitor m) {
  if (--m->FRecursionCount > 0) return;
  m->FOwningThread = 0;
  int32_t old = add_lock_count(m, -1);
  if (old > 1) [[unlikely]]
    MonitorSupport->WaitOrSignalObject(TMonitor_GetEvent(m), nullptr, 0);
}

namespace {
// One Wait between its release of the lock and its return.
struct WaitCall {
  PMonitor queue, lock;
  uint32_t timeout;
  int32_t depth;
  bool signalled;
  TMonitor::TWaitingThread waiter;
};

void wait_for_pulse(void* p) {
  auto* w = static_cast<WaitCall*>(p);
  w->signalled = MonitorSupport->WaitOrSignalObject(nullptr, w->waiter.WaitEvent, w->timeout) == 0;
}

// Runs after the wait however it ended, also while an exception raised in
// the support's wait passes: the lock is held again at its depth (the
// caller's own finally may then Exit), the entry on this stack frame leaves
// the queue before the frame goes, and the wait object is freed.
void end_wait(void* p) {
  auto* w = static_cast<WaitCall*>(p);
  TMonitor_Enter(w->lock, INFINITE);
  // A pulse that came after the timeout but before this point dequeued the
  // entry and signalled an object nobody waits on any more: count it as
  // received, or it would be lost while other waiters sleep on.
  if (remove_waiter(w->queue, w->waiter) == false) w->signalled = true;
  w->lock->FRecursionCount = w->depth;
  MonitorSupport->FreeWaitObject(w->waiter.WaitEvent);
}
}  // namespace

bool wait_on(PMonitor queue, PMonitor lock, uint32_t timeout, void* caller) {
  check_owning_thread(lock, caller);
  WaitCall w{queue, lock, timeout, 0, false, {nullptr, current_thread_id(), nullptr}};
  uint32_t delay = 1;
  while ((w.waiter.WaitEvent = MonitorSupport->NewWaitObject()) == nullptr) back_off(delay);
  w.depth = lock->FRecursionCount;
  TMonitor_QueueWaiter(queue, w.waiter);
  lock->FRecursionCount = 1;
  exit_owned(lock);
  call_with_finally(wait_for_pulse, end_wait, &w);
  return w.signalled;
}

}  // namespace detail

using namespace detail;

// ---- Helpers ----

void ZULN_CALL TMonitor_Spin(int32_t Iterations) {
  for (int32_t i = 0; i < Iterations; ++i) __builtin_ia32_pause();
}

void ZULN_CALL TSpinWait_Reset(TMonitor::TSpinWait* Self) { Self->FCount = 0; }

void ZULN_CALL TSpinWait_SpinCycle(TMonitor::TSpinWait* Self) {
  int32_t n = Self->FCount;
  if (n <= 10 && CPUCount > 1) {
    TMonitor_Spin(4 << n);
  } else {
    int32_t c = n >= 10 ? n - 10 : n;
    if (c % 20 == 19)
      Sleep(1);
    else if (c % 5 == 4)
      Sleep(0);
    else
      SwitchToThread();
  }
  int32_t next = static_cast<int32_t>(static_cast<uint32_t>(n) + 1);  // wraps, no overflow
  Self->FCount = next < 0 ? 10 : next;
}

void ZULN_CALL TSpinLock_Enter(TMonitor::TSpinLock* Self) {
  TMonitor::TSpinWait wait{0};
  for (;;) {
    if (load(&Self->FLock) == 0 && cas(&Self->FLock, 0, 1)) return;
    TSpinWait_SpinCycle(&wait);
  }
}

void ZULN_CALL TSpinLock_Exit(TMonitor::TSpinLock* Self) {
  __atomic_exchange_n(&Self->FLock, 0, __ATOMIC_SEQ_CST);
}

// Asks the OS for the level-1 line size; 64 whenever it cannot tell.
int32_t ZULN_CALL TMonitor_GetCacheLineSize() {
  struct CacheDescriptor {
    uint8_t Level, Associativity;
    uint16_t LineSize;
    uint32_t Size, Type;
  };
  struct ProcessorInformation {
    uintptr_t ProcessorMask;
    uint32_t Relationship;
    union {
      CacheDescriptor Cache;
      uint64_t Reserved[2];
    };
  };
  static_assert(sizeof(ProcessorInformation) == 24);
  using Query = win::BOOL(__attribute__((stdcall))*)(ProcessorInformation*, win::DWORD*);
  constexpr win::DWORD error_insufficient_buffer = 122;
  constexpr uint32_t relation_cache = 2;

  // Older systems lack the function: ask first, then call it through the
  // package's delayed import (delayimports.S), never through the lookup.
  void* kernel = GetModuleHandleW(u"kernel32.dll");
  bool present =
      kernel != nullptr && GetProcAddress(kernel, "GetLogicalProcessorInformation") != nullptr;
  int32_t result = 64;
  if (!present) return result;
  auto query = [](ProcessorInformation* buffer, win::DWORD* length) {
    return reinterpret_cast<Query>(zuln_delayed_GetLogicalProcessorInformation)(buffer, length);
  };
  win::DWORD length = 0;
  if (query(nullptr, &length) || GetLastError() != error_insufficient_buffer || length == 0)
    return result;
  auto* info = static_cast<ProcessorInformation*>(SysAllocMem(static_cast<int32_t>(length)));
  if (info == nullptr) return result;
  if (query(info, &length)) {
    for (win::DWORD i = 0; i < length / sizeof(ProcessorInformation); ++i) {
      if (info[i].Relationship == relation_cache && info[i].Cache.Level == 1) {
        result = info[i].Cache.LineSize;
        break;
      }
    }
  }
  SysFreeMem(info);
  return result;
}

// ---- Instance operations ----

PMonitor ZULN_CALL TMonitor_Create() {
  if (__atomic_load_n(&TMonitor_CacheLineSize, __ATOMIC_RELAXED) == 0)
    __atomic_exchange_n(&TMonitor_CacheLineSize, TMonitor_GetCacheLineSize(), __ATOMIC_SEQ_CST);
  if (CPUCount > 1 && __atomic_load_n(&TMonitor_FDefaultSpinCount, __ATOMIC_RELAXED) == 0)
    __atomic_exchange_n(&TMonitor_FDefaultSpinCount, 1000, __ATOMIC_SEQ_CST);
  int32_t size = TMonitor_CacheLineSize;
  if (size < static_cast<int32_t>(sizeof(TMonitor))) size = sizeof(TMonitor);
  auto* m = static_cast<PMonitor>(SysAllocMem(size));  // zero-filled
  if (m == nullptr) ErrorAt(reOutOfMemory, __builtin_return_address(0));
  m->FSpinCount = TMonitor_FDefaultSpinCount;
  return m;
}

void ZULN_CALL TMonitor_Destroy(PMonitor Self) {
  if (MonitorSupport != nullptr && Self->FLockEvent != nullptr)
    MonitorSupport->FreeSyncObject(Self->FLockEvent);
  SysFreeMem(Self);
}

bool ZULN_CALL TMonitor_TryEnter(PMonitor Self) {
  if (Self->FOwningThread == current_thread_id()) {
    ++Self->FRecursionCount;
    return true;
  }
  if (load(&Self->FLockCount) == 0 && cas(&Self->FLockCount, 0, 1)) {
    take_ownership(Self);
    return true;
  }
  return false;
}

bool ZULN_CALL TMonitor_Enter(PMonitor Self, uint32_t Timeout) {
  if (TMonitor_TryEnter(Self)) [[likely]]
    return true;
  if (Timeout == 0) return false;
  return enter_slow(Self, Timeout);
}

void ZULN_CALL TMonitor_Exit(PMonitor Self) {
  check_owning_thread(Self, __builtin_return_address(0));
  exit_owned(Self);
}

bool ZULN_CALL TMonitor_Wait(PMonitor Self, PMonitor ALock, uint32_t Timeout) {
  return wait_on(Self, ALock, Timeout, __builtin_return_address(0));
}

void ZULN_CALL TMonitor_Pulse(PMonitor Self) {
  TMonitor::TWaitingThread* w = TMonitor_DequeueWaiter(Self);
  if (w != nullptr) MonitorSupport->WaitOrSignalObject(w->WaitEvent, nullptr, 0);
}

void ZULN_CALL TMonitor_PulseAll(PMonitor Self) {
  for (TMonitor::TWaitingThread* w; (w = TMonitor_DequeueWaiter(Self)) != nullptr;)
    MonitorSupport->WaitOrSignalObject(w->WaitEvent, nullptr, 0);
}

void* ZULN_CALL TMonitor_GetEvent(PMonitor Self) {
  uint32_t delay = 1;
  for (;;) {
    void* event = __atomic_load_n(&Self->FLockEvent, __ATOMIC_ACQUIRE);
    if (event != nullptr) return event;
    void* fresh = MonitorSupport->NewSyncObject();
    if (fresh == nullptr) {
      back_off(delay);
      continue;
    }
    void* expected = nullptr;
    if (__atomic_compare_exchange_n(&Self->FLockEvent, &expected, fresh, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_ACQUIRE))
      return fresh;
    MonitorSupport->FreeSyncObject(fresh);
    return expected;
  }
}

uint32_t ZULN_CALL TMonitor_CheckOwningThread(PMonitor Self) {
  return check_owning_thread(Self, __builtin_return_address(0));
}

void ZULN_CALL TMonitor_QueueWaiter(PMonitor Self, TMonitor::TWaitingThread& WaitingThread) {
  TSpinLock_Enter(&Self->FQueueLock);
  TMonitor::TWaitingThread* last = Self->FWaitQueue;
  if (last == nullptr) {
    WaitingThread.Next = &WaitingThread;
  } else {
    WaitingThread.Next = last->Next;
    last->Next = &WaitingThread;
  }
  __atomic_store_n(&Self->FWaitQueue, &WaitingThread, __ATOMIC_RELEASE);
  TSpinLock_Exit(&Self->FQueueLock);
}

TMonitor::TWaitingThread* ZULN_CALL TMonitor_DequeueWaiter(PMonitor Self) {
  if (__atomic_load_n(&Self->FWaitQueue, __ATOMIC_ACQUIRE) == nullptr) return nullptr;
  TSpinLock_Enter(&Self->FQueueLock);
  TMonitor::TWaitingThread* last = Self->FWaitQueue;
  TMonitor::TWaitingThread* first = nullptr;
  if (last != nullptr) {
    first = last->Next;
    if (first == last)
      Self->FWaitQueue = nullptr;
    else
      last->Next = first->Next;
    first->Next = nullptr;
  }
  TSpinLock_Exit(&Self->FQueueLock);
  return first;
}

void ZULN_CALL TMonitor_RemoveWaiter(PMonitor Self, TMonitor::TWaitingThread& WaitingThread) {
  remove_waiter(Self, WaitingThread);
}

// ---- Class level ----

void** ZULN_CALL TMonitor_GetFieldAddress(void* AObject) { return monitor_field(AObject); }
void** ZULN_CALL GetMonitorFieldAddress(void* AObject) { return monitor_field(AObject); }

PMonitor ZULN_CALL TMonitor_GetMonitor(void* AObject) { return get_monitor(AObject); }

[[gnu::noinline]] PMonitor detail::install_monitor(void** field) {
  PMonitor fresh = TMonitor_Create();
  auto* cell = reinterpret_cast<uintptr_t*>(field);
  uintptr_t v = __atomic_load_n(cell, __ATOMIC_ACQUIRE);
  while ((v & monMonitorMask) == 0) {
    // A failure caused by bit 0 alone changing leaves v without a monitor
    // and tries again with the same record; a failure because another
    // thread installed one ends the loop with v holding it.
    uintptr_t mine = (v & monFlagsMask) | reinterpret_cast<uintptr_t>(fresh);
    if (__atomic_compare_exchange_n(cell, &v, mine, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
      v = mine;
  }
  auto* winner = reinterpret_cast<PMonitor>(v & monMonitorMask);
  if (winner != fresh) SysFreeMem(fresh);
  return winner;
}

void ZULN_CALL TMonitor_CheckMonitorSupport() {
  check_monitor_support(__builtin_return_address(0));
}

void ZULN_CALL TMonitor_Enter(void* AObject) {
  check_monitor_support(__builtin_return_address(0));
  TMonitor_Enter(get_monitor(AObject), INFINITE);
}

bool ZULN_CALL TMonitor_Enter(void* AObject, uint32_t Timeout) {
  check_monitor_support(__builtin_return_address(0));
  return TMonitor_Enter(get_monitor(AObject), Timeout);
}

bool ZULN_CALL TMonitor_TryEnter(void* AObject) {
  check_monitor_support(__builtin_return_address(0));
  return TMonitor_TryEnter(get_monitor(AObject));
}

void ZULN_CALL TMonitor_Exit(void* AObject) {
  void* caller = __builtin_return_address(0);
  check_monitor_support(caller);
  PMonitor m = get_monitor(AObject);
  check_owning_thread(m, caller);
  exit_owned(m);
}

bool ZULN_CALL TMonitor_Wait(void* AObject, uint32_t Timeout) {
  void* caller = __builtin_return_address(0);
  check_monitor_support(caller);
  PMonitor m = get_monitor(AObject);
  return wait_on(m, m, Timeout, caller);
}

bool ZULN_CALL TMonitor_Wait(void* AObject, void* ALock, uint32_t Timeout) {
  void* caller = __builtin_return_address(0);
  check_monitor_support(caller);
  return wait_on(get_monitor(AObject), get_monitor(ALock), Timeout, caller);
}

void ZULN_CALL TMonitor_Pulse(void* AObject) {
  check_monitor_support(__builtin_return_address(0));
  TMonitor_Pulse(get_monitor(AObject));
}

void ZULN_CALL TMonitor_PulseAll(void* AObject) {
  check_monitor_support(__builtin_return_address(0));
  TMonitor_PulseAll(get_monitor(AObject));
}

void ZULN_CALL TMonitor_Destroy(void* AObject) {
  auto* cell = reinterpret_cast<uintptr_t*>(monitor_field(AObject));
  uintptr_t v = __atomic_load_n(cell, __ATOMIC_ACQUIRE);
  if ((v & monMonitorMask) == 0) return;
  __atomic_exchange_n(cell, 0, __ATOMIC_SEQ_CST);
  TMonitor_Destroy(reinterpret_cast<PMonitor>(v & monMonitorMask));
}

void ZULN_CALL TMonitor_SetSpinCount(void* AObject, int32_t ASpinCount) {
  if (CPUCount > 1)
    __atomic_exchange_n(&get_monitor(AObject)->FSpinCount, ASpinCount, __ATOMIC_SEQ_CST);
}

void ZULN_CALL TMonitor_SetDefaultSpinCount(int32_t AValue) {
  __atomic_exchange_n(&TMonitor_FDefaultSpinCount, AValue, __ATOMIC_SEQ_CST);
}

// ---- Procedural forms: the caller's address reaches the error report ----

bool ZULN_CALL MonitorEnter(void* AObject, uint32_t Timeout) {
  check_monitor_support(__builtin_return_address(0));
  return TMonitor_Enter(get_monitor(AObject), Timeout);
}

bool ZULN_CALL MonitorTryEnter(void* AObject) {
  check_monitor_support(__builtin_return_address(0));
  return TMonitor_TryEnter(get_monitor(AObject));
}

void ZULN_CALL MonitorExit(void* AObject) {
  void* caller = __builtin_return_address(0);
  check_monitor_support(caller);
  PMonitor m = get_monitor(AObject);
  check_owning_thread(m, caller);
  exit_owned(m);
}

bool ZULN_CALL MonitorWait(void* AObject, uint32_t Timeout) {
  void* caller = __builtin_return_address(0);
  check_monitor_support(caller);
  PMonitor m = get_monitor(AObject);
  return wait_on(m, m, Timeout, caller);
}

bool ZULN_CALL MonitorWait(void* AObject, void* ALock, uint32_t Timeout) {
  void* caller = __builtin_return_address(0);
  check_monitor_support(caller);
  return wait_on(get_monitor(AObject), get_monitor(ALock), Timeout, caller);
}

void ZULN_CALL MonitorPulse(void* AObject) {
  check_monitor_support(__builtin_return_address(0));
  TMonitor_Pulse(get_monitor(AObject));
}

void ZULN_CALL MonitorPulseAll(void* AObject) {
  check_monitor_support(__builtin_return_address(0));
  TMonitor_PulseAll(get_monitor(AObject));
}

}  // namespace System

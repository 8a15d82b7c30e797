// The three MonitorSupport tables of monitor_support.h.
//
// (a) An object is a KitEvent: an auto-reset event and whether the last wait
//     on it ended signalled (which consumed the signal). Free pushes it onto
//     a pool; the next New pops it. A wait object whose wait timed out may
//     have been pulsed later, so it is reset before it is pooled; one whose
//     wait ended signalled is already unsignalled.
// (b) An object is a KitWord: one 32-bit word, 1 when signalled. Signal: store
//     1, wake one thread waiting on the address. Wait: exchange the word with
//     0 until it was 1, sleeping on the address in between. Pooled as well.
// (c) (a) with a NewSyncObject that answers nil a given number of times.
//
// The pools are lists under an SRW lock; they only ever grow to the number of
// objects alive at once.

#include <kit/monitor_support.h>

#include <windows.h>

#include <initializer_list>

namespace kit {

namespace {

struct Counters {
  volatile LONG live_sync, live_wait, new_sync, wait_or_signal;
} counters;

struct KitEvent {
  HANDLE handle;
  volatile LONG ended_signalled;
  KitEvent* next;  // in the pool
};

struct KitWord {
  volatile LONG word;
  KitWord* next;  // in the pool
};

template <class T>
struct Pool {
  SRWLOCK lock = SRWLOCK_INIT;
  T* head = nullptr;
  T* pop() {
    AcquireSRWLockExclusive(&lock);
    T* t = head;
    if (t != nullptr) head = t->next;
    ReleaseSRWLockExclusive(&lock);
    return t;
  }
  void push(T* t) {
    AcquireSRWLockExclusive(&lock);
    t->next = head;
    head = t;
    ReleaseSRWLockExclusive(&lock);
  }
};
Pool<KitEvent> event_pool;
Pool<KitWord> word_pool;

// ---- (a) ----
KitEvent* new_event() {
  KitEvent* e = event_pool.pop();
  if (e == nullptr) {
    e = new KitEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr), 0, nullptr};
  }
  e->ended_signalled = 0;
  return e;
}
void free_event(KitEvent* e) {
  if (!e->ended_signalled) ResetEvent(e->handle);
  event_pool.push(e);
}

void* ZULN_CALL ev_new_sync() {
  InterlockedIncrement(&counters.new_sync);
  InterlockedIncrement(&counters.live_sync);
  return new_event();
}
void ZULN_CALL ev_free_sync(void* o) {
  InterlockedDecrement(&counters.live_sync);
  static_cast<KitEvent*>(o)->ended_signalled = 0;  // a lock release may be pending
  free_event(static_cast<KitEvent*>(o));
}
void* ZULN_CALL ev_new_wait() {
  InterlockedIncrement(&counters.live_wait);
  return new_event();
}
void ZULN_CALL ev_free_wait(void* o) {
  InterlockedDecrement(&counters.live_wait);
  free_event(static_cast<KitEvent*>(o));
}
uint32_t ZULN_CALL ev_wait_or_signal(void* signal, void* wait, uint32_t timeout) {
  InterlockedIncrement(&counters.wait_or_signal);
  if (signal != nullptr) SetEvent(static_cast<KitEvent*>(signal)->handle);
  if (wait == nullptr) return 0;
  auto* e = static_cast<KitEvent*>(wait);
  DWORD r = WaitForSingleObject(e->handle, timeout);
  e->ended_signalled = r == WAIT_OBJECT_0;
  return r;
}

System::TMonitorSupport event_table = {ev_new_sync, ev_free_sync, ev_new_wait, ev_free_wait,
                                       ev_wait_or_signal};

// ---- (b) ----
using WaitOnAddressFn = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);
using WakeByAddressFn = void(WINAPI*)(void*);
WaitOnAddressFn wait_on_address;
WakeByAddressFn wake_by_address_single;
bool looked_up;

bool look_up() {
  if (!looked_up) {
    for (const wchar_t* name : {L"api-ms-win-core-synch-l1-2-0.dll", L"kernelbase.dll"}) {
      HMODULE m = LoadLibraryW(name);
      if (m == nullptr) continue;
      auto w = reinterpret_cast<WaitOnAddressFn>(GetProcAddress(m, "WaitOnAddress"));
      auto k = reinterpret_cast<WakeByAddressFn>(GetProcAddress(m, "WakeByAddressSingle"));
      if (w != nullptr && k != nullptr) {
        wait_on_address = w;
        wake_by_address_single = k;
        break;
      }
    }
    looked_up = true;
  }
  return wait_on_address != nullptr;
}

KitWord* new_word() {
  KitWord* w = word_pool.pop();
  if (w == nullptr) w = new KitWord{0, nullptr};
  w->word = 0;
  return w;
}
void* ZULN_CALL addr_new_sync() {
  InterlockedIncrement(&counters.new_sync);
  InterlockedIncrement(&counters.live_sync);
  return new_word();
}
void ZULN_CALL addr_free_sync(void* o) {
  InterlockedDecrement(&counters.live_sync);
  word_pool.push(static_cast<KitWord*>(o));
}
void* ZULN_CALL addr_new_wait() {
  InterlockedIncrement(&counters.live_wait);
  return new_word();
}
void ZULN_CALL addr_free_wait(void* o) {
  InterlockedDecrement(&counters.live_wait);
  word_pool.push(static_cast<KitWord*>(o));
}
uint32_t ZULN_CALL addr_wait_or_signal(void* signal, void* wait, uint32_t timeout) {
  InterlockedIncrement(&counters.wait_or_signal);
  if (signal != nullptr) {
    auto* s = static_cast<KitWord*>(signal);
    // Already signalled: the signal is pending for a thread that has yet to
    // take it, so a second one adds nothing (as with an auto-reset event).
    if (InterlockedExchange(&s->word, 1) == 0) wake_by_address_single(const_cast<LONG*>(&s->word));
  }
  if (wait == nullptr) return 0;
  auto* w = static_cast<KitWord*>(wait);
  DWORD start = GetTickCount();
  for (;;) {
    if (InterlockedExchange(&w->word, 0) != 0) return 0;
    DWORD left = INFINITE;
    if (timeout != INFINITE) {
      DWORD spent = GetTickCount() - start;
      if (spent >= timeout) return WAIT_TIMEOUT;
      left = timeout - spent;
    }
    LONG unsignalled = 0;
    wait_on_address(&w->word, &unsignalled, sizeof(LONG), left);
  }
}

System::TMonitorSupport address_table = {addr_new_sync, addr_free_sync, addr_new_wait,
                                         addr_free_wait, addr_wait_or_signal};

// ---- (c) ----
volatile LONG nil_answers_left;
void* ZULN_CALL failing_new_sync() {
  if (InterlockedDecrement(&nil_answers_left) >= 0) {
    InterlockedIncrement(&counters.new_sync);
    return nullptr;
  }
  return ev_new_sync();
}
System::TMonitorSupport failing_table = {failing_new_sync, ev_free_sync, ev_new_wait, ev_free_wait,
                                         ev_wait_or_signal};

}  // namespace

System::TMonitorSupport* event_monitor_support() { return &event_table; }

bool address_waits_available() { return look_up(); }

System::TMonitorSupport* address_monitor_support() {
  return look_up() ? &address_table : &event_table;
}

System::TMonitorSupport* failing_monitor_support(int nil_answers) {
  InterlockedExchange(&nil_answers_left, nil_answers);
  return &failing_table;
}

MonitorSupportCounts monitor_support_counts() {
  return {counters.live_sync, counters.live_wait, counters.new_sync, counters.wait_or_signal};
}

}  // namespace kit

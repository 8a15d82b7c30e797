// Object monitors: the lock protocol, the wait queue, the class-level and
// procedural entries and their errors, with the kit's support tables.

#include "monitor_fixture.h"

#include <memory>

#include <vector>

namespace {

using namespace monitor_test;
using System::PMonitor;
using System::TMonitor;

// Shared state for the TEST_F cases: the event support table is installed first, then a fresh
// lockable object is made. TearDown runs before the members are destroyed, so obj is freed while
// the table is still in place. A test that frees obj itself has to put a new object there.
struct Monitors : testing::Test {
  kit::ScopedMonitorSupport support{kit::event_monitor_support()};
  void* obj = new_object();
  void TearDown() override { free_object(obj); }
};

// The inner scope takes away the table that the fixture installed. Each entry runs on its own
// fresh object, so a monitor field that is still 0 afterwards shows that the failing call did not
// even create a monitor. GetMonitor and SetSpinCount then work on obj under the same missing
// support.
TEST_F(Monitors, EveryOperationNeedsSupportButGetMonitorAndSetSpinCount) {
  kit::ScopedMonitorSupport none(nullptr);
  struct Case {
    const char* name;
    std::function<void(void*)> op;
  };
  const Case cases[] = {
      {"Enter", [](void* o) { System::TMonitor_Enter(o); }},
      {"Enter(timeout)", [](void* o) { System::TMonitor_Enter(o, 10u); }},
      {"TryEnter", [](void* o) { System::TMonitor_TryEnter(o); }},
      {"Exit", [](void* o) { System::TMonitor_Exit(o); }},
      {"Wait", [](void* o) { System::TMonitor_Wait(o, 10u); }},
      {"Wait(lock)", [](void* o) { System::TMonitor_Wait(o, o, 10u); }},
      {"Pulse", [](void* o) { System::TMonitor_Pulse(o); }},
      {"PulseAll", [](void* o) { System::TMonitor_PulseAll(o); }},
      {"MonitorEnter", [](void* o) { System::MonitorEnter(o); }},
      {"MonitorTryEnter", [](void* o) { System::MonitorTryEnter(o); }},
      {"MonitorExit", [](void* o) { System::MonitorExit(o); }},
      {"MonitorWait", [](void* o) { System::MonitorWait(o, 10u); }},
      {"MonitorWait(lock)", [](void* o) { System::MonitorWait(o, o, 10u); }},
      {"MonitorPulse", [](void* o) { System::MonitorPulse(o); }},
      {"MonitorPulseAll", [](void* o) { System::MonitorPulseAll(o); }},
      {"CheckMonitorSupport", [](void*) { System::TMonitor_CheckMonitorSupport(); }},
  };
  for (const Case& c : cases) {
    void* fresh = new_object();
    EXPECT_EQ(error_of([&] { c.op(fresh); }), System::reNoMonitorSupport) << c.name;
    EXPECT_EQ(field_of(fresh), 0u) << c.name << ": the error comes before anything is done";
    free_object(fresh);
  }
  PMonitor m = System::TMonitor_GetMonitor(obj);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(monitor_of(obj), m);
  System::TMonitor_SetSpinCount(obj, 77);
  // SetSpinCount takes effect only with more than one processor, so 77 is stored there and 0 stays
  // on a single processor.
  EXPECT_EQ(m->FSpinCount, System::CPUCount > 1 ? 77 : 0);
}

// The field fills the last pointer-sized word of the instance. With a size of 20 bytes and 4-byte
// pointers it starts at 20 - 4 = 16.
TEST_F(Monitors, FieldAddressIsTheLastWordOfTheInstance) {
  Class wide("TWide", 20);
  void* o = wide.make();
  EXPECT_EQ(reinterpret_cast<char*>(System::TMonitor_GetFieldAddress(o)),
            static_cast<char*>(o) + 16);
  EXPECT_EQ(System::GetMonitorFieldAddress(o), System::TMonitor_GetFieldAddress(o));
  free_object(o);
}

// Two Enters and a TryEnter by one thread give a recursion count of 3, while the lock word stays
// at 1 because nesting does not count there. Two Exits leave depth 1, so another thread is still
// refused; the third clears both the lock word and the owner.
TEST_F(Monitors, NestedEnterIsReleasedByTheLastExitOnly) {
  System::TMonitor_Enter(obj);
  System::TMonitor_Enter(obj);
  ASSERT_TRUE(System::TMonitor_TryEnter(obj));
  PMonitor m = monitor_of(obj);
  EXPECT_EQ(m->FRecursionCount, 3);
  EXPECT_EQ(m->FLockCount, 1);
  EXPECT_EQ(m->FOwningThread, GetCurrentThreadId());
  // The probe needs a second thread, since TryEnter on the owning thread would succeed as one more
  // nested level. It undoes a successful entry at once, and got is read only after the join.
  auto other_can_enter = [&] {
    bool got = false;
    Thread t([&] {
      got = System::TMonitor_TryEnter(obj);
      if (got) System::TMonitor_Exit(obj);
    });
    t.join();
    return got;
  };
  System::TMonitor_Exit(obj);
  System::TMonitor_Exit(obj);
  EXPECT_FALSE(other_can_enter());
  System::TMonitor_Exit(obj);
  EXPECT_EQ(m->FLockCount, 0);
  EXPECT_EQ(m->FOwningThread, 0u);
  EXPECT_TRUE(other_can_enter());
}

// Mixes the class-level and procedural entries to show that they nest on the same monitor. Without
// contention no sync object is requested and nothing is signalled, so FLockEvent is still null
// after 100 rounds: the event is made only when it is needed.
TEST_F(Monitors, UncontendedEnterAndExitNeverCallTheSupport) {
  kit::MonitorSupportCounts before = kit::monitor_support_counts();
  for (int i = 0; i < 100; ++i) {
    System::TMonitor_Enter(obj);
    System::MonitorEnter(obj);
    System::MonitorExit(obj);
    System::TMonitor_Exit(obj);
  }
  kit::MonitorSupportCounts after = kit::monitor_support_counts();
  EXPECT_EQ(after.new_sync_calls, before.new_sync_calls);
  EXPECT_EQ(after.wait_or_signal_calls, before.wait_or_signal_calls);
  EXPECT_EQ(monitor_of(obj)->FLockEvent, nullptr);
}

TEST_F(Monitors, ExitOrWaitWithoutOwningTheLockIs235) {
  void* never = new_object();
  EXPECT_EQ(error_of([&] { System::TMonitor_Exit(never); }), System::reMonitorNotLocked);
  EXPECT_EQ(error_of([&] { System::MonitorExit(never); }), System::reMonitorNotLocked);
  EXPECT_EQ(error_of([&] { System::TMonitor_Wait(never, 0u); }), System::reMonitorNotLocked);
  EXPECT_EQ(error_of([&] { System::TMonitor_CheckOwningThread(monitor_of(never)); }),
            System::reMonitorNotLocked);
  free_object(never);

  System::TMonitor_Enter(obj);
  uint32_t from_other_thread = 0;
  // error_of has to run inside the thread, because the run-time error is raised and caught on the
  // thread that calls Exit. The failed Exit must leave the main thread as owner, which the
  // CheckOwningThread call after the join confirms.
  Thread t([&] { from_other_thread = error_of([&] { System::TMonitor_Exit(obj); }); });
  t.join();
  EXPECT_EQ(from_other_thread, System::reMonitorNotLocked);
  EXPECT_EQ(System::TMonitor_CheckOwningThread(monitor_of(obj)), GetCurrentThreadId());
  System::TMonitor_Exit(obj);
}

// Two manual-reset events fix the order: held tells the main thread that the owner has the lock,
// and done keeps the owner inside until the checks are over. Without them, the attempts could run
// before the lock was taken or after it was released.
TEST_F(Monitors, EnterWithTimeoutZeroOnAHeldLockFailsAtOnce) {
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Thread owner([&] {
    System::TMonitor_Enter(obj);
    SetEvent(held);
    WaitForSingleObject(done, INFINITE);
    System::TMonitor_Exit(obj);
  });
  WaitForSingleObject(held, INFINITE);
  kit::MonitorSupportCounts before = kit::monitor_support_counts();
  EXPECT_FALSE(System::TMonitor_Enter(obj, 0u));
  EXPECT_FALSE(System::TMonitor_TryEnter(obj));
  EXPECT_FALSE(System::MonitorTryEnter(obj));
  // Attempts with no time to wait must fail without asking for a sync object, and must leave the
  // lock word at the owner's 1.
  EXPECT_EQ(kit::monitor_support_counts().new_sync_calls, before.new_sync_calls);
  EXPECT_EQ(monitor_of(obj)->FLockCount, 1);
  // A short timeout blocks, gives up and takes its 2 back out of the word.
  System::TMonitor_SetSpinCount(obj, 0);
  EXPECT_FALSE(System::TMonitor_Enter(obj, 30u));
  // A blocked entry adds 2 to the word, making 1 + 2 = 3 during the wait. Giving up has to
  // subtract it again, or the word would go on reporting a waiter that has left.
  EXPECT_EQ(monitor_of(obj)->FLockCount, 1);
  SetEvent(done);
  owner.join();
  EXPECT_TRUE(System::TMonitor_Enter(obj, 0u));
  System::TMonitor_Exit(obj);
  CloseHandle(held);
  CloseHandle(done);
}

TEST_F(Monitors, GetMonitorKeepsTheWeakBitAndTheFinalDestroyClearsIt) {
  // Bit 0 of the field is a flag that shares the word with the monitor pointer. Setting it before
  // a monitor exists checks that installing one merges the pointer with the bit instead of
  // overwriting it. This is also why monitor_of masks that bit off.
  field_of(obj) = 1;
  PMonitor m = System::TMonitor_GetMonitor(obj);
  EXPECT_EQ(field_of(obj), reinterpret_cast<uintptr_t>(m) | 1);
  EXPECT_EQ(System::TMonitor_GetMonitor(obj), m);
  System::TMonitor_Enter(obj);
  System::TMonitor_Exit(obj);
  EXPECT_EQ(field_of(obj) & 1, 1u);
  System::TMonitor_Destroy(obj);
  EXPECT_EQ(field_of(obj), 0u);
  // Only the flag, no monitor: Destroy leaves the field alone.
  field_of(obj) = 1;
  System::TMonitor_Destroy(obj);
  EXPECT_EQ(field_of(obj), 1u);
  // Removes the flag that was set by hand, so TearDown frees an object whose monitor field is 0.
  field_of(obj) = 0;
}

TEST_F(Monitors, ANewMonitorIsACacheLineOfZerosWithTheDefaultSpinCount) {
  PMonitor m = System::TMonitor_GetMonitor(obj);
  int32_t line = System::TMonitor_CacheLineSize;
  EXPECT_EQ(line, System::TMonitor_GetCacheLineSize());
  EXPECT_GT(line, 0);
  // A power of two has a single bit set, so it shares no bit with the number below it: 64 & 63 is
  // 0, while 48 & 47 is 32.
  EXPECT_EQ(line & (line - 1), 0) << line;
  // The bitwise OR is 0 only when all three fields are 0, so one check covers them.
  EXPECT_EQ(m->FLockCount | m->FRecursionCount | static_cast<int32_t>(m->FOwningThread), 0);
  EXPECT_EQ(m->FLockEvent, nullptr);
  EXPECT_EQ(m->FWaitQueue, nullptr);
  EXPECT_EQ(m->FSpinCount, System::TMonitor_FDefaultSpinCount);
  if (System::CPUCount > 1) EXPECT_EQ(System::TMonitor_FDefaultSpinCount, 1000);
}

// Both globals are process-wide, so they are saved first and restored at the end. The checks
// between are EXPECTs, which let the restore run even when one fails. A default of 0 lets the next
// new monitor choose it: it stays 0 with one processor and becomes 1000 with four.
TEST_F(Monitors, SpinCountsFollowTheProcessorCount) {
  int32_t saved_cpus = System::CPUCount;
  int32_t saved_default = System::TMonitor_FDefaultSpinCount;

  System::CPUCount = 1;
  System::TMonitor_FDefaultSpinCount = 0;
  void* one = new_object();
  EXPECT_EQ(System::TMonitor_GetMonitor(one)->FSpinCount, 0);
  EXPECT_EQ(System::TMonitor_FDefaultSpinCount, 0);
  System::TMonitor_SetSpinCount(one, 500);
  EXPECT_EQ(System::TMonitor_GetMonitor(one)->FSpinCount, 0) << "ignored on one processor";
  free_object(one);

  System::CPUCount = 4;
  System::TMonitor_FDefaultSpinCount = 0;
  void* four = new_object();
  EXPECT_EQ(System::TMonitor_GetMonitor(four)->FSpinCount, 1000);
  System::TMonitor_SetSpinCount(four, 500);
  EXPECT_EQ(System::TMonitor_GetMonitor(four)->FSpinCount, 500);
  System::TMonitor_SetDefaultSpinCount(7);
  void* later = new_object();
  EXPECT_EQ(System::TMonitor_GetMonitor(later)->FSpinCount, 7);
  EXPECT_EQ(System::TMonitor_GetMonitor(four)->FSpinCount, 500) << "only later monitors";
  free_object(four);
  free_object(later);

  System::CPUCount = saved_cpus;
  System::TMonitor_FDefaultSpinCount = saved_default;
}

// A replacement memory manager that counts what goes through it.
System::TMemoryManagerEx saved_manager;
long manager_calls;
void* ZULN_CALL counting_get(int32_t n) {
  ++manager_calls;
  return saved_manager.GetMem(n);
}
int32_t ZULN_CALL counting_free(void* p) {
  ++manager_calls;
  return saved_manager.FreeMem(p);
}
void* ZULN_CALL counting_realloc(void* p, int32_t n) {
  ++manager_calls;
  return saved_manager.ReallocMem(p, n);
}
void* ZULN_CALL counting_alloc(int32_t n) {
  ++manager_calls;
  return saved_manager.AllocMem(n);
}

TEST_F(Monitors, MonitorBlocksBypassAReplacementMemoryManager) {
  void* o = new_object();  // the object itself through the installed manager
  // saved_manager has to be filled before the counting manager is installed, because the counting
  // functions forward to it.
  System::GetMemoryManager(&saved_manager);
  System::TMemoryManagerEx counting = saved_manager;
  counting.GetMem = counting_get;
  counting.FreeMem = counting_free;
  counting.ReallocMem = counting_realloc;
  counting.AllocMem = counting_alloc;
  System::SetMemoryManager(&counting);
  manager_calls = 0;
  System::PMonitor m = System::TMonitor_GetMonitor(o);
  System::TMonitor_Enter(o);
  System::TMonitor_Exit(o);
  System::TMonitor_Destroy(o);  // the monitor alone, the object stays
  // The count is taken before the old manager returns and before o is freed, so it covers just the
  // monitor's creation, one lock cycle and its destruction.
  long calls = manager_calls;
  System::SetMemoryManager(&saved_manager);
  EXPECT_NE(m, nullptr);
  EXPECT_EQ(calls, 0) << "the monitor block came from SysAllocMem and went back with SysFreeMem";
  free_object(o);
}

TEST(MonitorSpinWait, CyclesCountUpAndWrapToTen) {
  // Starts from a nonzero count so that Reset has something to clear.
  TMonitor::TSpinWait w{123};
  System::TSpinWait_Reset(&w);
  EXPECT_EQ(w.FCount, 0);
  for (int i = 1; i <= 12; ++i) {
    System::TSpinWait_SpinCycle(&w);
    EXPECT_EQ(w.FCount, i);
  }
  // From the largest 32-bit signed value the next cycle continues at 10, not at a negative number
  // or at 0, so a long spin does not go back through the first cycles.
  w.FCount = 0x7FFFFFFF;
  System::TSpinWait_SpinCycle(&w);
  EXPECT_EQ(w.FCount, 10);

  TMonitor::TSpinLock l{0};
  System::TSpinLock_Enter(&l);
  EXPECT_EQ(l.FLock, 1);
  System::TSpinLock_Exit(&l);
  EXPECT_EQ(l.FLock, 0);
}

// The queue on its own: records on the stack, no threads.
TEST(MonitorQueue, FifoWithRemovalAnywhere) {
  TMonitor m{};
  TMonitor::TWaitingThread w[5] = {};
  EXPECT_EQ(System::TMonitor_DequeueWaiter(&m), nullptr);
  System::TMonitor_RemoveWaiter(&m, w[0]);  // empty: nothing happens
  EXPECT_EQ(m.FWaitQueue, nullptr);

  for (auto& x : w) System::TMonitor_QueueWaiter(&m, x);
  // FWaitQueue points at the newest waiter, and its Next is the oldest. One pointer therefore
  // reaches both ends of the ring: appending happens after w[4] and dequeuing starts at w[0].
  EXPECT_EQ(m.FWaitQueue, &w[4]);
  EXPECT_EQ(m.FWaitQueue->Next, &w[0]);
  System::TMonitor_RemoveWaiter(&m, w[2]);  // the middle
  System::TMonitor_RemoveWaiter(&m, w[4]);  // the newest
  System::TMonitor_RemoveWaiter(&m, w[4]);  // no longer there: nothing happens
  // With w[2] and w[4] gone the order is w[0], w[1], w[3], so the queue pointer has to step back
  // to w[3]. Once w[0] is removed as well, dequeuing yields w[1], then w[3].
  EXPECT_EQ(m.FWaitQueue, &w[3]);
  System::TMonitor_RemoveWaiter(&m, w[0]);  // the oldest
  EXPECT_EQ(System::TMonitor_DequeueWaiter(&m), &w[1]);
  EXPECT_EQ(System::TMonitor_DequeueWaiter(&m), &w[3]);
  EXPECT_EQ(System::TMonitor_DequeueWaiter(&m), nullptr);
  EXPECT_EQ(m.FWaitQueue, nullptr);

  System::TMonitor_QueueWaiter(&m, w[1]);
  EXPECT_EQ(w[1].Next, &w[1]);  // a ring of one
  System::TMonitor_RemoveWaiter(&m, w[1]);
  EXPECT_EQ(m.FWaitQueue, nullptr);
  EXPECT_EQ(m.FQueueLock.FLock, 0);
}

TEST_F(Monitors, ATimedOutWaitIsFalseAndReturnsHoldingTheLockAtItsDepth) {
  // Runs under both tables, since Wait must clean up the same way for either. Each pass starts at
  // depth 2, waits once with a short timeout and once with 0, and must end at depth 2 with the
  // lock word at 1.
  for (auto* table : {kit::event_monitor_support(), kit::address_monitor_support()}) {
    kit::ScopedMonitorSupport s(table);
    long live = kit::monitor_support_counts().live_wait_objects;
    System::TMonitor_Enter(obj);
    System::TMonitor_Enter(obj);
    EXPECT_FALSE(System::TMonitor_Wait(obj, 20u));
    EXPECT_FALSE(System::MonitorWait(obj, obj, 0u));
    PMonitor m = monitor_of(obj);
    EXPECT_EQ(m->FOwningThread, GetCurrentThreadId());
    EXPECT_EQ(m->FRecursionCount, 2);
    EXPECT_EQ(m->FLockCount, 1);
    EXPECT_EQ(m->FWaitQueue, nullptr) << "the timed-out waiter removed itself";
    EXPECT_EQ(kit::monitor_support_counts().live_wait_objects, live) << "wait object freed";
    System::TMonitor_Exit(obj);
    System::TMonitor_Exit(obj);
  }
}

TEST_F(Monitors, WaitReleasesEveryLevelAndRestoresTheDepth) {
  // The lock is taken before the pulser starts, so its Pulse cannot come before the main thread
  // has begun to wait; otherwise the infinite Wait could miss it.
  for (int i = 0; i < 3; ++i) System::TMonitor_Enter(obj);
  bool entered = false;
  Thread pulser([&] {
    System::TMonitor_Enter(obj);  // possible only once Wait released all three levels
    entered = true;
    System::TMonitor_Pulse(obj);
    System::TMonitor_Exit(obj);
  });
  EXPECT_TRUE(System::TMonitor_Wait(obj, INFINITE));
  EXPECT_TRUE(entered);
  EXPECT_EQ(monitor_of(obj)->FRecursionCount, 3);
  for (int i = 0; i < 3; ++i) System::TMonitor_Exit(obj);
  pulser.join();
  EXPECT_EQ(monitor_of(obj)->FLockCount, 0);
}

// A support table whose wait on a wait object times out, but where a pulse
// lands right after the timeout, before Wait removes its entry.
System::PMonitor late_pulse_queue;
uint32_t ZULN_CALL late_pulse_wait(void* signal, void* wait, uint32_t timeout) {
  // A null wait object marks a call that only signals. It goes on to the real table, so the Pulse
  // made below, which comes back through this function, completes normally.
  if (wait == nullptr) return kit::event_monitor_support()->WaitOrSignalObject(signal, nullptr, 0);
  System::TMonitor_Pulse(late_pulse_queue);  // signals `wait`, whose waiter gave up
  (void)timeout;
  return WAIT_TIMEOUT;
}

// The callback pulses while the waiter is still queued, then reports a timeout. Wait must notice
// that its entry was already taken out and answer True, or that pulse would have woken nobody. The
// callback receives no monitor, so it finds the queue through late_pulse_queue.
TEST_F(Monitors, APulseBetweenTheTimeoutAndTheRemovalIsNotLost) {
  System::TMonitorSupport late = *kit::event_monitor_support();
  late.WaitOrSignalObject = late_pulse_wait;
  kit::ScopedMonitorSupport s(&late);
  late_pulse_queue = System::TMonitor_GetMonitor(obj);
  long live = kit::monitor_support_counts().live_wait_objects;
  System::TMonitor_Enter(obj);
  EXPECT_TRUE(System::TMonitor_Wait(obj, 10u)) << "the pulse dequeued this waiter";
  EXPECT_EQ(monitor_of(obj)->FRecursionCount, 1);
  System::TMonitor_Exit(obj);
  EXPECT_EQ(kit::monitor_support_counts().live_wait_objects, live);
}

// A support table whose wait on a wait object ends in an exception (a
// run-time error raised inside the callback).
uint32_t ZULN_CALL raising_wait(void* signal, void* wait, uint32_t) {
  if (wait == nullptr) return kit::event_monitor_support()->WaitOrSignalObject(signal, nullptr, 0);
  RaiseException(testsupport::kRunErrorException | System::reInvalidOp, 0, 0, nullptr);
  return 0;
}

// The waiter's record lives on the stack of the Wait call, so an exception passing through must
// unlink it before that frame is gone. The lock is also taken back at depth 2, so the caller's two
// Exits still balance.
TEST_F(Monitors, AWaitLeftByAnExceptionUnqueuesFreesAndHoldsTheLockAgain) {
  System::TMonitorSupport raising = *kit::event_monitor_support();
  raising.WaitOrSignalObject = raising_wait;
  kit::ScopedMonitorSupport s(&raising);
  long live = kit::monitor_support_counts().live_wait_objects;
  System::TMonitor_Enter(obj);
  System::TMonitor_Enter(obj);
  EXPECT_EQ(error_of([&] { System::TMonitor_Wait(obj, INFINITE); }), System::reInvalidOp);
  PMonitor m = monitor_of(obj);
  EXPECT_EQ(m->FWaitQueue, nullptr) << "the waiter on the dead stack frame is unqueued";
  EXPECT_EQ(kit::monitor_support_counts().live_wait_objects, live) << "wait object freed";
  EXPECT_EQ(m->FOwningThread, GetCurrentThreadId()) << "the caller's own finally may Exit";
  EXPECT_EQ(m->FRecursionCount, 2);
  EXPECT_EQ(m->FLockCount, 1);
  System::TMonitor_Exit(obj);
  System::TMonitor_Exit(obj);
  EXPECT_EQ(m->FLockCount, 0);
}

TEST_F(Monitors, GetEventRetriesWhileNewSyncObjectAnswersNil) {
  kit::ScopedMonitorSupport s(kit::failing_monitor_support(3));
  long before = kit::monitor_support_counts().new_sync_calls;
  PMonitor m = System::TMonitor_GetMonitor(obj);
  void* event = System::TMonitor_GetEvent(m);
  EXPECT_NE(event, nullptr);
  // Three requests are answered with nil and the fourth succeeds, hence 3 + 1 = 4 calls.
  EXPECT_EQ(kit::monitor_support_counts().new_sync_calls - before, 4);
  EXPECT_EQ(System::TMonitor_GetEvent(m), event) << "made once";
  long live = kit::monitor_support_counts().live_sync_objects;
  free_object(obj);  // the monitor goes with the object, its sync object with it
  EXPECT_EQ(kit::monitor_support_counts().live_sync_objects, live - 1);
  obj = new_object();
}

TEST_F(Monitors, PulsesWakeWaitersInArrivalOrderAndATimedOutOneLeavesTheOrder) {
  for (auto* table : {kit::event_monitor_support(), kit::address_monitor_support()}) {
    kit::ScopedMonitorSupport s(table);
    // Walks the ring from the oldest waiter, last->Next, up to and including last. A ring of one
    // has Next pointing to itself and counts as 1.
    auto queue_length = [&] {
      int n = 0;
      TMonitor::TWaitingThread* last = monitor_of(obj)->FWaitQueue;
      if (last == nullptr) return 0;
      for (auto* w = last->Next;; w = w->Next) {
        ++n;
        if (w == last) break;
      }
      return n;
    };
    auto locked_queue_length = [&] {
      System::TMonitor_Enter(obj);
      int len = queue_length();
      System::TMonitor_Exit(obj);
      return len;
    };
    // The queue must be a, b, c, d before b's timeout runs out. On a busy
    // machine it can run out sooner (b leaves before c or d has queued, and
    // the queue never reaches four): then the waiters are let go and the
    // queue is built again with b waiting twice as long.
    for (uint32_t b_timeout = 40;; b_timeout *= 2) {
      std::vector<int> woken;
      volatile LONG finished = 0;
      volatile bool timed_out_result = true;
      // id and timeout are captured by value because they end with this call, while the thread
      // runs the returned function later. Everything else is shared by reference. woken is
      // appended while the lock is held, and finished is raised after Exit, so it counts threads
      // that are done with the lock.
      auto waiter = [&](int id, uint32_t timeout) {
        return [&, id, timeout] {
          System::TMonitor_Enter(obj);
          bool got = System::TMonitor_Wait(obj, timeout);
          if (got) woken.push_back(id);
          if (!got) timed_out_result = false;
          System::TMonitor_Exit(obj);
          InterlockedIncrement(&finished);
        };
      };
      // Threads queue one after the other: each one's Wait must be queued
      // before the next starts (the main thread reads the queue under the
      // lock). False when b timed out first (only b can finish yet).
      auto queued = [&](int n) {
        int len = 0;
        wait_until([&] {
          len = locked_queue_length();
          return len == n || finished != 0;
        });
        return len == n;
      };
      const uint32_t timeouts[4] = {INFINITE, b_timeout, INFINITE, INFINITE};
      std::vector<std::unique_ptr<Thread>> threads;
      bool formed = true;
      while (formed && threads.size() < 4) {
        threads.push_back(std::make_unique<Thread>(
            waiter(static_cast<int>(threads.size()) + 1, timeouts[threads.size()])));
        formed = queued(static_cast<int>(threads.size()));
      }
      if (!formed) {
        const int others = static_cast<int>(threads.size()) - 1;
        // Everyone but b must be queued before PulseAll, or a late waiter would miss it and sleep
        // forever, and the join would hang. If b leaves after three threads have started, this
        // waits for a and c, a length of 2.
        wait_until([&] { return locked_queue_length() == others; });
        System::TMonitor_Enter(obj);
        System::TMonitor_PulseAll(obj);
        System::TMonitor_Exit(obj);
        threads.clear();  // joins
        continue;
      }
      threads[1]->join();  // b: timed out and removed itself
      EXPECT_FALSE(timed_out_result);
      EXPECT_EQ(queue_length(), 3);
      // b has already raised finished to 1, so after the first pulse it must reach 2, then 3 and
      // 4. Waiting for each step before the next pulse keeps the order in woken the order of the
      // pulses.
      for (int expected = 1; expected <= 3; ++expected) {
        System::TMonitor_Enter(obj);
        System::TMonitor_Pulse(obj);
        System::TMonitor_Exit(obj);
        wait_until([&] { return finished == expected + 1; });
      }
      EXPECT_EQ(woken, (std::vector<int>{1, 3, 4}));
      System::TMonitor_PulseAll(obj);  // nobody left: nothing happens
      EXPECT_EQ(queue_length(), 0);
      threads.clear();
      break;
    }
  }
}

// The waiters queue on obj but hold and release the monitor of lock, so the two roles belong to
// different objects. PulseAll goes to the queue object, and each waiter must take lock's monitor
// again before it returns.
TEST_F(Monitors, PulseAllWakesEveryWaiterOfTheQueueObject) {
  void* lock = new_object();
  volatile LONG awake = 0;
  std::vector<Thread*> threads;
  for (int i = 0; i < 4; ++i)
    threads.push_back(new Thread([&] {
      System::MonitorEnter(lock);
      // Waits on obj's queue while releasing lock's monitor.
      if (System::MonitorWait(obj, lock, INFINITE)) InterlockedIncrement(&awake);
      System::MonitorExit(lock);
    }));
  wait_until([&] {
    System::TMonitor_Enter(lock);
    bool all = false;
    // obj may have no monitor until the first waiter arrives, so null is handled before the queue
    // is read. The poll holds lock's monitor, the one the waiters hold when they call Wait.
    // Counting starts at 1 for last itself.
    if (TMonitor::TWaitingThread* last = monitor_of(obj) ? monitor_of(obj)->FWaitQueue : nullptr) {
      int n = 1;
      for (auto* w = last->Next; w != last; w = w->Next) ++n;
      all = n == 4;
    }
    System::TMonitor_Exit(lock);
    return all;
  });
  System::MonitorPulseAll(obj);
  // Deleting a Thread joins it, so awake is final and lock is no longer in use when the checks and
  // free_object follow.
  for (Thread* t : threads) delete t;
  EXPECT_EQ(awake, 4);
  EXPECT_EQ(monitor_of(lock)->FLockCount, 0);
  free_object(lock);
}

}  // namespace

// Monitors under threads: one monitor installed however many threads race
// for it, exact counts under contention with every support table and with
// spinning off, and producers and consumers on a bounded queue with the
// two-object Wait. Every test does a fixed amount of work.

#include "monitor_fixture.h"

#include <memory>
#include <vector>

namespace {

using namespace monitor_test;
using System::PMonitor;

struct Table {
  const char* name;
  System::TMonitorSupport* (*get)();
};
System::TMonitorSupport* failing() { return kit::failing_monitor_support(5); }
const Table tables[] = {{"events", kit::event_monitor_support},
                        {"address waits", kit::address_monitor_support},
                        {"failing NewSyncObject", failing}};

// Starts n threads that wait for one start signal, then run body(i).
void run_threads(int n, const std::function<void(int)>& body) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < n; ++i)
    threads.push_back(std::make_unique<Thread>([&, i] {
      WaitForSingleObject(go, INFINITE);
      body(i);
    }));
  SetEvent(go);
  threads.clear();  // joins
  CloseHandle(go);
}

TEST(MonitorThreads, RacingGetMonitorInstallsOneMonitorAndKeepsTheWeakBit) {
  for (int round = 0; round < 20; ++round) {
    void* obj = new_object();
    field_of(obj) = 1;
    PMonitor seen[8] = {};
    run_threads(8, [&](int i) { seen[i] = System::TMonitor_GetMonitor(obj); });
    for (PMonitor m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(field_of(obj), reinterpret_cast<uintptr_t>(seen[0]) | 1);
    field_of(obj) &= ~uintptr_t{1};
    free_object(obj);
  }
}

TEST(MonitorThreads, ContendedIncrementsAreExactWithEveryTable) {
  for (const Table& t : tables) {
    for (int spin : {-1, 0}) {  // -1: the default spin count; 0: block at once
      kit::ScopedMonitorSupport s(t.get());
      long live_sync = kit::monitor_support_counts().live_sync_objects;
      void* obj = new_object();
      if (spin == 0) System::TMonitor_SetSpinCount(obj, 0);
      constexpr int per_thread = 5000;  // 40,000 contended entries a case
      long counter = 0;
      run_threads(8, [&](int i) {
        for (int k = 0; k < per_thread; ++k) {
          if ((k + i) % 3 == 0) {
            System::TMonitor_Enter(obj);
            System::TMonitor_Enter(obj);  // nested
            ++counter;
            System::TMonitor_Exit(obj);
            System::TMonitor_Exit(obj);
          } else if ((k + i) % 3 == 1) {
            while (!System::MonitorEnter(obj, 1)) {}
            ++counter;
            System::MonitorExit(obj);
          } else {
            System::TMonitor_Enter(obj);
            ++counter;
            System::TMonitor_Exit(obj);
          }
        }
      });
      EXPECT_EQ(counter, 8L * per_thread) << t.name << " spin " << spin;
      EXPECT_EQ(monitor_of(obj)->FLockCount, 0) << t.name;
      free_object(obj);
      EXPECT_EQ(kit::monitor_support_counts().live_sync_objects, live_sync) << t.name;
    }
  }
}

// A bounded queue guarded by `lock`, with waiters on `not_full` and
// `not_empty` (the two-object Wait: queue of one object, lock of another).
struct BoundedQueue {
  static constexpr int capacity = 4;
  int items[capacity];
  int head = 0, count = 0;
  void* lock = new_object();
  void* not_full = new_object();
  void* not_empty = new_object();
  ~BoundedQueue() {
    free_object(lock);
    free_object(not_full);
    free_object(not_empty);
  }
  void put(int v) {
    System::TMonitor_Enter(lock);
    while (count == capacity) System::TMonitor_Wait(not_full, lock, INFINITE);
    items[(head + count) % capacity] = v;
    ++count;
    System::TMonitor_Pulse(not_empty);
    System::TMonitor_Exit(lock);
  }
  int take() {
    System::TMonitor_Enter(lock);
    while (count == 0) System::TMonitor_Wait(not_empty, lock, INFINITE);
    int v = items[head];
    head = (head + 1) % capacity;
    --count;
    System::TMonitor_Pulse(not_full);
    System::TMonitor_Exit(lock);
    return v;
  }
};

TEST(MonitorThreads, EightProducersAndEightConsumersMoveEveryItemOnce) {
  for (const Table& t : tables) {
    kit::ScopedMonitorSupport s(t.get());
    long live_wait = kit::monitor_support_counts().live_wait_objects;
    constexpr int per_producer = 1500;  // 12,000 items through a 4-slot queue
    auto* q = new BoundedQueue;
    long long sums[16] = {};
    int taken[16] = {};
    run_threads(16, [&](int i) {
      if (i < 8) {
        for (int k = 1; k <= per_producer; ++k) q->put(i * per_producer + k);
      } else {
        for (int k = 0; k < per_producer; ++k) {
          sums[i] += q->take();
          ++taken[i];
        }
      }
    });
    long long total = 0;
    int count = 0;
    for (int i = 8; i < 16; ++i) {
      total += sums[i];
      count += taken[i];
    }
    const long long n = 8LL * per_producer;
    EXPECT_EQ(count, n) << t.name;
    EXPECT_EQ(total, n * (n + 1) / 2) << t.name;  // 1 .. n, each once
    EXPECT_EQ(q->count, 0) << t.name;
    delete q;
    EXPECT_EQ(kit::monitor_support_counts().live_wait_objects, live_wait) << t.name;
  }
}

TEST(MonitorThreads, TimedWaitsRacingPulsesLoseNoPulse) {
  // Pulses come as fast as waiters time out; each pulse that finds a waiter
  // must be counted by exactly one True, whichever way the race went.
  for (const Table& t : tables) {
    kit::ScopedMonitorSupport s(t.get());
    void* obj = new_object();
    volatile LONG pulses_delivered = 0, trues = 0, stop = 0;
    run_threads(5, [&](int i) {
      if (i == 0) {
        for (int k = 0; k < 3000; ++k) {
          System::TMonitor_Enter(obj);
          if (monitor_of(obj)->FWaitQueue != nullptr) {
            System::TMonitor_Pulse(obj);
            InterlockedIncrement(&pulses_delivered);
          }
          System::TMonitor_Exit(obj);
          if (k % 16 == 0) Sleep(0);
        }
        InterlockedExchange(&stop, 1);
      } else {
        while (!stop) {
          System::TMonitor_Enter(obj);
          if (System::TMonitor_Wait(obj, 1)) InterlockedIncrement(&trues);
          System::TMonitor_Exit(obj);
        }
      }
    });
    EXPECT_EQ(trues, pulses_delivered) << t.name;
    free_object(obj);
  }
}

}  // namespace

// Monitors against the OS's and the C++ library's locks, in one run:
//   uncontended   Enter + Exit by one thread, ns per pair
//   contended N   N threads each increment one shared counter under the
//                 lock, ns per increment (wall time / all increments)
//   spin off      the same with the monitor's spinning off (SetSpinCount 0)
//   ping-pong     two threads hand a turn back and forth through a wait and
//                 a pulse, µs per round trip
// Monitors run with the kit's pooled events (a) and address waits (b).
// Each case runs every lock in turn, the order rotated per repetition; the
// tables show medians and the ratio peer / ours (above 1: ours is faster).
//
//   bench_monitors [repetitions]   (default 5)

#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/monitor_support.h>

#include "bench.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Empty until main_block derives the class into it, so new_object must not be called earlier.
kit::ClassRecord lockable;
void* new_object() { return System::TObject_NewInstance(lockable.ref()); }

// One lock under test: enter and leave, and for ping-pong a wait/notify pair.
struct Lock {
  const char* name;
  // medians() calls these around each measurement, outside the timed part. The enter and leave
  // functions below serve contended(); uncontended() bypasses them.
  std::function<void()> setup, teardown;
  std::function<void()> enter, leave;
};

// ---- the locks ----
void* mon_obj;
// Initialised and deleted around each measurement, while srw and mtx are ready from the start and
// reused throughout.
CRITICAL_SECTION cs;
SRWLOCK srw = SRWLOCK_INIT;
std::mutex mtx;

// Both variants share the global support table and the one mon_obj, so only one monitor may be set
// up at a time, and its teardown must run before the next setup.
Lock monitor_lock(const char* name, System::TMonitorSupport* (*table)(), bool spin) {
  return Lock{name,
              [table, spin] {
                // The table goes in before the object exists, so no monitor operation on that
                // object runs under the table of the previous case.
                System::MonitorSupport = table();
                mon_obj = new_object();
                if (!spin) System::TMonitor_SetSpinCount(mon_obj, 0);
              },
              [] { System::TObject_Free(mon_obj); }, [] { System::TMonitor_Enter(mon_obj); },
              [] { System::TMonitor_Exit(mon_obj); }};
}

// The order is fixed by its users: uncontended() switches on the position, the ratios take entry 1
// as ours and entries from 2 on as peers, and the run without spinning keeps the first three.
std::vector<Lock> locks(bool spin) {
  std::vector<Lock> v;
  v.push_back(
      monitor_lock(spin ? "monitor (a)" : "mon-nospin (a)", kit::event_monitor_support, spin));
  v.push_back(
      monitor_lock(spin ? "monitor (b)" : "mon-nospin (b)", kit::address_monitor_support, spin));
  v.push_back({"CRITICAL_SECTION", [] { InitializeCriticalSection(&cs); },
               [] { DeleteCriticalSection(&cs); }, [] { EnterCriticalSection(&cs); },
               [] { LeaveCriticalSection(&cs); }});
  v.push_back({"SRWLOCK", [] {}, [] {}, [] { AcquireSRWLockExclusive(&srw); },
               [] { ReleaseSRWLockExclusive(&srw); }});
  v.push_back({"std::mutex", [] {}, [] {}, [] { mtx.lock(); }, [] { mtx.unlock(); }});
  return v;
}

// ---- uncontended: direct calls, so the measurement is the lock, not std::function ----
constexpr int kUncontended = 2000000;
// The argument is a position in locks(). Positions 0 and 1 share a loop because they differ only
// in the support table their setup installed, and the default branch is std::mutex. The matching
// setup must already have run, or mon_obj or cs isn't usable.
double uncontended(int which) {
  double t0 = bench::now_ns();
  switch (which) {
    case 0:
    case 1:
      for (int i = 0; i < kUncontended; ++i) {
        System::TMonitor_Enter(mon_obj);
        System::TMonitor_Exit(mon_obj);
      }
      break;
    case 2:
      for (int i = 0; i < kUncontended; ++i) {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
      break;
    case 3:
      for (int i = 0; i < kUncontended; ++i) {
        AcquireSRWLockExclusive(&srw);
        ReleaseSRWLockExclusive(&srw);
      }
      break;
    default:
      for (int i = 0; i < kUncontended; ++i) {
        mtx.lock();
        mtx.unlock();
      }
  }
  return (bench::now_ns() - t0) / kUncontended;
}

// ---- contended ----
volatile long counter;
// Divides evenly by 2, 4 and 8, giving 200000, 100000 and 50000 increments per thread.
constexpr long kIncrements = 400000;

// The pointers refer to locals of contended(), which stay alive because it waits for all its
// threads before returning.
struct Job {
  const Lock* lock;
  long count;
  std::atomic<int>* ready;
  std::atomic<bool>* go;
};
DWORD WINAPI contend_thread(void* p) {
  auto* job = static_cast<Job*>(p);
  // Each thread reports in and then spins until go is set, so they start together and thread
  // creation stays out of the timing.
  job->ready->fetch_add(1);
  while (!job->go->load()) YieldProcessor();
  for (long i = 0; i < job->count; ++i) {
    job->lock->enter();
    counter = counter + 1;
    job->lock->leave();
  }
  return 0;
}
// Returns wall time over the increments of all threads together, not the time one thread waits.
// WaitForMultipleObjects takes at most 64 handles, which bounds the thread count.
double contended(const Lock& lock, int threads) {
  counter = 0;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Built at full size before any thread starts, so the addresses passed as &jobs[t] don't move.
  std::vector<Job> jobs(threads, Job{&lock, kIncrements / threads, &ready, &go});
  std::vector<HANDLE> h;
  for (int t = 0; t < threads; ++t)
    h.push_back(CreateThread(nullptr, 0, contend_thread, &jobs[t], 0, nullptr));
  while (ready.load() < threads) Sleep(0);
  // The clock is read before go is set, so no increment can happen outside the measured time.
  double t0 = bench::now_ns();
  go = true;
  WaitForMultipleObjects(threads, h.data(), TRUE, INFINITE);
  // Evaluates left to right to the number of increments really made; 3 threads would give 133333 *
  // 3 = 399999. The check below uses the same total.
  double ns = (bench::now_ns() - t0) / (kIncrements / threads * threads);
  for (HANDLE x : h) CloseHandle(x);
  if (counter != kIncrements / threads * threads)
    std::printf("lost increments in %s!\n", lock.name);
  return ns;
}

// ---- ping-pong ----
constexpr int kRounds = 2000;
// Says which player may move. The monitor and condition variable versions access it under their
// lock, while the event version does without it.
volatile int turn;

struct PingPong {
  const char* name;
  std::function<void()> setup, teardown;
  std::function<void(int me)> play;  // kRounds hand-overs starting with turn == me
};

// The loop tests turn again after each wake-up, so a pulse that comes early or for nothing does no
// harm. Wait gives the monitor up while sleeping, letting the other player in, and holds it again
// on return. With two players there is at most one waiter, so a single Pulse is enough.
void monitor_play(int me) {
  for (int i = 0; i < kRounds; ++i) {
    System::TMonitor_Enter(mon_obj);
    while (turn != me) System::TMonitor_Wait(mon_obj, INFINITE);
    turn = 1 - me;
    System::TMonitor_Pulse(mon_obj);
    System::TMonitor_Exit(mon_obj);
  }
}
// Paired with srw, which SleepConditionVariableSRW releases while asleep and takes again before
// returning. Spurious wake-ups are possible, hence the loop around it in cv_play.
CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
void cv_play(int me) {
  for (int i = 0; i < kRounds; ++i) {
    AcquireSRWLockExclusive(&srw);
    while (turn != me) SleepConditionVariableSRW(&cv, &srw, INFINITE, 0);
    turn = 1 - me;
    WakeConditionVariable(&cv);
    ReleaseSRWLockExclusive(&srw);
  }
}
HANDLE ev[2];
// The events carry the turn themselves: a player waits on its own and sets the other's. They are
// auto-reset, so each wait uses up one signal.
void events_play(int me) {
  for (int i = 0; i < kRounds; ++i) {
    WaitForSingleObject(ev[me], INFINITE);
    SetEvent(ev[1 - me]);
  }
}

// The final printf lines pick results by position, so a change of order here has to be matched
// there.
std::vector<PingPong> ping_pongs() {
  auto mon = [](const char* name, System::TMonitorSupport* (*table)(), bool spin) {
    return PingPong{name,
                    [table, spin] {
                      System::MonitorSupport = table();
                      mon_obj = new_object();
                      if (!spin) System::TMonitor_SetSpinCount(mon_obj, 0);
                    },
                    [] { System::TObject_Free(mon_obj); }, monitor_play};
  };
  return {mon("monitor (a)", kit::event_monitor_support, true),
          mon("monitor (b)", kit::address_monitor_support, true),
          mon("(a) spin off", kit::event_monitor_support, false),
          mon("(b) spin off", kit::address_monitor_support, false),
          {"CONDITION_VARIABLE", [] {}, [] {}, cv_play},
          {"two events",
           [] {
             // Created signalled so that player 0 can start; the other begins unsignalled, or both
             // would run at once. The last move leaves ev[0] set, so the pair is created anew for
             // each measurement.
             ev[0] = CreateEventW(nullptr, FALSE, TRUE, nullptr);
             ev[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
           },
           [] {
             CloseHandle(ev[0]);
             CloseHandle(ev[1]);
           },
           events_play}};
}

struct PlayArgs {
  const PingPong* p;
  int me;
};
DWORD WINAPI play_thread(void* a) {
  auto* args = static_cast<PlayArgs*>(a);
  args->p->play(args->me);
  return 0;
}
// Resets turn so that player 0 starts, then runs both players to the end. Creating the threads is
// inside the timing, spread over 2000 round trips: 20 ms in total gives 10 µs each.
double ping_pong(const PingPong& p) {
  turn = 0;
  PlayArgs a{&p, 0}, b{&p, 1};
  double t0 = bench::now_ns();
  HANDLE h[2] = {CreateThread(nullptr, 0, play_thread, &a, 0, nullptr),
                 CreateThread(nullptr, 0, play_thread, &b, 0, nullptr)};
  // The arguments live on this stack frame, so both threads must finish before the function
  // returns.
  WaitForMultipleObjects(2, h, TRUE, INFINITE);
  double us = (bench::now_ns() - t0) / kRounds / 1000.0;
  CloseHandle(h[0]);
  CloseHandle(h[1]);
  return us;
}

int reps = 5;

// Returns one median per item, in the order of items whatever order they ran in. The measure also
// receives the item's position, which uncontended() needs.
template <class Item, class Measure>
std::vector<double> medians(const std::vector<Item>& items, Measure measure) {
  std::vector<std::vector<double>> r(items.size());
  for (int rep = 0; rep < reps; ++rep)
    for (size_t k = 0; k < items.size(); ++k) {
      // Shifts the starting item by one per repetition: with five locks, repetition 1 runs 1, 2,
      // 3, 4, 0. Drift in clock speed or system load is thus spread over the items.
      size_t i = (k + rep) % items.size();
      items[i].setup();
      r[i].push_back(measure(items[i], i));
      items[i].teardown();
    }
  std::vector<double> m;
  for (auto& v : r) m.push_back(bench::median(v));
  return m;
}

void row(const char* label, const std::vector<double>& m, const char* unit) {
  std::printf("%-14s", label);
  for (double x : m) std::printf(" %12.1f", x);
  std::printf("  %s\n", unit);
}
// Divides each entry from first_peer on by the entry at ours, so 30 ns against our 20 ns prints
// 1.50. Columns between ours and first_peer never appear.
void ratios(const char* label, const std::vector<double>& m, size_t ours, size_t first_peer) {
  std::printf("%-14s", label);
  for (size_t k = first_peer; k < m.size(); ++k) std::printf(" %12.2f", m[k] / m[ours]);
  std::printf("\n");
}

void main_block() {
  System::IsMultiThread = true;
  // Has to come before the first setup, since new_object instantiates this class.
  kit::derive_class(lockable, "TLockable", 8, &System::TObject);
  // The command line is read second and so overrides the environment. atoi gives 0 for text that
  // isn't a number, which the lower bound turns into 1 repetition, not the default 5.
  if (const char* arg = std::getenv("ZULN_BENCH_REPS")) reps = std::atoi(arg);
  if (__argc > 1) reps = std::atoi(__argv[1]);
  if (reps < 1) reps = 1;
  std::printf("monitors: median of %d; processor: %s, %d reported; address waits %s\n\n", reps,
              bench::processor_name().c_str(), static_cast<int>(System::CPUCount),
              kit::address_waits_available() ? "available" : "missing (b = a)");

  std::vector<Lock> spinning = locks(true);
  std::printf("%-14s", "ns");
  for (auto& l : spinning) std::printf(" %12.12s", l.name);
  std::printf("\n");
  row("uncontended",
      medians(spinning, [](const Lock&, size_t i) { return uncontended(static_cast<int>(i)); }),
      "ns/pair");
  // Keeps the medians for 2, 4 and 8 threads at positions 0, 1 and 2, where the ratio table picks
  // them up.
  std::vector<std::vector<double>> c;
  for (int n : {2, 4, 8}) {
    char label[16];
    std::snprintf(label, sizeof label, "contended %d", n);
    c.push_back(medians(spinning, [n](const Lock& l, size_t) { return contended(l, n); }));
    row(label, c.back(), "ns/increment");
  }
  {
    // For scale: what the two compare-and-exchanges of an Enter/Exit pair
    // cost on this processor with nothing else around them.
    std::vector<double> f;
    for (int r = 0; r < reps; ++r) {
      volatile long word = 0;
      double t0 = bench::now_ns();
      // The first exchange takes the word from 0 to 1 and the second back to 0, so both succeed on
      // each pass, as in an Enter and Exit without contention.
      for (int i = 0; i < kUncontended; ++i) {
        InterlockedCompareExchange(&word, 1, 0);
        InterlockedCompareExchange(&word, 0, 1);
      }
      f.push_back((bench::now_ns() - t0) / kUncontended);
    }
    std::printf("%-14s %12.1f  ns/pair (two bare compare-and-exchanges)\n", "floor",
                bench::median(f));
  }
  std::vector<Lock> nospin = locks(false);
  nospin.resize(3);  // the two monitors without spinning, and CRITICAL_SECTION
  // Entries 0 and 1 are monitors (a) and (b) without spinning and entry 2 is CRITICAL_SECTION, as
  // the output below expects.
  std::vector<double> off = medians(nospin, [](const Lock& l, size_t) { return contended(l, 8); });
  std::printf("%-14s %12.1f %12.1f %12.1f  ns/increment (spin off, 8 threads; CS as usual)\n",
              "spin off 8", off[0], off[1], off[2]);

  std::printf("\nratios peer/ours (above 1: monitor (b) faster)\n%-14s", "");
  // Starts at 2 to line the headings up with the columns ratios() prints when its first peer is 2.
  for (size_t k = 2; k < spinning.size(); ++k) std::printf(" %12.12s", spinning[k].name);
  std::printf("\n");
  // This is a fresh measurement, so these ratios need not equal the quotients of the uncontended
  // row printed above.
  std::vector<double> u =
      medians(spinning, [](const Lock&, size_t i) { return uncontended(static_cast<int>(i)); });
  ratios("uncontended", u, 1, 2);
  const char* labels[] = {"contended 2", "contended 4", "contended 8"};
  for (int i = 0; i < 3; ++i) ratios(labels[i], c[i], 1, 2);
  std::printf("%-14s %12.2f  (CS / monitor (b) without spinning)\n", "spin off 8", off[2] / off[1]);
  std::printf("%-14s %12.2f  (CS / monitor (a) without spinning)\n", "", off[2] / off[0]);

  std::vector<PingPong> pp = ping_pongs();
  std::vector<double> p = medians(pp, [](const PingPong& x, size_t) { return ping_pong(x); });
  std::printf(
      "\nping-pong round trip, µs: monitor (a) %.1f, monitor (b) %.1f, (a) spin off %.1f, "
      "(b) spin off %.1f, CONDITION_VARIABLE %.1f, two events %.1f\n",
      p[0], p[1], p[2], p[3], p[4], p[5]);
  // The condition variable is set against monitor (b) and the two events against monitor (a),
  // first with spinning and then, through p[3] and p[2], without.
  std::printf(
      "ratios: CONDITION_VARIABLE / (b) %.2f, two events / (a) %.2f; spin off: %.2f and %.2f\n",
      p[4] / p[1], p[5] / p[0], p[4] / p[3], p[5] / p[2]);
}

}  // namespace

int main() { kit::run_package_program(main_block); }

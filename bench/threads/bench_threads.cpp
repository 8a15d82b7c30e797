// The memory manager under threads, alone and with zuln-mt's per-thread
// caches installed in front of it, against msvcrt's malloc/free and the
// process heap's HeapAlloc/HeapFree, in one run:
//   churn N   N threads, each with its own 10,000 live blocks of 8 to 256
//             bytes, replacing a random one per operation (free, allocate a
//             random size, touch its first byte); 800,000 operations in all
//   pair      a producer allocates 1,000,000 blocks of 8 to 256 bytes and a
//             consumer frees them (a ring between the two threads)
//   cross     the same pair, the consumer's frees timed: it takes up to 256
//             blocks off the ring at once and times freeing them together
//             (ns per free of a block allocated by the other, running thread)
//   ws        one thread's small churn (10,000 live blocks of 8 to 256
//             bytes, 1,000,000 replacements) in a fresh process each: the
//             process's peak working set
// Each case runs for every allocator in turn, repeated (interleaved); the
// table shows the median throughput in million operations per second and
// the ratios of zuln-mt to the others (above 1: zuln-mt is faster). The
// last column is the package again with NeverSleepOnMMThreadContention set
// (waiting by spinning only). The churn also runs on as many threads as the
// machine reports processors, when that is more than 8.
//
// A last line runs the churn's loop with no allocator at all: how the
// machine scales a loop of this shape at that moment.
//
//   bench_threads [repetitions]   (default 5; ZULN_CHURN_OPS sets the churn's total)
//   bench_threads ws NAME         the working-set child

#include <kit/kit.h>

#include "bench.h"
#include <kit/rng.h>
#include <zuln/mt.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Allocator {
  const char* name;
  void* (*get)(size_t);
  void (*release)(void*);
  bool module;  // run with zuln-mt installed (the same entry points, its table)
};

void* zuln_get(size_t n) { return System::_GetMem(static_cast<int32_t>(n)); }
void zuln_release(void* p) { System::_FreeMem(p); }

using MallocFn = void*(__cdecl*)(size_t);
using FreeFn = void(__cdecl*)(void*);
MallocFn crt_malloc;
FreeFn crt_free;
void* crt_get(size_t n) { return crt_malloc(n); }
void crt_release(void* p) { crt_free(p); }

HANDLE process_heap;
void* heap_get(size_t n) { return HeapAlloc(process_heap, 0, n); }
void heap_release(void* p) { HeapFree(process_heap, 0, p); }

const Allocator kAllocators[] = {
    {"zuln", zuln_get, zuln_release, false},         {"zuln-mt", zuln_get, zuln_release, true},
    {"msvcrt", crt_get, crt_release, false},         {"HeapAlloc", heap_get, heap_release, false},
    {"zuln-nosleep", zuln_get, zuln_release, false},  // NeverSleepOnMMThreadContention
};
constexpr int kCount = 5;
enum { kZuln, kMt, kCrt, kHeap, kNoSleep };

// Installs zuln-mt for its runs and takes it away for the others; between
// runs no thread allocates (the rule of installing a manager).
void select(const Allocator& a) {
  if (a.module)
    ZulnMt::Install();
  else
    ZulnMt::Uninstall();
  System::NeverSleepOnMMThreadContention = &a == &kAllocators[kNoSleep];
}

// ---- churn ---------------------------------------------------------------

constexpr int kLive = 10000;
// 800,000 operations in all by default; ZULN_CHURN_OPS sets another total
// (on a loaded machine a thread's share of 800,000 lasts about as long as
// starting and ending the thread under Wine).
long kChurnOps = 800000;

struct ChurnJob {
  const Allocator* a;
  long ops;
  uint32_t seed;
  std::atomic<int>* ready;
  std::atomic<bool>* go;
};

// The churn's loop with no allocator (job->a nil): the same random picks
// and touches over a private 2.5 MB arena. Its scaling is what the machine
// gives a loop of this shape at the moment (other processes included).
int32_t ceiling_thread(ChurnJob* job) {
  kit::Rng rng{job->seed};
  std::vector<char> arena(kLive * 256);
  std::vector<void*> live(kLive);
  for (int i = 0; i < kLive; ++i) live[i] = &arena[i * 256];
  job->ready->fetch_add(1);
  while (!job->go->load()) YieldProcessor();
  for (long i = 0; i < job->ops; ++i) {
    void*& b = live[rng.below(kLive)];
    b = &arena[rng.below(kLive) * 256 + rng.below(249) / 8];
    *static_cast<volatile char*>(b) = 1;
  }
  return 0;
}

int32_t ZULN_CALL churn_thread(void* p) {
  auto* job = static_cast<ChurnJob*>(p);
  if (job->a == nullptr) return ceiling_thread(job);
  kit::Rng rng{job->seed};
  std::vector<void*> live(kLive);
  for (void*& b : live) {
    b = job->a->get(8 + rng.below(249));
    *static_cast<volatile char*>(b) = 1;
  }
  job->ready->fetch_add(1);
  while (!job->go->load()) YieldProcessor();
  for (long i = 0; i < job->ops; ++i) {
    void*& b = live[rng.below(kLive)];
    job->a->release(b);
    b = job->a->get(8 + rng.below(249));
    *static_cast<volatile char*>(b) = 1;
  }
  for (void* b : live) job->a->release(b);
  return 0;
}

// Million operations per second of `threads` churning threads (with a nil
// allocator: the loop alone).
double churn(const Allocator* a, int threads) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<ChurnJob> jobs(threads);
  std::vector<HANDLE> handles;
  for (int t = 0; t < threads; ++t) {
    jobs[t] = {a, kChurnOps / threads, 0x9E3779B9u * (t + 1), &ready, &go};
    uint32_t id;
    handles.push_back(
        reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, churn_thread, &jobs[t], 0, id)));
  }
  while (ready.load() < threads) Sleep(0);
  double start = bench::now_ns();
  go.store(true);
  // Timed until the last replacement loop ends (the final frees included).
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  double elapsed = (bench::now_ns() - start) / 1e9;
  for (HANDLE h : handles) CloseHandle(h);
  return static_cast<double>(kChurnOps) / elapsed / 1e6;
}

// ---- producer / consumer -----------------------------------------------------

constexpr long kPairBlocks = 1000000;
constexpr uint32_t kRing = 4096;

struct Pair {
  const Allocator* a;
  bool time_frees;
  double free_ns;  // the consumer's time in its timed frees
  void* ring[kRing];
  std::atomic<uint32_t> head{0}, tail{0};
};

int32_t ZULN_CALL producer(void* p) {
  auto* pair = static_cast<Pair*>(p);
  kit::Rng rng{12345};
  for (long i = 0; i < kPairBlocks; ++i) {
    void* b = pair->a->get(8 + rng.below(249));
    *static_cast<volatile char*>(b) = 1;
    uint32_t h = pair->head.load(std::memory_order_relaxed);
    while (h - pair->tail.load(std::memory_order_acquire) == kRing) YieldProcessor();
    pair->ring[h % kRing] = b;
    pair->head.store(h + 1, std::memory_order_release);
  }
  return 0;
}

int32_t ZULN_CALL consumer(void* p) {
  auto* pair = static_cast<Pair*>(p);
  if (pair->time_frees) {
    // Takes what the ring holds (up to 256) and frees it between two reads
    // of the clock.
    void* taken[256];
    for (long done = 0; done < kPairBlocks;) {
      uint32_t t = pair->tail.load(std::memory_order_relaxed);
      uint32_t h;
      while ((h = pair->head.load(std::memory_order_acquire)) == t) YieldProcessor();
      uint32_t n = h - t < 256 ? h - t : 256;
      for (uint32_t i = 0; i < n; ++i) taken[i] = pair->ring[(t + i) % kRing];
      pair->tail.store(t + n, std::memory_order_release);
      double t0 = bench::now_ns();
      for (uint32_t i = 0; i < n; ++i) pair->a->release(taken[i]);
      pair->free_ns += bench::now_ns() - t0;
      done += n;
    }
    return 0;
  }
  for (long i = 0; i < kPairBlocks; ++i) {
    uint32_t t = pair->tail.load(std::memory_order_relaxed);
    while (pair->head.load(std::memory_order_acquire) == t) YieldProcessor();
    void* b = pair->ring[t % kRing];
    pair->tail.store(t + 1, std::memory_order_release);
    pair->a->release(b);
  }
  return 0;
}

// Million blocks a second through the pair, or with `time_frees` the
// consumer's ns per free.
double producer_consumer(const Allocator& a, bool time_frees) {
  auto* pair = new Pair{};
  pair->a = &a;
  pair->time_frees = time_frees;
  double start = bench::now_ns();
  uint32_t id;
  HANDLE h[2] = {reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, producer, pair, 0, id)),
                 reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, consumer, pair, 0, id))};
  WaitForMultipleObjects(2, h, TRUE, INFINITE);
  double elapsed = (bench::now_ns() - start) / 1e9;
  CloseHandle(h[0]);
  CloseHandle(h[1]);
  double free_ns = pair->free_ns;
  delete pair;
  return time_frees ? free_ns / kPairBlocks : static_cast<double>(kPairBlocks) / elapsed / 1e6;
}

// ---- peak working set ----------------------------------------------------------

void working_set_child(const std::string& name) {
  for (const Allocator& a : kAllocators) {
    if (name != a.name) continue;
    if (a.module) ZulnMt::Install();
    kit::Rng rng{4242};
    std::vector<void*> live(kLive);
    for (void*& b : live) b = a.get(8 + rng.below(249));
    for (long i = 0; i < 1000000; ++i) {
      void*& b = live[rng.below(kLive)];
      a.release(b);
      b = a.get(8 + rng.below(249));
      *static_cast<volatile char*>(b) = 1;
    }
    PROCESS_MEMORY_COUNTERS m{};
    GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m);
    for (void* b : live) a.release(b);
    kit::outf("%lu\n", static_cast<unsigned long>(m.PeakWorkingSetSize));
  }
}

double peak_working_set_kib(const Allocator& a) {
  kit::RunResult run = kit::run("bench_threads.exe", std::string("ws ") + a.name);
  return static_cast<double>(std::strtoul(run.output.c_str(), nullptr, 10)) / 1024;
}

// ---- the table -------------------------------------------------------------------

std::string mode, mode_arg;

void print_row(const char* name, const double* m, const char* unit, bool lower_is_better) {
  // Ratios of zuln-mt to each other allocator, as "times better".
  auto ratio = [&](int k) { return lower_is_better ? m[k] / m[kMt] : m[kMt] / m[k]; };
  std::printf("%-12s %9.2f %9.2f %9.2f %9.2f %10.2f %10.2f %10.2f %12.2f  %s\n", name, m[kZuln],
              m[kMt], m[kCrt], m[kHeap], ratio(kZuln), ratio(kCrt), ratio(kHeap), m[kNoSleep],
              unit);
  std::fflush(stdout);
}

void main_block() {
  HMODULE crt = LoadLibraryA("msvcrt.dll");
  crt_malloc = reinterpret_cast<MallocFn>(GetProcAddress(crt, "malloc"));
  crt_free = reinterpret_cast<FreeFn>(GetProcAddress(crt, "free"));
  process_heap = GetProcessHeap();
  if (mode == "ws") {
    working_set_child(mode_arg);
    return;
  }
  int reps = 5;
  if (const char* arg = std::getenv("ZULN_BENCH_REPS")) reps = std::atoi(arg);
  if (!mode.empty()) reps = std::atoi(mode.c_str());
  if (reps < 1) reps = 1;
  if (const char* ops = std::getenv("ZULN_CHURN_OPS"))
    kChurnOps = std::atol(ops) > 0 ? std::atol(ops) : kChurnOps;

  std::printf(
      "memory manager under threads: median of %d; churn and pair in million operations per "
      "second\n",
      reps);
  std::printf("churn: %ld operations in all\n", kChurnOps);
  std::printf("processor: %s; %d processor(s) reported\n\n", bench::processor_name().c_str(),
              static_cast<int>(System::CPUCount));
  std::printf("%-12s %9s %9s %9s %9s %10s %10s %10s %12s\n", "case", "zuln", "zuln-mt", "msvcrt",
              "HeapAlloc", "mt/zuln", "mt/msvcrt", "mt/Heap", "zuln-nosleep");
  std::vector<int> thread_counts = {1, 2, 4, 8};
  if (System::CPUCount > 8) thread_counts.push_back(System::CPUCount);
  const int churns = static_cast<int>(thread_counts.size());
  std::vector<double> curve[kCount];
  for (int c = 0; c < churns + 3; ++c) {
    std::vector<double> results[kCount];
    for (int r = 0; r < reps; ++r)
      for (int k = 0; k < kCount; ++k) {
        // Alternate which allocator goes first in each round.
        int which = (k + r) % kCount;
        const Allocator& a = kAllocators[which];
        double v;
        if (c < churns) {
          select(a);
          v = churn(&a, thread_counts[c]);
        } else if (c == churns) {
          select(a);
          v = producer_consumer(a, false);
        } else if (c == churns + 1) {
          select(a);
          v = producer_consumer(a, true);
        } else {
          v = peak_working_set_kib(a);
        }
        results[which].push_back(v);
      }
    double m[kCount];
    for (int k = 0; k < kCount; ++k) m[k] = bench::median(results[k]);
    char name[16];
    if (c < churns) {
      std::snprintf(name, sizeof name, "churn %d", thread_counts[c]);
      for (int k = 0; k < kCount; ++k) curve[k].push_back(m[k]);
      print_row(name, m, "Mops/s", false);
    } else if (c == churns) {
      print_row("pair", m, "Mops/s", false);
    } else if (c == churns + 1) {
      print_row("cross free", m, "ns per free", true);
    } else {
      print_row("ws churn", m, "KiB peak working set", true);
    }
  }
  select(kAllocators[kZuln]);
  std::vector<double> ceiling;
  for (int n : thread_counts) {
    std::vector<double> v;
    for (int r = 0; r < reps; ++r) v.push_back(churn(nullptr, n));
    ceiling.push_back(bench::median(v));
  }
  std::printf("\nthe churn's loop without allocating (the machine's ceiling now), Mops/s:");
  for (int c = 0; c < churns; ++c) std::printf("  %d: %.2f", thread_counts[c], ceiling[c]);
  std::printf("\n  scaling:");
  for (int c = 0; c < churns; ++c)
    std::printf("  %d: %.2f", thread_counts[c], ceiling[c] / ceiling[0]);
  for (int k : {kZuln, kMt}) {
    std::printf("\n%s scaling (throughput relative to 1 thread):", kAllocators[k].name);
    for (int c = 0; c < churns; ++c)
      std::printf("  %d: %.2f", thread_counts[c], curve[k][c] / curve[k][0]);
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  System::IsConsole = true;
  if (argc > 1) mode = argv[1];
  if (argc > 2) mode_arg = argv[2];
  kit::run_package_program(main_block);
}

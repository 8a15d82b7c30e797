// The memory manager under threads, against msvcrt's malloc/free and the
// process heap's HeapAlloc/HeapFree, in one run:
//   churn N   N threads, each with its own 10,000 live blocks of 8 to 256
//             bytes, replacing a random one per operation (free, allocate a
//             random size, touch its first byte); 800,000 operations in all
//   pair      a producer allocates 1,000,000 blocks of 8 to 256 bytes and a
//             consumer frees them (a ring between the two threads)
// Each case runs for every allocator in turn, repeated (interleaved); the
// table shows the median throughput in million operations per second and
// ours divided by each peer's (above 1: we are faster). The last column is
// the package again with NeverSleepOnMMThreadContention set (waiting by
// spinning only).
//
//   bench_threads [repetitions]   (default 5)

#include <kit/kit.h>

#include "bench.h"
#include <kit/rng.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Allocator {
  const char* name;
  void* (*get)(size_t);
  void (*release)(void*);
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
    {"zuln", zuln_get, zuln_release},
    {"msvcrt", crt_get, crt_release},
    {"HeapAlloc", heap_get, heap_release},
    {"zuln-nosleep", zuln_get, zuln_release},  // NeverSleepOnMMThreadContention
};
constexpr int kCount = 4;

// ---- churn ---------------------------------------------------------------

constexpr int kLive = 10000;
constexpr long kChurnOps = 800000;

struct ChurnJob {
  const Allocator* a;
  long ops;
  uint32_t seed;
  std::atomic<int>* ready;
  std::atomic<bool>* go;
};

int32_t ZULN_CALL churn_thread(void* p) {
  auto* job = static_cast<ChurnJob*>(p);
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

// Million operations per second of `threads` churning threads.
double churn(const Allocator& a, int threads) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<ChurnJob> jobs(threads);
  std::vector<HANDLE> handles;
  for (int t = 0; t < threads; ++t) {
    jobs[t] = {&a, kChurnOps / threads, 0x9E3779B9u * (t + 1), &ready, &go};
    uint32_t id;
    handles.push_back(reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, churn_thread, &jobs[t], 0, id)));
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
  for (long i = 0; i < kPairBlocks; ++i) {
    uint32_t t = pair->tail.load(std::memory_order_relaxed);
    while (pair->head.load(std::memory_order_acquire) == t) YieldProcessor();
    void* b = pair->ring[t % kRing];
    pair->tail.store(t + 1, std::memory_order_release);
    pair->a->release(b);
  }
  return 0;
}

double producer_consumer(const Allocator& a) {
  auto* pair = new Pair{};
  pair->a = &a;
  double start = bench::now_ns();
  uint32_t id;
  HANDLE h[2] = {reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, producer, pair, 0, id)),
                 reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, consumer, pair, 0, id))};
  WaitForMultipleObjects(2, h, TRUE, INFINITE);
  double elapsed = (bench::now_ns() - start) / 1e9;
  CloseHandle(h[0]);
  CloseHandle(h[1]);
  delete pair;
  return static_cast<double>(kPairBlocks) / elapsed / 1e6;
}

void main_block() {
  HMODULE crt = LoadLibraryA("msvcrt.dll");
  crt_malloc = reinterpret_cast<MallocFn>(GetProcAddress(crt, "malloc"));
  crt_free = reinterpret_cast<FreeFn>(GetProcAddress(crt, "free"));
  process_heap = GetProcessHeap();
  int reps = 5;
  if (const char* arg = std::getenv("ZULN_BENCH_REPS")) reps = std::atoi(arg);
  if (__argc > 1) reps = std::atoi(__argv[1]);
  if (reps < 1) reps = 1;

  std::printf("memory manager under threads: million operations per second, median of %d\n", reps);
  std::printf("(machine: %d processor(s) reported)\n\n", static_cast<int>(System::CPUCount));
  std::printf("%-10s %10s %10s %10s %12s %12s %14s\n", "case", "zuln", "msvcrt", "HeapAlloc",
              "x msvcrt", "x HeapAlloc", "zuln-nosleep");
  const int thread_counts[] = {1, 2, 4, 8};
  double zuln_curve[4];
  for (int c = 0; c < 5; ++c) {
    std::vector<double> results[kCount];
    for (int r = 0; r < reps; ++r)
      for (int k = 0; k < kCount; ++k) {
        // Alternate which allocator goes first in each round.
        const Allocator& a = kAllocators[(k + r) % kCount];
        System::NeverSleepOnMMThreadContention = (k + r) % kCount == 3;
        double v = c < 4 ? churn(a, thread_counts[c]) : producer_consumer(a);
        results[(k + r) % kCount].push_back(v);
      }
    double m[kCount];
    for (int k = 0; k < kCount; ++k) m[k] = bench::median(results[k]);
    char name[16];
    if (c < 4) {
      std::snprintf(name, sizeof name, "churn %d", thread_counts[c]);
      zuln_curve[c] = m[0];
    } else {
      std::snprintf(name, sizeof name, "pair");
    }
    std::printf("%-10s %10.2f %10.2f %10.2f %12.2f %12.2f %14.2f\n", name, m[0], m[1], m[2],
                m[0] / m[1], m[0] / m[2], m[3]);
    std::fflush(stdout);
  }
  std::printf("\nzuln scaling (throughput relative to 1 thread): 1: 1.00  2: %.2f  4: %.2f  8: %.2f\n",
              zuln_curve[1] / zuln_curve[0], zuln_curve[2] / zuln_curve[0], zuln_curve[3] / zuln_curve[0]);
  System::NeverSleepOnMMThreadContention = false;
  std::fflush(stdout);
}

}  // namespace

int main() {
  System::IsConsole = true;
  kit::run_package_program(main_block);
}

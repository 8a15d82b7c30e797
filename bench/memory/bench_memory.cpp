// The memory manager against msvcrt's malloc/free/realloc and the process
// heap's HeapAlloc/HeapFree/HeapReAlloc, in one run: each workload runs for
// every allocator in turn, repeated (interleaved), and the table shows the
// median time of each and the peers' time divided by ours (above 1: we are
// faster).
//
//   bench_memory [repetitions]     the whole table (default 5 repetitions)
//   bench_memory ws NAME           one small churn in this process, printing
//                                  the peak working set it added (used by the
//                                  table, one fresh process per allocator)
//   bench_memory wsstate zuln      the same, also printing the per-type state
//                                  at the churn's end
//   bench_memory steady NAME       the medium live set kept: 1,000,000
//                                  replacements to warm it, then 200,000
//                                  timed (ns per replacement)
//
// Workloads:
//   small   10,000 live blocks of 8 to 256 bytes; 5,000,000 replacements
//           (free a random live block, allocate a random size in its place,
//           touch its first byte)
//   medium  500 live blocks of 3 KB to 200 KB; 200,000 replacements
//   large   2,000 cycles of allocate 1 to 16 MiB, touch first and last byte, free
//   growth  one block grown from 16 bytes to 1 MiB in 16-byte resizes, 20 times
// A churn's whole run includes building and releasing its live set (fresh
// pages for an allocator that gave its memory back); the "replacements only"
// row times the replacement loop alone.

#include <kit/kit.h>

#include "bench.h"
#include <kit/rng.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Allocator {
  const char* name;
  void* (*get)(size_t);
  void (*free)(void*);
  void* (*realloc)(void*, size_t);
};

void* zuln_get(size_t n) { return System::_GetMem(static_cast<int32_t>(n)); }
void zuln_free(void* p) { System::_FreeMem(p); }
void* zuln_realloc(void* p, size_t n) {
  System::_ReallocMem(&p, static_cast<int32_t>(n));
  return p;
}

using MallocFn = void*(__cdecl*)(size_t);
using FreeFn = void(__cdecl*)(void*);
using ReallocFn = void*(__cdecl*)(void*, size_t);
MallocFn crt_malloc;
FreeFn crt_free;
ReallocFn crt_realloc;
void* crt_get(size_t n) { return crt_malloc(n); }
void crt_release(void* p) { crt_free(p); }
void* crt_resize(void* p, size_t n) { return crt_realloc(p, n); }

HANDLE heap;
void* heap_get(size_t n) { return HeapAlloc(heap, 0, n); }
void heap_release(void* p) { HeapFree(heap, 0, p); }
void* heap_resize(void* p, size_t n) { return HeapReAlloc(heap, 0, p, n); }

const Allocator kAllocators[] = {
    {"zuln", zuln_get, zuln_free, zuln_realloc},
    {"msvcrt", crt_get, crt_release, crt_resize},
    {"HeapAlloc", heap_get, heap_release, heap_resize},
};
constexpr int kCount = sizeof kAllocators / sizeof kAllocators[0];

void load_peers() {
  HMODULE crt = LoadLibraryA("msvcrt.dll");
  crt_malloc = reinterpret_cast<MallocFn>(GetProcAddress(crt, "malloc"));
  crt_free = reinterpret_cast<FreeFn>(GetProcAddress(crt, "free"));
  crt_realloc = reinterpret_cast<ReallocFn>(GetProcAddress(crt, "realloc"));
  heap = GetProcessHeap();
}

using bench::now_ns;

volatile uint8_t sink;

// Time spent in the replacement loop of the last churn, without building
// and releasing its live set.
double last_churn_ops_ns;
// Called with the live set still allocated, just before a churn frees it.
void (*at_churn_end)() = nullptr;

void churn(const Allocator& a, int live_count, uint32_t min_size, uint32_t max_size,
           int operations) {
  kit::Rng rng{2463534242u};
  std::vector<void*> live(live_count);
  const uint32_t span = max_size - min_size + 1;
  for (void*& p : live) {
    p = a.get(min_size + rng.next() % span);
    static_cast<uint8_t*>(p)[0] = 1;
  }
  double t0 = now_ns();
  for (int i = 0; i < operations; ++i) {
    void*& slot = live[rng.next() % live_count];
    a.free(slot);
    slot = a.get(min_size + rng.next() % span);
    static_cast<uint8_t*>(slot)[0] = static_cast<uint8_t>(i);
  }
  last_churn_ops_ns = now_ns() - t0;
  if (at_churn_end) at_churn_end();
  for (void* p : live) a.free(p);
}

// The medium live set kept: warmed by 1,000,000 replacements, then 200,000
// replacements timed (ns per replacement). Run in a fresh process per
// allocator and repetition, so that no allocator inherits another's pages.
double medium_steady(const Allocator& a) {
  kit::Rng rng{2463534242u};
  constexpr int kLiveCount = 500;
  std::vector<void*> live(kLiveCount);
  const uint32_t span = 200000 - 3000 + 1;
  for (void*& p : live) {
    p = a.get(3000 + rng.next() % span);
    static_cast<uint8_t*>(p)[0] = 1;
  }
  auto replace = [&](int n) {
    for (int i = 0; i < n; ++i) {
      void*& slot = live[rng.next() % kLiveCount];
      a.free(slot);
      slot = a.get(3000 + rng.next() % span);
      static_cast<uint8_t*>(slot)[0] = static_cast<uint8_t>(i);
    }
  };
  replace(1000000);
  const double t0 = now_ns();
  replace(200000);
  const double ns = (now_ns() - t0) / 200000;
  for (void* p : live) a.free(p);
  return ns;
}

void small_churn(const Allocator& a) { churn(a, 10000, 8, 256, 5000000); }
void medium_churn(const Allocator& a) { churn(a, 500, 3000, 200000, 200000); }

void large_cycles(const Allocator& a) {
  kit::Rng rng{88172645u};
  for (int i = 0; i < 2000; ++i) {
    size_t size = (1u << 20) + rng.next() % (15u << 20);
    auto* p = static_cast<uint8_t*>(a.get(size));
    p[0] = 1;
    p[size - 1] = 1;
    sink = p[size / 2];
    a.free(p);
  }
}

void growth(const Allocator& a) {
  for (int round = 0; round < 20; ++round) {
    void* p = a.get(16);
    for (size_t size = 32; size <= (1u << 20); size += 16) {
      p = a.realloc(p, size);
      static_cast<uint8_t*>(p)[size - 1] = 1;
    }
    a.free(p);
  }
}

struct Workload {
  const char* name;
  void (*run)(const Allocator&);
  double ops;     // per run, for ns per operation
  bool is_churn;  // also report the replacement loop alone
};
const Workload kWorkloads[] = {
    {"small churn", small_churn, 5000000, true},
    {"medium churn", medium_churn, 200000, true},
    {"large", large_cycles, 2000, false},
    {"growth", growth, 20.0 * 65535, false},
};

int repetitions = 5;
std::string mode;
std::string mode_arg;

const Allocator* find(const std::string& name) {
  for (const Allocator& a : kAllocators)
    if (name == a.name) return &a;
  return nullptr;
}

// Per-type reserved and allocated bytes of the small live set at the churn's
// end: where the working set above the live bytes goes.
void print_small_state() {
  static System::TMemoryManagerState s;
  System::GetMemoryManagerState(&s);
  uint32_t reserved = 0, allocated = 0, types = 0;
  for (const System::TSmallBlockTypeState& t : s.SmallBlockTypeStates) {
    if (t.ReservedAddressSpace == 0) continue;
    ++types;
    reserved += t.ReservedAddressSpace;
    allocated += t.AllocatedBlockCount * t.UseableBlockSize;
  }
  kit::outf("state %u %u %u\n", types, reserved, allocated);
  for (const System::TSmallBlockTypeState& t : s.SmallBlockTypeStates)
    if (t.ReservedAddressSpace != 0)
      kit::outf("type %u %u %u %u\n", t.InternalBlockSize, t.AllocatedBlockCount,
                t.AllocatedBlockCount * t.UseableBlockSize, t.ReservedAddressSpace);
}

void steady_child() {
  const Allocator* a = find(mode_arg);
  if (a != nullptr) kit::outf("%.1f\n", medium_steady(*a));
}

void working_set_child() {
  const Allocator* a = find(mode_arg);
  if (a == nullptr) return;
  if (a == &kAllocators[0] && mode == "wsstate") at_churn_end = print_small_state;
  PROCESS_MEMORY_COUNTERS before{}, after{};
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  small_churn(*a);
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
  kit::outf("%lu %lu\n", static_cast<unsigned long>(after.PeakWorkingSetSize),
            static_cast<unsigned long>(after.PeakWorkingSetSize - before.WorkingSetSize));
}

void table() {
  kit::outf("memory manager benchmark, %d repetitions, medians; ratio = peer time / zuln time\n",
            repetitions);
  kit::outf("processor: %s\n\n", bench::processor_name().c_str());
  kit::outf("%-20s %14s %14s %14s %10s %10s\n", "workload", "zuln ns/op", "msvcrt ns/op",
            "HeapAlloc ns/op", "x msvcrt", "x Heap");
  for (const Workload& w : kWorkloads) {
    std::vector<double> times[kCount], loops[kCount];
    for (int r = 0; r < repetitions; ++r)
      for (int k = 0; k < kCount; ++k) {
        double t0 = now_ns();
        w.run(kAllocators[k]);
        times[k].push_back(now_ns() - t0);
        loops[k].push_back(last_churn_ops_ns);
      }
    double m[kCount];
    for (int k = 0; k < kCount; ++k) m[k] = bench::median(times[k]) / w.ops;
    kit::outf("%-20s %14.1f %14.1f %14.1f %10.2f %10.2f\n", w.name, m[0], m[1], m[2], m[1] / m[0],
              m[2] / m[0]);
    if (!w.is_churn) continue;
    for (int k = 0; k < kCount; ++k) m[k] = bench::median(loops[k]) / w.ops;
    kit::outf("%-20s %14.1f %14.1f %14.1f %10.2f %10.2f\n", "  replacements only", m[0], m[1], m[2],
              m[1] / m[0], m[2] / m[0]);
  }
  // The process's peak is what the OS charges; the part added during the
  // churn is shown too (a peer's heap may have touched pages before it).
  kit::outf("\npeak working set of one small churn, a fresh process each (KiB), median of %d:\n",
            repetitions);
  kit::outf("  %-10s %14s %14s\n", "", "process peak", "added by churn");
  unsigned long peaks[kCount];
  for (int k = 0; k < kCount; ++k) {
    std::vector<double> peak, added;
    for (int r = 0; r < repetitions; ++r) {
      kit::RunResult run = kit::run("bench_memory.exe", std::string("ws ") + kAllocators[k].name);
      char* end = nullptr;
      peak.push_back(static_cast<double>(std::strtoul(run.output.c_str(), &end, 10)));
      added.push_back(static_cast<double>(std::strtoul(end, nullptr, 10)));
    }
    peaks[k] = static_cast<unsigned long>(bench::median(peak));
    kit::outf("  %-10s %14lu %14lu\n", kAllocators[k].name, peaks[k] / 1024,
              static_cast<unsigned long>(bench::median(added)) / 1024);
  }
  kit::outf("  process peak, peer / zuln: msvcrt %.3f, HeapAlloc %.3f\n",
            static_cast<double>(peaks[1]) / peaks[0], static_cast<double>(peaks[2]) / peaks[0]);
  // Where zuln's pages go: per type, the pool bytes reserved against the
  // usable bytes of the blocks alive when the churn ends.
  kit::RunResult state = kit::run("bench_memory.exe", "wsstate zuln");
  unsigned types = 0, reserved = 0, allocated = 0;
  const char* at = std::strstr(state.output.c_str(), "state ");
  if (at != nullptr && std::sscanf(at, "state %u %u %u", &types, &reserved, &allocated) == 3 &&
      allocated != 0)
    kit::outf(
        "  zuln at the churn's end: %u small types hold %u KiB of pools for %u KiB of live blocks "
        "(reserved / allocated %.3f)\n",
        types, reserved / 1024, allocated / 1024, static_cast<double>(reserved) / allocated);

  // The medium live set kept and warmed, a fresh process per allocator and
  // repetition (interleaved).
  std::vector<double> steady[kCount];
  for (int r = 0; r < repetitions; ++r)
    for (int k = 0; k < kCount; ++k) {
      kit::RunResult run =
          kit::run("bench_memory.exe", std::string("steady ") + kAllocators[k].name);
      steady[k].push_back(std::strtod(run.output.c_str(), nullptr));
    }
  double m[kCount];
  for (int k = 0; k < kCount; ++k) m[k] = bench::median(steady[k]);
  kit::outf("\n%-20s %14s %14s %14s %10s %10s\n", "medium, kept live set", "zuln ns/op",
            "msvcrt ns/op", "HeapAlloc ns/op", "x msvcrt", "x Heap");
  kit::outf("%-20s %14.1f %14.1f %14.1f %10.2f %10.2f\n", "  steady (warmed)", m[0], m[1], m[2],
            m[1] / m[0], m[2] / m[0]);
  kit::out("\n");
}

void main_block() {
  load_peers();
  if (mode == "ws" || mode == "wsstate")
    working_set_child();
  else if (mode == "steady")
    steady_child();
  else
    table();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && (std::strcmp(argv[1], "ws") == 0 || std::strcmp(argv[1], "wsstate") == 0 ||
                   std::strcmp(argv[1], "steady") == 0)) {
    mode = argv[1];
    mode_arg = argv[2];
  } else if (argc > 1) {
    repetitions = std::max(1, std::atoi(argv[1]));
  }
  kit::run_package_program(main_block);
}

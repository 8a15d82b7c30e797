// Questions about the heap: the allocator's statistics and memory map
// against what a program would do without them, in one run.
//
//   bench_heap_state [repetitions]   (default 5)
//
// Rows (medians; ratio = peer time / zuln time, above 1: we are faster):
//   GetMemoryManagerState, GetHeapStatus   over the small churn's live set
//       (10,000 blocks of 8 to 256 bytes) against HeapWalk over the process
//       heap holding 10,000 blocks of the same sizes
//   GetMemoryMap   against the chunk-by-chunk walk (our pools and large
//       blocks from the allocator's lists, one VirtualQuery per other chunk)
//   leak scan      ScanForMemoryLeaks over 10,000 leaked blocks with a full
//       expected-leak list (16382 other pointers): time reported, no peer

#include <kit/kit.h>
#include <kit/rng.h>

#include <bench.h>

#include <windows.h>

#include <cstdlib>
#include <vector>

using bench::now_ns;

namespace {

int repetitions = 5;
constexpr int kLive = 10000;

volatile uint32_t sink;

std::vector<uint32_t> live_sizes() {
  kit::Rng rng{42};
  std::vector<uint32_t> sizes(kLive);
  for (uint32_t& s : sizes) s = 8 + rng.next() % 249;
  return sizes;
}

double time_of(void (*f)(), int inner) {
  std::vector<double> t;
  for (int r = 0; r < repetitions; ++r) {
    const double t0 = now_ns();
    for (int i = 0; i < inner; ++i) f();
    t.push_back((now_ns() - t0) / inner);
  }
  return bench::median(t);
}

HANDLE process_heap;

void zuln_state() {
  static System::TMemoryManagerState s;
  System::GetMemoryManagerState(&s);
  sink = s.SmallBlockTypeStates[3].AllocatedBlockCount;
}
void zuln_heap_status() { sink = System::GetHeapStatus().TotalAllocated; }
void heap_walk() {
  PROCESS_HEAP_ENTRY e{};
  uint32_t busy = 0;
  HeapLock(process_heap);
  while (HeapWalk(process_heap, &e))
    if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += e.cbData;
  HeapUnlock(process_heap);
  sink = busy;
}

void zuln_map() {
  static System::TMemoryMap map;
  System::GetMemoryMap(&map);
  sink = map[100];
}
// The literal walk: one VirtualQuery per chunk. (It also asks about the few
// dozen chunks of our own pools, which the real walk marks from its lists:
// a difference of well under 1 % of its queries.)
void chunk_by_chunk_map() {
  static System::TMemoryMap map;
  for (uint32_t i = 0; i < 65536; ++i) {
    MEMORY_BASIC_INFORMATION info{};
    System::TChunkStatus c = System::csUnallocated;
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(i) << 16), &info,
                     sizeof info) != 0) {
      if (info.State == MEM_COMMIT) c = System::csSysAllocated;
      if (info.State == MEM_RESERVE) c = System::csSysReserved;
    }
    map[i] = c;
  }
  sink = map[100];
}

void row(const char* name, double ours, double peer, const char* peer_name) {
  kit::outf("%-24s %14.1f %14.1f %10.1f   (%s)\n", name, ours / 1000, peer / 1000, peer / ours,
            peer_name);
}

void main_block() {
  kit::outf("heap questions benchmark, %d repetitions, medians; ratio = peer time / zuln time\n",
            repetitions);
  kit::outf("processor: %s\n\n", bench::processor_name().c_str());

  const std::vector<uint32_t> sizes = live_sizes();
  std::vector<void*> ours(kLive), theirs(kLive);
  process_heap = GetProcessHeap();
  for (int i = 0; i < kLive; ++i) {
    ours[i] = System::_GetMem(static_cast<int32_t>(sizes[i]));
    theirs[i] = HeapAlloc(process_heap, 0, sizes[i]);
  }
  kit::outf("%-24s %14s %14s %10s\n", "question", "zuln us", "peer us", "ratio");
  const double walk = time_of(heap_walk, 20);
  row("GetMemoryManagerState", time_of(zuln_state, 200), walk, "HeapWalk, 10,000 blocks");
  row("GetHeapStatus", time_of(zuln_heap_status, 200), walk, "HeapWalk, 10,000 blocks");
  row("GetMemoryMap", time_of(zuln_map, 20), time_of(chunk_by_chunk_map, 3), "chunk by chunk");

  // The scan: the live set as leaks, a full list of pointers that match none.
  static int cells[System::MaxExpectedMemoryLeaks];
  for (int& c : cells) System::RegisterExpectedMemoryLeak(&c);
  System::IsConsole = true;
  // The report goes to standard error, which ./zuln.sh bench throws away.
  std::vector<double> scan;
  for (int r = 0; r < repetitions; ++r) {
    const double t0 = now_ns();
    System::ScanForMemoryLeaks();
    scan.push_back(now_ns() - t0);
  }
  kit::outf("%-24s %14.1f   (10,000 leaks, 16382 expected entries, no peer)\n", "leak scan",
            bench::median(scan) / 1000);
  for (int& c : cells) System::UnregisterExpectedMemoryLeak(&c);
  for (int i = 0; i < kLive; ++i) {
    System::_FreeMem(ours[i]);
    HeapFree(process_heap, 0, theirs[i]);
  }
  kit::out("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) repetitions = std::max(1, std::atoi(argv[1]));
  kit::run_package_program(main_block);
}

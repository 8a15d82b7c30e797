// A program on the package that loads zuln-mt.dll (an import, so the
// module installs itself before the program's first allocation), runs a
// scene and ends through the package's shutdown, so its leak report and the
// module's return of every cache before it are what a caller sees:
//   prog_mt stress     eight threads of BeginThread share a table of slots:
//                      allocate, free (mostly on another thread) and resize
//                      across the three classes, every block's pattern
//                      checked; then the validation walk, then the blocks
//                      leaked on purpose (two small ones, one of them by a
//                      thread that has ended, one medium, and one registered
//                      as an expected leak)
//   prog_mt single     no thread but the main one (IsMultiThread false)
//   prog_mt osthreads  four threads made by the OS's CreateThread
// Prints "<scene> installed <0|1> multithread <0|1> faults <n> walk <n>";
// the leak report goes to standard error (the program is a console one).

#include <kit/kit.h>
#include <kit/rng.h>
#include <zuln/mt.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../memory/memory_support.h"

namespace {

std::string scene;

constexpr int kSlots = 1024;
std::atomic<uint32_t*> slots[kSlots];
std::atomic<bool> stop{false};
std::atomic<int> faults{0};
std::atomic<uint32_t> next_id{1};
enum { kSize, kId, kMeta };

uint32_t word_of(uint32_t id, uint32_t i) { return id * 0x9E3779B1u + i * 0x85EBCA6Bu; }
void fill(uint32_t* p, uint32_t size) {
  uint32_t id = next_id.fetch_add(1);
  p[kSize] = size;
  p[kId] = id;
  for (uint32_t i = kMeta; i < size / 4; ++i) p[i] = word_of(id, i);
}
bool holds(const uint32_t* p, uint32_t size) {
  for (uint32_t i = kMeta; i < size / 4; ++i)
    if (p[i] != word_of(p[kId], i)) return false;
  return true;
}

// Small (most), medium, now and then large; at least 8 bytes for the
// block's own two words.
uint32_t random_size(kit::Rng& r) {
  uint32_t k = r.below(1000);
  if (k < 800) return 8 + r.below(2597);
  if (k < 990) return 2605 + r.below(262144);
  return 264749 + r.below(600000);
}

// One operation on a random slot: fill an empty one, or free or resize
// its block.
// Puts a block back into its (emptied) slot, or frees it when another
// thread filled the slot meanwhile: no block is ever dropped.
void put_back(std::atomic<uint32_t*>& s, uint32_t* p) {
  uint32_t* expected = nullptr;
  if (!s.compare_exchange_strong(expected, p)) System::_FreeMem(p);
}

void step(kit::Rng& rng) {
  std::atomic<uint32_t*>& s = slots[rng.below(kSlots)];
  uint32_t* p = s.exchange(nullptr);
  if (p == nullptr) {
    uint32_t size = random_size(rng);
    p = static_cast<uint32_t*>(System::_GetMem(static_cast<int32_t>(size)));
    fill(p, size);
    put_back(s, p);
    return;
  }
  uint32_t size = p[kSize];
  if (!holds(p, size)) faults.fetch_add(1);
  if (rng.below(2) == 0) {
    System::_FreeMem(p);
    return;
  }
  uint32_t new_size = random_size(rng);
  void* q = p;
  System::_ReallocMem(&q, static_cast<int32_t>(new_size));
  auto* np = static_cast<uint32_t*>(q);
  if (np[kSize] != size || !holds(np, new_size < size ? new_size : size)) faults.fetch_add(1);
  fill(np, new_size);
  put_back(s, np);
}

int32_t ZULN_CALL worker(void* arg) {
  kit::Rng rng{0x2468ACEu + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)) * 7919u};
  while (!stop.load()) step(rng);
  return 0;
}

DWORD WINAPI os_worker(void* arg) { return static_cast<DWORD>(worker(arg)); }

// A thread that leaves one small block alive and ends.
int32_t ZULN_CALL leaker(void* out) {
  *static_cast<void**>(out) = System::_GetMem(8);
  return 0;
}

void free_slots() {
  for (std::atomic<uint32_t*>& s : slots) {
    uint32_t* p = s.exchange(nullptr);
    if (p == nullptr) continue;
    if (!holds(p, p[kSize])) faults.fetch_add(1);
    System::_FreeMem(p);
  }
}

int walk() {
  const System::detail::TestHooks* h = memtest::hooks();
  if (h == nullptr) return -1;
  char message[256];
  int n = h->validate(message, sizeof message);
  if (n != 0) kit::outf("walk: %s\n", message);
  return n;
}

void run_threads(int count, bool os, int milliseconds) {
  HANDLE threads[8];
  for (int i = 0; i < count; ++i) {
    void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1));
    uint32_t id;
    threads[i] = os ? CreateThread(nullptr, 0, os_worker, arg, 0, nullptr)
                    : reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, worker, arg, 0, id));
  }
  Sleep(static_cast<DWORD>(milliseconds));
  stop.store(true);
  WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, INFINITE);
  for (int i = 0; i < count; ++i) CloseHandle(threads[i]);
}

void main_block() {
  System::ReportMemoryLeaksOnShutdown = true;
  bool multithread_at_start = System::IsMultiThread;
  int walk_faults = 0;
  if (scene == "stress") {
    run_threads(8, false, 2500);
    free_slots();
    walk_faults = walk();
    void* from_thread = nullptr;
    uint32_t id;
    HANDLE t =
        reinterpret_cast<HANDLE>(System::BeginThread(nullptr, 0, leaker, &from_thread, 0, id));
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    System::_GetMem(8);
    System::_GetMem(2800);
    System::RegisterExpectedMemoryLeak(System::_GetMem(100));
  } else if (scene == "single") {
    kit::Rng rng{77};
    for (int i = 0; i < 200000; ++i) step(rng);
    free_slots();
    walk_faults = walk();
  } else if (scene == "osthreads") {
    run_threads(4, true, 1500);
    free_slots();
    walk_faults = walk();
  }
  kit::outf("%s installed %d multithread %d faults %d walk %d\n", scene.c_str(),
            ZulnMt::Installed() ? 1 : 0, multithread_at_start ? 1 : 0, faults.load(), walk_faults);
}

}  // namespace

int main(int argc, char** argv) {
  System::IsConsole = true;
  if (argc > 1) scene = argv[1];
  kit::run_package_program(main_block);
}

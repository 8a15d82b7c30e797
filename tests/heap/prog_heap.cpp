// A program built against the package that leaves blocks alive for the leak
// report at shutdown, or answers questions about a fresh allocator:
//   prog_heap <scene> [box]
// With "box" the program is not a console program: user32's MessageBoxA is
// patched to jump to a recorder that prints the text, title and style on
// standard output (headless Wine would show nothing and answer -1).

#include <kit/classes.h>
#include <kit/kit.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "walk.h"

using namespace System;

namespace {

System::PackageUnitEntry units[] = {kit::kSysInitUnit, kit::kSystemUnit};
System::PackageInfoTable table{2, units, {}};
System::TLibModule module{};
const char* scene = "";

int WINAPI record_message_box(HWND, LPCSTR text, LPCSTR title, UINT style) {
  kit::outf("box style %08X title [%s]\n", style, title);
  kit::out("text [");
  kit::out(text);
  kit::out("]\n");
  return IDOK;
}

void patch_message_box() {
  auto* target =
      reinterpret_cast<uint8_t*>(GetProcAddress(GetModuleHandleA("user32.dll"), "MessageBoxA"));
  DWORD old;
  VirtualProtect(target, 5, PAGE_EXECUTE_READWRITE, &old);
  target[0] = 0xE9;  // jmp rel32
  int32_t rel = reinterpret_cast<uint8_t*>(&record_message_box) - (target + 5);
  std::memcpy(target + 1, &rel, 4);
  VirtualProtect(target, 5, old, &old);
  FlushInstructionCache(GetCurrentProcess(), target, 5);
}

// A small block whose first word is the class reference, as an instance's is.
void* leak_object(TClass cls, int32_t size) {
  void* p = _GetMem(size);
  std::memset(p, 0, size);
  *static_cast<TClass*>(p) = cls;
  return p;
}

char16_t* leak_unicode(const char16_t* s) {
  char16_t* d = nullptr;
  _UStrFromPWChar(d, s);
  return d;
}

kit::ClassRecord class_a, class_b;
std::vector<kit::ClassRecord> many_classes;

void make_many_classes(int n, const char* prefix) {
  many_classes.resize(n);
  for (int i = 0; i < n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%03d", prefix, i + 1);
    kit::make_class(many_classes[i], name, 20, nullptr, nullptr);
  }
}

void print_state() {
  static TMemoryManagerState s;
  GetMemoryManagerState(&s);
  for (const TSmallBlockTypeState& t : s.SmallBlockTypeStates)
    if (t.AllocatedBlockCount != 0 || t.ReservedAddressSpace != 0)
      kit::outf("type %u/%u: %u blocks, %u reserved\n", t.InternalBlockSize, t.UseableBlockSize,
                t.AllocatedBlockCount, t.ReservedAddressSpace);
  kit::outf("medium %u/%u/%u large %u/%u/%u\n", s.AllocatedMediumBlockCount,
            s.TotalAllocatedMediumBlockSize, s.ReservedMediumBlockAddressSpace,
            s.AllocatedLargeBlockCount, s.TotalAllocatedLargeBlockSize,
            s.ReservedLargeBlockAddressSpace);
  THeapStatus h = GetHeapStatus();
  kit::outf("heap %u %u %u %u %u %u %u %u %u %u\n", h.TotalAddrSpace, h.TotalUncommitted,
            h.TotalCommitted, h.TotalAllocated, h.TotalFree, h.FreeSmall, h.FreeBig, h.Unused,
            h.Overhead, h.HeapErrorCode);
  static TMemoryMap map;
  GetMemoryMap(&map);
  uint32_t counts[256] = {};
  for (TChunkStatus c : map) ++counts[c];
  kit::outf("map %u %u %u %u %u\n", counts[0], counts[1], counts[2], counts[3], counts[4]);
}

// Churns small, medium and large blocks for `ms` milliseconds: allocations,
// resizes and frees over a table of live blocks, each checked by a pattern.
struct Churn {
  uint32_t seed;
  DWORD ms;
  int bad = 0;
  HANDLE started = nullptr;  // set, when given, before the first allocation
};
DWORD WINAPI churn(void* arg) {
  auto* c = static_cast<Churn*>(arg);
  if (c->started != nullptr) SetEvent(c->started);
  static constexpr int kLive = 64;
  void* live[kLive] = {};
  uint32_t sizes[kLive] = {};
  uint32_t x = c->seed;
  const DWORD end = GetTickCount() + c->ms;
  while (GetTickCount() < end) {
    for (int step = 0; step < 256; ++step) {
      x = x * 1664525 + 1013904223;
      const int i = (x >> 8) % kLive;
      const uint32_t r = x >> 24;
      const uint32_t size = r < 200   ? r % 600 + 1
                            : r < 250 ? r * 97 % 60000 + 2700
                                      : 300000 + r * 1000;
      if (live[i] != nullptr) {
        if (*static_cast<uint8_t*>(live[i]) != static_cast<uint8_t>(sizes[i])) ++c->bad;
        if (r & 1) {
          _FreeMem(live[i]);
          live[i] = nullptr;
          continue;
        }
        _ReallocMem(&live[i], static_cast<int32_t>(size));
      } else {
        live[i] = _GetMem(static_cast<int32_t>(size));
      }
      sizes[i] = size;
      *static_cast<uint8_t*>(live[i]) = static_cast<uint8_t>(size);
    }
  }
  for (void* p : live) _FreeMem(p);
  return 0;
}

void main_block() {
  const std::string s = scene;
  if (s == "flag") {  // what the kit's start-up left in the flag
    kit::outf("flag %d\n", ReportMemoryLeaksOnShutdown ? 1 : 0);
    return;
  }
  ReportMemoryLeaksOnShutdown = true;
  if (s == "nothing") return;
  if (s == "ustring10") leak_unicode(u"0123456789");
  if (s == "ansictl") {
    char* a = nullptr;
    _LStrFromPChar(a,
                   "ab\x01"
                   "cd",
                   1252);
  }
  if (s == "objects") {
    kit::make_class(class_a, "TLeakA", 20, nullptr, nullptr);
    kit::derive_class(class_b, "TLeakB", 20, class_a.ref());
    _GetMem(20);  // unidentified, met first
    leak_object(class_a.ref(), 20);
    leak_object(class_b.ref(), 20);
    leak_object(class_a.ref(), 20);
  }
  if (s == "boundary") {  // 40-byte blocks, 36 usable: 11 UTF-16 units fit, 12 would not
    for (int32_t length : {11, 12}) {
      auto* rec = static_cast<StrRec*>(_GetMem(36));
      *rec = StrRec{1200, 2, 1, length};
      auto* chars = reinterpret_cast<char16_t*>(rec + 1);
      for (int32_t i = 0; i < 11; ++i) chars[i] = u'a';
      chars[11] = 0;
    }
  }
  if (s == "medium") _GetMem(2700);
  if (s == "large") _GetMem(300000);
  if (s == "example") {  // small, strings and medium in one report
    _GetMem(8);
    leak_unicode(u"abc");
    leak_unicode(u"xyz");
    _GetMem(2800);
  }
  if (s == "registered") {
    void* blocks[] = {_GetMem(8), _GetMem(100), _GetMem(5000), _GetMem(400000),
                      leak_unicode(u"kept") - 6};
    for (void* p : blocks) RegisterExpectedMemoryLeak(p);
  }
  if (s == "twice") {
    void* p = _GetMem(40);
    RegisterExpectedMemoryLeak(p);
    RegisterExpectedMemoryLeak(p);
  }
  if (s == "mba16") {
    SetMinimumBlockAlignment(mba16Byte);
    _GetMem(20);  // a 32-byte block: the 24-byte type is not in use under this setting
  }
  if (s == "classes300") {
    make_many_classes(300, "TC");
    for (kit::ClassRecord& c : many_classes) leak_object(c.ref(), 20);
  }
  if (s == "medium5000")
    for (int i = 0; i < 5000; ++i) _GetMem(2700);
  if (s == "cut") {  // long class names in two size classes: far past the text's limit
    make_many_classes(506, "TAClassWithAVeryLongNameSoThatTheReportGrowsQuicklyPastItsLimit_");
    for (int i = 0; i < 506; ++i) leak_object(many_classes[i].ref(), i < 253 ? 20 : 28);
  }
  if (s == "listfull") {
    static int cells[16384];
    int yes = 0;
    for (int i = 0; i < 16382; ++i) yes += RegisterExpectedMemoryLeak(&cells[i]);
    kit::outf("registered %d, then %d\n", yes, RegisterExpectedMemoryLeak(&cells[16382]) ? 1 : 0);
    kit::outf("unregistered %d\n", UnregisterExpectedMemoryLeak(&cells[0]) ? 1 : 0);
    kit::outf("again %d\n", RegisterExpectedMemoryLeak(&cells[16383]) ? 1 : 0);
  }
  if (s == "listrefused") {
    // Reserve every free range of the address space, so that the list's
    // 64 KiB cannot be had.
    kit::outf("unregister before %d\n", UnregisterExpectedMemoryLeak(&scene) ? 1 : 0);
    for (uint32_t size = 0x40000000; size >= 65536; size /= 2)
      while (VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS) != nullptr) {}
    kit::outf("register %d\n", RegisterExpectedMemoryLeak(&scene) ? 1 : 0);
    kit::outf("unregister %d\n", UnregisterExpectedMemoryLeak(&scene) ? 1 : 0);
  }
  if (s == "fresh") print_state();
  if (s == "one100") {
    void* p = _GetMem(100);
    print_state();
    _FreeMem(p);
  }
  if (s == "large264749") {
    void* p = _GetMem(264749);
    print_state();
    _FreeMem(p);
  }
  if (s == "freeall") {  // FreeAllMemory, then the allocator serves again
    for (int i = 0; i < 100; ++i) _GetMem(i * 37 % 3000 + 1);
    _GetMem(500000);
    // A large block grown in place spans two OS regions: B lies right below
    // A (regions are placed top down); with A gone, B grows into its space.
    void* a = _GetMem(2000000);
    void* b = _GetMem(1000000);
    _FreeMem(a);
    _ReallocMem(&b, 2500000);
    auto* header = static_cast<TLargeBlockHeader*>(b) - 1;
    const bool segmented = (header->BlockSizeAndFlags & LargeBlockIsSegmented) != 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(header);
    const uintptr_t end = start + (header->BlockSizeAndFlags & DropMediumAndLargeFlagsMask);
    FreeAllMemory();
    bool released = true;
    for (uintptr_t at = start; at < end; at += 65536) {
      MEMORY_BASIC_INFORMATION info{};
      VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info);
      released = released && info.State == MEM_FREE;
    }
    kit::outf("segmented %d, every region released %d\n", segmented ? 1 : 0, released ? 1 : 0);
    print_state();
    void* p = _GetMem(100);
    void* q = _GetMem(10000);
    void* r = _GetMem(1000000);
    kit::outf("serves %d, walk %d\n", p && q && r ? 1 : 0,
              heap_faults(GetModuleHandleA("zuln.dll")));
    _FreeMem(p);
    _FreeMem(q);
    _FreeMem(r);
    print_state();
  }
  if (s == "osthread") {
    // A thread the package did not start, allocating beside the main thread.
    kit::outf("before %d\n", IsMultiThread ? 1 : 0);
    // The main thread starts its own churn only once the new thread runs,
    // that is after its attach: an operation begun unlocked before that
    // attach may overlap the new thread's first ones (docs/memory.md), and
    // starting at once crashed about one run in a hundred on a busy machine.
    Churn other{12345, 2000}, self{777, 2000};
    other.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, churn, &other, 0, nullptr);
    WaitForSingleObject(other.started, INFINITE);
    CloseHandle(other.started);
    churn(&self);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    kit::outf("after %d\n", IsMultiThread ? 1 : 0);
    kit::outf("patterns %d, walk %d\n", other.bad + self.bad,
              heap_faults(GetModuleHandleA("zuln.dll")));
  }
}

}  // namespace

int main(int argc, char** argv) {
  scene = argc > 1 ? argv[1] : "";
  const bool box = argc > 2 && std::strcmp(argv[2], "box") == 0;
  if (box)
    patch_message_box();
  else
    System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}

// A host that is not built against the package: it loads two copies of it,
// zuln.dll (A) and zuln2.dll (B), as two modules with two built-in
// allocators, and lets B join the manager that A publishes.
//   host_share share   publish, join, blocks and strings across copies,
//                      before and after A's finalisation
//   host_share event   the mapping object's name already held by an event

#include <zuln/zuln.h>

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "walk.h"

namespace {

// One copy of the package, reached through its export table only.
struct Copy {
  HMODULE module;
  void(ZULN_CALL* initialize)();
  void(ZULN_CALL* finalize)();
  bool(ZULN_CALL* share)();
  bool(ZULN_CALL* attempt)();
  bool(ZULN_CALL* is_set)();
  void*(ZULN_CALL* get_memory)(int32_t);
  int32_t(ZULN_CALL* free_memory)(void*);
  void*(ZULN_CALL* realloc_memory)(void*, int32_t);
  void(ZULN_CALL* state)(System::TMemoryManagerState*);
  void(ZULN_CALL* ustr_from_pwchar)(char16_t**, const char16_t*);
  void(ZULN_CALL* ustr_clr)(char16_t**);
  void(ZULN_CALL* ustr_cat)(char16_t**, const char16_t*);
  void* sys_get_mem;
  bool* is_console;

  template <typename F>
  void get(F& f, const char* name) {
    f = reinterpret_cast<F>(GetProcAddress(module, name));
    if (f == nullptr) std::printf("missing %s\n", name);
  }
  explicit Copy(const char* file) : module(LoadLibraryA(file)) {
    get(initialize, "Initialize");
    get(finalize, "Finalize");
    get(share, "System::ShareMemoryManager");
    get(attempt, "System::AttemptToUseSharedMemoryManager");
    get(is_set, "System::IsMemoryManagerSet");
    get(get_memory, "System::GetMemory");
    get(free_memory, "System::FreeMemory");
    get(realloc_memory, "System::ReallocMemory");
    get(state, "System::GetMemoryManagerState");
    get(ustr_from_pwchar, "System::_UStrFromPWChar");
    get(ustr_clr, "System::_UStrClr");
    get(ustr_cat, "System::_UStrCat");
    get(sys_get_mem, "System::SysGetMem");
    get(is_console, "System::IsConsole");
  }

  // Small blocks in use in this copy's own allocator.
  uint32_t small_blocks() {
    static System::TMemoryManagerState s;
    state(&s);
    uint32_t n = 0;
    for (const System::TSmallBlockTypeState& t : s.SmallBlockTypeStates) n += t.AllocatedBlockCount;
    return n + s.AllocatedMediumBlockCount + s.AllocatedLargeBlockCount;
  }

  int faults() { return heap_faults(module); }
};

// The name as this test spells it: the prefix and 8 upper-case hex digits.
void mapping_name(char* name) {
  std::sprintf(name, "Local\\Kolvex_PID_%08lX", GetCurrentProcessId());
}

// What the mapping object of that name holds, or nil.
const System::TMemoryManagerEx* published() {
  char name[64];
  mapping_name(name);
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (h == nullptr) return nullptr;
  const System::TMemoryManagerEx* p = nullptr;
  if (void* view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0)) {
    p = *static_cast<const System::TMemoryManagerEx* const*>(view);
    UnmapViewOfFile(view);
  }
  CloseHandle(h);
  return p;
}

int share_scene() {
  Copy a("zuln.dll"), b("zuln2.dll");
  std::printf("two modules %d\n",
              a.module != nullptr && b.module != nullptr && a.module != b.module);
  a.initialize();
  b.initialize();
  *b.is_console = true;
  std::printf("published before %d\n", published() != nullptr);
  const bool first = a.share();
  std::printf("A shares %d, again %d\n", first, a.share());
  const System::TMemoryManagerEx* table = published();
  std::printf("name holds A's table %d\n",
              table != nullptr && reinterpret_cast<void*>(table->GetMem) == a.sys_get_mem);
  const bool itself = a.attempt();
  std::printf("A joins itself %d, A set %d\n", itself, a.is_set());

  // B allocated and still holds a block: refused, with the message.
  void* held = b.get_memory(100);
  std::fflush(stdout);
  std::printf("B joins holding a block %d\n", b.attempt());
  b.free_memory(held);
  // Everything freed: only B's empty feed pool is left, so B may join.
  std::printf("B holds %u\n", b.small_blocks());
  const bool joined = b.attempt();
  std::printf("B joins after freeing %d, B set %d\n", joined, b.is_set());

  const uint32_t a_before = a.small_blocks();
  void* p = b.get_memory(1000);
  std::printf("B's block in A's heap %d, B's own heap %u\n", a.small_blocks() == a_before + 1,
              b.small_blocks());
  std::printf("freed by A %d\n", a.free_memory(p));
  void* q = a.get_memory(50);
  void* r = b.realloc_memory(q, 100000);  // moves it to a medium block
  const bool resized = r != nullptr;
  std::printf("resized by B %d, freed by A %d\n", resized, a.free_memory(r));

  char16_t* s = nullptr;
  b.ustr_from_pwchar(&s, u"made by B");
  a.ustr_cat(&s, u", grown by A");
  std::printf("string %d\n", std::memcmp(s, u"made by B, grown by A", 22 * 2) == 0);
  char16_t* kept = nullptr;
  a.ustr_from_pwchar(&kept, u"outlives A's finalisation");
  void* late = b.get_memory(20000);
  b.ustr_clr(&s);
  std::printf("walk of A %d\n", a.faults());

  // A finalises first; B still frees into A's heap, which A keeps.
  a.finalize();
  std::printf("published after A's finalisation %d\n", published() != nullptr);
  std::printf("B frees after A's finalisation %d\n", b.free_memory(late));
  b.ustr_clr(&kept);
  void* again = b.get_memory(64);
  const bool allocated = again != nullptr;
  std::printf("B allocates after A's finalisation %d, frees %d\n", allocated, b.free_memory(again));
  const int a_faults = a.faults();
  std::printf("walk of A %d, walk of B %d\n", a_faults, b.faults());
  b.finalize();
  std::fflush(stdout);
  return 0;
}

int event_scene() {
  Copy a("zuln.dll");
  a.initialize();
  char name[64];
  mapping_name(name);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name);
  std::printf("event %d\n", event != nullptr);
  // The name is taken by another kind of object: nothing is published, and
  // A is no publisher afterwards (a publisher would answer True here).
  const bool shared = a.share();
  const bool joined = a.attempt();
  std::printf("shares %d, joins %d, set %d\n", shared, joined, a.is_set());
  a.finalize();
  CloseHandle(event);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* scene = argc > 1 ? argv[1] : "";
  if (std::strcmp(scene, "share") == 0) return share_scene();
  if (std::strcmp(scene, "event") == 0) return event_scene();
  return 99;
}

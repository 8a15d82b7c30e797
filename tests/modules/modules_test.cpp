// The module list and unload notifications, seen through a kit library that
// is loaded and freed, and through module records of the test's own.

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/protect.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

using System::TLibModule;

bool listed(uintptr_t instance) {
  struct Find {
    uintptr_t want;
    bool found;
  } f{instance, false};
  System::EnumModules(
      [](uintptr_t h, void* d) ZULN_CALL -> bool {
        auto* f = static_cast<Find*>(d);
        if (h == f->want) f->found = true;
        return true;
      },
      &f);
  return f.found;
}

struct Call {
  char who;
  uintptr_t instance;
  bool listed;
  bool operator==(const Call&) const = default;
};
std::vector<Call> calls;

void ZULN_CALL proc_a(uintptr_t h) { calls.push_back({'A', h, listed(h)}); }
void ZULN_CALL proc_b(uintptr_t h) { calls.push_back({'B', h, listed(h)}); }
void ZULN_CALL proc_c(uintptr_t h) { calls.push_back({'C', h, listed(h)}); }
void ZULN_CALL proc_self_removing(uintptr_t h) {
  calls.push_back({'S', h, listed(h)});
  System::RemoveModuleUnloadProc(proc_self_removing);
}

// A language exception object whose destructor says it was freed.
struct Obj {
  System::TClass cls;
  void* monitor;
};
int freed = 0;
void ZULN_CALL destroy_obj(void*, int8_t) { ++freed; }
kit::ClassRecord& obj_class() {
  static kit::ClassRecord c;
  static bool made = false;
  if (!made) kit::make_class(c, "EUnload", sizeof(Obj), nullptr, destroy_obj);
  made = true;
  return c;
}
Obj raised{};
void ZULN_CALL proc_raising(uintptr_t h) {
  calls.push_back({'R', h, listed(h)});
  raised = Obj{obj_class().ref(), nullptr};
  kit::raise(&raised);
}
void ZULN_CALL proc_foreign(uintptr_t h) {
  calls.push_back({'F', h, listed(h)});
  RaiseException(0xE0000042, 0, 0, nullptr);
}

std::vector<System::TModuleUnloadProcLW> registered() {
  std::vector<System::TModuleUnloadProcLW> procs;
  for (auto* r = System::ModuleUnloadList; r != nullptr; r = r->Next) procs.push_back(r->Proc);
  return procs;
}

class UnloadNotifications : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    freed = 0;
    before_ = registered();
  }
  void TearDown() override {
    for (auto p : {proc_a, proc_b, proc_c, proc_self_removing, proc_raising, proc_foreign})
      while (contains(p)) System::RemoveModuleUnloadProc(p);
    EXPECT_EQ(registered(), before_);
    EXPECT_EQ(System::RaiseList(), nullptr);
  }
  static bool contains(System::TModuleUnloadProcLW p) {
    for (auto q : registered())
      if (q == p) return true;
    return false;
  }
  std::vector<System::TModuleUnloadProcLW> before_;
};

TEST_F(UnloadNotifications, FreedKitLibraryIsAnnouncedToEveryRegistrationWhileListed) {
  System::AddModuleUnloadProc(proc_a);
  System::AddModuleUnloadProc(proc_b);
  System::AddModuleUnloadProc(proc_a);
  HMODULE lib = LoadLibraryA("lib_modules.dll");
  ASSERT_NE(lib, nullptr);
  auto h = reinterpret_cast<uintptr_t>(lib);
  EXPECT_TRUE(listed(h));
  ASSERT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(calls, (std::vector<Call>{{'A', h, true}, {'B', h, true}, {'A', h, true}}));
  EXPECT_FALSE(listed(h));
}

TEST_F(UnloadNotifications, RaisingOrSelfRemovingRoutinesStopNothing) {
  System::AddModuleUnloadProc(proc_c);
  System::AddModuleUnloadProc(proc_raising);
  System::AddModuleUnloadProc(proc_self_removing);
  System::AddModuleUnloadProc(proc_raising);
  TLibModule m{};
  m.Instance = 0x5A5A0000;
  System::RegisterModule(&m);
  System::UnregisterModule(&m);
  EXPECT_EQ(calls, (std::vector<Call>{{'R', m.Instance, true},
                                      {'S', m.Instance, true},
                                      {'R', m.Instance, true},
                                      {'C', m.Instance, true}}));
  EXPECT_EQ(freed, 2) << "each caught exception object is freed";
  EXPECT_FALSE(contains(proc_self_removing));
  EXPECT_FALSE(listed(m.Instance));
}

TEST_F(UnloadNotifications, RemovingOnceLeavesTheOlderRegistration) {
  System::AddModuleUnloadProc(proc_a);
  System::AddModuleUnloadProc(proc_b);
  System::AddModuleUnloadProc(proc_a);
  System::RemoveModuleUnloadProc(proc_a);
  auto now = registered();
  ASSERT_GE(now.size(), 2u);
  EXPECT_EQ(now[0], proc_b);
  EXPECT_EQ(now[1], proc_a);
  System::RemoveModuleUnloadProc(proc_c);  // not registered: nothing
  EXPECT_EQ(registered(), now);
  TLibModule m{};
  m.Instance = 0x5A5B0000;
  System::RegisterModule(&m);
  System::UnregisterModule(&m);
  EXPECT_EQ(calls, (std::vector<Call>{{'B', m.Instance, true}, {'A', m.Instance, true}}));
}

TEST_F(UnloadNotifications, SignedFormsShareTheUnsignedRegistrations) {
  auto signed_a = reinterpret_cast<System::TModuleUnloadProc>(proc_a);
  System::AddModuleUnloadProc(signed_a);
  EXPECT_TRUE(contains(proc_a));
  System::RemoveModuleUnloadProc(signed_a);
  EXPECT_FALSE(contains(proc_a));
}

TEST_F(UnloadNotifications, ModuleIsUnlinkedEvenWhenAForeignExceptionEscapes) {
  System::AddModuleUnloadProc(proc_c);
  System::AddModuleUnloadProc(proc_foreign);
  static TLibModule m{};
  m.Instance = 0x5A5C0000;
  System::RegisterModule(&m);
  uint32_t code = kit::seh_try([](void*) { System::UnregisterModule(&m); }, nullptr);
  EXPECT_EQ(code, 0xE0000042u) << "no block takes a foreign exception without ExceptObjProc";
  EXPECT_EQ(calls, (std::vector<Call>{{'F', m.Instance, true}}));
  EXPECT_FALSE(listed(m.Instance));
}

// An allocation failure raises reOutOfMemory before anything is linked.
void* ZULN_CALL failing_get(int32_t) { return nullptr; }
struct OutOfMemory {
  System::TClass cls;
  void* monitor;
};
OutOfMemory oom{};
uint8_t error_seen = 0;
void ZULN_CALL raising_error_proc(uint8_t code, void*) {
  error_seen = code;
  oom = OutOfMemory{obj_class().ref(), nullptr};
  kit::raise(&oom);
}

TEST_F(UnloadNotifications, OutOfMemoryLeavesTheListUnchanged) {
  System::AddModuleUnloadProc(proc_b);
  auto before = registered();
  System::TMemoryManagerEx saved{}, failing{};
  System::GetMemoryManager(&saved);
  failing = saved;
  failing.GetMem = failing_get;
  auto saved_error_proc = System::ErrorProc;
  System::ErrorProc = raising_error_proc;
  System::SetMemoryManager(&failing);
  bool caught = kit::try_except([](void*) { System::AddModuleUnloadProc(proc_a); }, [](void*) {},
                                nullptr);
  System::SetMemoryManager(&saved);
  System::ErrorProc = saved_error_proc;
  EXPECT_TRUE(caught);
  EXPECT_EQ(error_seen, System::reOutOfMemory);
  EXPECT_EQ(registered(), before);
}

// ---- the module list itself ---------------------------------------------------

TEST(ModuleList, RegisteringTwiceLeavesOneEntryAndEnumerationStopsAtFalse) {
  TLibModule m{};
  m.Instance = 0x5A5D0000;
  System::RegisterModule(&m);
  System::RegisterModule(&m);
  int seen = 0;
  for (TLibModule* p = System::LibModuleList; p != nullptr; p = p->Next) seen += p == &m;
  EXPECT_EQ(seen, 1);
  struct Stop {
    int calls = 0;
    uintptr_t first = 0;
  } stop;
  System::EnumModules(
      [](uintptr_t h, void* d) ZULN_CALL -> bool {
        auto* s = static_cast<Stop*>(d);
        if (s->calls++ == 0) s->first = h;
        return false;
      },
      &stop);
  EXPECT_EQ(stop.calls, 1);
  EXPECT_EQ(stop.first, m.Instance) << "the most recently registered module comes first";
  System::UnregisterModule(&m);
  EXPECT_FALSE(listed(m.Instance));
  TLibModule never{};
  auto head = System::LibModuleList;
  System::UnregisterModule(&never);  // not in the list: nothing changes
  EXPECT_EQ(System::LibModuleList, head);
}

TEST(ModuleList, FindHInstanceAnswersTheAllocationBaseOfCommittedMemoryOnly) {
  HMODULE zuln = GetModuleHandleA("zuln.dll");
  HMODULE lib = LoadLibraryA("lib_modules.dll");
  ASSERT_NE(zuln, nullptr);
  ASSERT_NE(lib, nullptr);
  void* heap_block = System::_GetMem(64);
  int on_stack = 0;
  void* reserved = VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_READWRITE);
  void* freed_block = VirtualAlloc(nullptr, 65536, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  VirtualFree(freed_block, 0, MEM_RELEASE);
  MEMORY_BASIC_INFORMATION heap_info{}, stack_info{};
  VirtualQuery(heap_block, &heap_info, sizeof heap_info);
  VirtualQuery(&on_stack, &stack_info, sizeof stack_info);
  struct Case {
    const char* what;
    const void* address;
    uintptr_t expected;
  } cases[] = {
      {"zuln.dll code", reinterpret_cast<void*>(GetProcAddress(zuln, "System::FindHInstance")),
       reinterpret_cast<uintptr_t>(zuln)},
      {"zuln.dll data", reinterpret_cast<void*>(GetProcAddress(zuln, "System::ModuleUnloadList")),
       reinterpret_cast<uintptr_t>(zuln)},
      {"kit DLL code", reinterpret_cast<void*>(GetProcAddress(lib, "lib_modules_code")),
       reinterpret_cast<uintptr_t>(lib)},
      {"kit DLL data", reinterpret_cast<void*>(GetProcAddress(lib, "lib_modules_data")),
       reinterpret_cast<uintptr_t>(lib)},
      {"heap block", heap_block, reinterpret_cast<uintptr_t>(heap_info.AllocationBase)},
      {"stack", &on_stack, reinterpret_cast<uintptr_t>(stack_info.AllocationBase)},
      {"reserved", reserved, 0},
      {"free", freed_block, 0},
      {"nil", nullptr, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.what[0] == 'r' || c.what[0] == 'f' || c.what[0] == 'n' || c.address != nullptr)
        << c.what;
    EXPECT_EQ(System::FindHInstance(c.address), c.expected) << c.what;
  }
  EXPECT_NE(heap_info.AllocationBase, nullptr);
  EXPECT_EQ(System::FindClassHInstance(reinterpret_cast<void*>(GetProcAddress(lib, "lib_modules_data"))),
            reinterpret_cast<uintptr_t>(lib));
  System::_FreeMem(heap_block);
  VirtualFree(reserved, 0, MEM_RELEASE);
  FreeLibrary(lib);
}

}  // namespace

// ---- the C++ binding ------------------------------------------------------------

#include <zuln/resources.h>

namespace {

std::vector<uintptr_t> notified;
void ZULN_CALL note_unload(uintptr_t h) { notified.push_back(h); }

TEST(Binding, ModulesUnloadNotificationAndModuleOf) {
  std::vector<uintptr_t> all;
  zuln::for_each_module([&](uintptr_t h) { all.push_back(h); });
  std::vector<uintptr_t> listed_order;
  for (TLibModule* m = System::LibModuleList; m != nullptr; m = m->Next) listed_order.push_back(m->Instance);
  EXPECT_EQ(all, listed_order);
  ASSERT_GE(all.size(), 2u) << "the test program and the package";
  int calls = 0;
  zuln::for_each_module([&](uintptr_t) { return ++calls < 1; });
  EXPECT_EQ(calls, 1) << "false stops the walk";

  notified.clear();
  HMODULE lib = LoadLibraryA("lib_modules.dll");
  ASSERT_NE(lib, nullptr);
  {
    zuln::unload_notification watch(note_unload);
    FreeLibrary(lib);
  }
  EXPECT_EQ(notified, std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(lib)});
  lib = LoadLibraryA("lib_modules.dll");
  FreeLibrary(lib);
  EXPECT_EQ(notified.size(), 1u) << "the registration ended with its object";

  static int in_data = 0;
  EXPECT_EQ(zuln::module_of(&in_data), reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
  EXPECT_EQ(zuln::module_of(nullptr), 0u);
}

}  // namespace

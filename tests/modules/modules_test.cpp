// The module list and unload notifications, seen through a kit library that
// is loaded and freed, and through module records of the test's own.

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/protect.h>

#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using System::TLibModule;

// The callback always returns true, so the whole list is walked even after a match. The unload
// routines below call this from inside a notification, which makes it an enumeration nested in an
// unload.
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

// One noted call of an unload routine: its letter, the handle it was given, and whether that
// module was still in the list at that moment. Tests compare whole vectors of these, so order,
// repeats and extra calls all count.
struct Call {
  char who;
  uintptr_t instance;
  bool listed;
  bool operator==(const Call&) const = default;
};
void PrintTo(const Call& c, std::ostream* os) {
  *os << c.who << "(" << std::hex << c.instance << (c.listed ? ", listed)" : ", unlisted)");
}
std::vector<Call> calls;

void ZULN_CALL proc_a(uintptr_t h) { calls.push_back({'A', h, listed(h)}); }
void ZULN_CALL proc_b(uintptr_t h) { calls.push_back({'B', h, listed(h)}); }
void ZULN_CALL proc_c(uintptr_t h) { calls.push_back({'C', h, listed(h)}); }
// The call is noted before the removal. The routine takes out its own registration while the walk
// that called it is still under way, so the walk has to find the next record without relying on
// this one.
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
// Counts only and releases nothing, because the exception objects in these tests are static
// variables. The count shows how many caught objects the handler destroyed.
void ZULN_CALL destroy_obj(void*, int8_t) { ++freed; }
// Builds the class record on the first call and hands out the same one afterwards. Both the
// raising unload routine and the out-of-memory error routine use it, so destroying either object
// adds to freed.
kit::ClassRecord& obj_class() {
  static kit::ClassRecord c;
  static bool made = false;
  if (!made) kit::make_class(c, "EUnload", sizeof(Obj), nullptr, destroy_obj);
  made = true;
  return c;
}
// Has static storage because the object must outlive the frame that raises it. It is filled anew
// for every raise, so two registrations of proc_raising can share it as long as the first
// exception is finished before the second begins.
Obj raised{};
void ZULN_CALL proc_raising(uintptr_t h) {
  calls.push_back({'R', h, listed(h)});
  raised = Obj{obj_class().ref(), nullptr};
  kit::raise(&raised);
}
// Raises a plain Windows exception with no language object attached, unlike proc_raising. The test
// below expects it to pass through the notification walk instead of being caught there.
void ZULN_CALL proc_foreign(uintptr_t h) {
  calls.push_back({'F', h, listed(h)});
  RaiseException(0xE0000042, 0, 0, nullptr);
}

// Copies the routines in list order. A new registration goes to the front, so index 0 is the
// newest and anything registered before the test sits at the end.
std::vector<System::TModuleUnloadProcLW> registered() {
  std::vector<System::TModuleUnloadProcLW> procs;
  for (auto* r = System::ModuleUnloadList; r != nullptr; r = r->Next) procs.push_back(r->Proc);
  return procs;
}

// Every test starts with an empty call log and a snapshot of the registrations already present,
// and must end with exactly that snapshot. The package's list is shared by the whole process, so a
// leftover routine would be called in later tests.
class UnloadNotifications : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    freed = 0;
    before_ = registered();
  }
  void TearDown() override {
    // One removal takes out one registration, and a test may register a routine twice, hence the
    // loop for each routine. googletest runs TearDown after a failed ASSERT too, so this also
    // clears up after a test that returned early.
    for (auto p : {proc_a, proc_b, proc_c, proc_self_removing, proc_raising, proc_foreign})
      while (contains(p)) System::RemoveModuleUnloadProc(p);
    EXPECT_EQ(registered(), before_);
    // An entry still here would mean that a raised exception was never finished by its handler.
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
  // The second registration of proc_a is a record of its own: the expected log holds A twice, with
  // B between.
  System::AddModuleUnloadProc(proc_a);
  HMODULE lib = LoadLibraryA("lib_modules.dll");
  ASSERT_NE(lib, nullptr);
  auto h = reinterpret_cast<uintptr_t>(lib);
  EXPECT_TRUE(listed(h));
  ASSERT_TRUE(FreeLibrary(lib));
  // The true in each entry shows that routines are told before the module is unlinked; the check
  // after it shows that it is gone once FreeLibrary returns.
  EXPECT_EQ(calls, (std::vector<Call>{{'A', h, true}, {'B', h, true}, {'A', h, true}}));
  EXPECT_FALSE(listed(h));
}

// Calls run from the newest registration to the oldest, so adding C, R, S, R gives the log R, S,
// R, C. C comes last and is reached only if neither an exception nor the self-removal breaks the
// walk.
TEST_F(UnloadNotifications, RaisingOrSelfRemovingRoutinesStopNothing) {
  System::AddModuleUnloadProc(proc_c);
  System::AddModuleUnloadProc(proc_raising);
  System::AddModuleUnloadProc(proc_self_removing);
  System::AddModuleUnloadProc(proc_raising);
  TLibModule m{};
  // An invented handle with no image behind it: the record is only linked, announced and compared.
  // It must be unregistered before the test returns, since the list points at this local variable.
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
  // The list reads A, B, A from the newest, and the removal takes the first match from the front.
  // That leaves B, A; taking the older one would leave A, B.
  System::RemoveModuleUnloadProc(proc_a);
  auto now = registered();
  // Only a lower bound, because registrations made before the test may follow these two.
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
  // The cast changes only the type, which picks the other overload; the address stays the same.
  // Adding through one form must therefore be visible, and removable, as the same routine.
  auto signed_a = reinterpret_cast<System::TModuleUnloadProc>(proc_a);
  System::AddModuleUnloadProc(signed_a);
  EXPECT_TRUE(contains(proc_a));
  System::RemoveModuleUnloadProc(signed_a);
  EXPECT_FALSE(contains(proc_a));
}

TEST_F(UnloadNotifications, ModuleIsUnlinkedEvenWhenAForeignExceptionEscapes) {
  System::AddModuleUnloadProc(proc_c);
  System::AddModuleUnloadProc(proc_foreign);
  // Static storage lets the lambda below name m without a capture, which it needs in order to
  // convert to a plain function pointer.
  static TLibModule m{};
  m.Instance = 0x5A5C0000;
  System::RegisterModule(&m);
  // The newest routine, proc_foreign, runs first and its exception ends the walk, so the older
  // proc_c is missing from the expected log. The module must be unlinked all the same while the
  // exception passes through.
  uint32_t code = kit::seh_try([](void*) { System::UnregisterModule(&m); }, nullptr);
  EXPECT_EQ(code, 0xE0000042u) << "no block takes a foreign exception without ExceptObjProc";
  EXPECT_EQ(calls, (std::vector<Call>{{'F', m.Instance, true}}));
  EXPECT_FALSE(listed(m.Instance));
}

// ---- removals and additions during a walk ------------------------------------
// While a case runs, blocks allocated through the memory manager are never
// really freed: freeing one writes {Next = nil, Proc = freed_proc} into it
// and keeps it aside, so a walk that visits a freed record calls freed_proc
// (and stops) instead of reading whatever the heap left there.
void ZULN_CALL freed_proc(uintptr_t h) { calls.push_back({'!', h, listed(h)}); }
std::vector<void*> quarantined;
std::vector<void*> allocated;
// Notes each block it hands out, so that quarantine_free can tell blocks of the current case from
// those allocated before the swap.
void* ZULN_CALL quarantine_get(int32_t n) {
  void* p = System::SysGetMem(n);
  if (p != nullptr) allocated.push_back(p);
  return p;
}
// Blocks from before the swap are not in the list and are freed normally. A noted block is
// overwritten as a TModuleUnloadRec, so it must be at least that large; it then stays allocated,
// which keeps its address from being reused during the case.
int32_t ZULN_CALL quarantine_free(void* p) {
  for (void* q : allocated)
    if (q == p) {
      *static_cast<System::TModuleUnloadRec*>(p) = {nullptr, freed_proc};
      quarantined.push_back(p);
      return 0;
    }
  return System::SysFreeMem(p);
}

// Scripted unload routines: routine I, told about module h, runs the
// current case's action for (I, h) if it has one, after noting the call.
struct Action {
  char who;
  int module;  // 1 or 2
  std::function<void()> run;
};
// Shared by all scripted routines and replaced for each case. Actions must not change it, because
// scripted is iterating over it while they run.
std::vector<Action> script;
TLibModule module1{}, module2{};
// Any other handle gives 0, which no action uses, so the routine then only notes the call.
int module_no(uintptr_t h) { return h == module1.Instance ? 1 : h == module2.Instance ? 2 : 0; }
// Each letter instantiates a separate function with its own address, which is what registering and
// removing go by.
template <char Who>
void ZULN_CALL scripted(uintptr_t h) {
  calls.push_back({Who, h, listed(h)});
  for (auto& a : script)
    if (a.who == Who && a.module == module_no(h) && a.run) {
      // The action is moved into a local before it runs, since it may start a nested walk that
      // enters this same routine again while the outer call is still inside it.
      auto run = std::move(a.run);  // once
      run();
    }
}
constexpr System::TModuleUnloadProcLW proc_n = scripted<'N'>, proc_x = scripted<'X'>,
                                      proc_y = scripted<'Y'>, proc_z = scripted<'Z'>;

TEST_F(UnloadNotifications, RoutinesMayRemoveOrAddAnyRegistrationWhileNotified) {
  auto add = [](System::TModuleUnloadProcLW p) { return [p] { System::AddModuleUnloadProc(p); }; };
  auto remove = [](System::TModuleUnloadProcLW p) {
    return [p] { System::RemoveModuleUnloadProc(p); };
  };
  // module1 and module2 are globals, so the lambda needs no capture. Run from an action, it starts
  // a second walk inside the one for module 1.
  auto unregister2 = [] { System::UnregisterModule(&module2); };
  module1.Instance = 0x5A5D0000;
  module2.Instance = 0x5A5E0000;
  const uintptr_t m1 = module1.Instance, m2 = module2.Instance;
  // One scenario: routines to register, what they do when called, the exact log expected, and the
  // registrations that must remain. Note that added is oldest first and left is newest first, so
  // adding Z, Y, X gives the list X, Y, Z.
  struct Case {
    const char* name;
    std::vector<System::TModuleUnloadProcLW> added;  // oldest first
    std::vector<Action> actions;
    std::vector<Call> want;  // module 1 is unregistered (module 2 only by an action)
    std::vector<System::TModuleUnloadProcLW> left;  // newest first
  };
  const Case cases[] = {
      {"the next record removed",
       {proc_z, proc_y, proc_x},
       {{'X', 1, remove(proc_y)}},
       {{'X', m1, true}, {'Z', m1, true}},
       {proc_x, proc_z}},
      {"the next two removed",
       {proc_z, proc_y, proc_n, proc_x},
       {{'X', 1,
         [&] {
           // The list is X, N, Y, Z and the walk stands at X. Both records after it go, so a
           // successor remembered before the call is stale, and so is the one that followed it; Z
           // has to come next.
           remove(proc_n)();
           remove(proc_y)();
         }}},
       {{'X', m1, true}, {'Z', m1, true}},
       {proc_x, proc_z}},
      {"a later record removed",
       {proc_z, proc_y, proc_x},
       {{'X', 1, remove(proc_z)}},
       {{'X', m1, true}, {'Y', m1, true}},
       {proc_x, proc_y}},
      {"every other record removed, the last routine alone stays",
       {proc_z, proc_y, proc_x},
       {{'X', 1,
         [&] {
           // Y is the walk's next record and X the one it is calling. With both gone, Z must still
           // be reached.
           remove(proc_y)();
           remove(proc_x)();
         }}},
       {{'X', m1, true}, {'Z', m1, true}},
       {proc_z}},
      {"an added routine is not called by the walk under way",
       {proc_z, proc_x},
       {{'X', 1, add(proc_y)}},
       {{'X', m1, true}, {'Z', m1, true}},
       {proc_y, proc_x, proc_z}},
      {"removed and added again: not called twice",
       {proc_z, proc_y, proc_x},
       {{'X', 1,
         [&] {
           // X, Y, Z becomes X, Z and then Y, X, Z. The new Y stands in front of the walk's
           // position, so only Z is still to be called.
           remove(proc_y)();
           add(proc_y)();
         }}},
       {{'X', m1, true}, {'Z', m1, true}},
       {proc_y, proc_x, proc_z}},
      // X, told about module 1, unregisters module 2; Y, told about module
      // 2 by that inner walk, removes itself, the record the outer walk
      // calls next.
      {"a nested walk removes the outer walk's next record",
       {proc_z, proc_y, proc_x},
       {{'X', 1, unregister2}, {'Y', 2, remove(proc_y)}},
       {{'X', m1, true}, {'X', m2, true}, {'Y', m2, true}, {'Z', m2, true}, {'Z', m1, true}},
       {proc_x, proc_z}},
  };
  System::TMemoryManagerEx saved{};
  System::GetMemoryManager(&saved);
  // Starts as a copy so that only GetMem and FreeMem differ; every other entry stays that of the
  // saved manager.
  System::TMemoryManagerEx quarantine = saved;
  quarantine.GetMem = quarantine_get;
  quarantine.FreeMem = quarantine_free;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    // A copy, because running an action moves it out of the script while the cases are const.
    script = c.actions;
    // Must be in place before the registrations below, otherwise their records would not be noted
    // and removing them would really free them.
    System::SetMemoryManager(&quarantine);
    for (auto p : c.added) System::AddModuleUnloadProc(p);
    System::RegisterModule(&module1);
    System::RegisterModule(&module2);
    // Starts the walk under test. Module 2 stays registered unless an action unregisters it.
    System::UnregisterModule(&module1);
    EXPECT_EQ(calls, c.want);
    auto now = registered();
    // Cuts off the registrations that were there before the test, which lie at the end of the
    // list. With two of the case's own left and one older, three entries shrink to two.
    now.resize(now.size() - before_.size());
    EXPECT_EQ(now, c.left);
    // Done while the quarantine is still installed, so these records too are kept aside and not
    // freed yet.
    for (auto p : {proc_n, proc_x, proc_y, proc_z})
      while (contains(p)) System::RemoveModuleUnloadProc(p);
    // In the nested case module 2 is already unregistered, and this call changes nothing.
    System::UnregisterModule(&module2);  // nothing listed any more: nothing called
    System::SetMemoryManager(&saved);
    // Goes straight to SysFreeMem, the counterpart of the SysGetMem in quarantine_get. No walk is
    // running now, so the marked records can be released.
    for (void* p : quarantined) System::SysFreeMem(p);
    quarantined.clear();
    // Forgotten between cases, because the heap may hand out the same addresses again.
    allocated.clear();
  }
  EXPECT_FALSE(listed(m1));
  EXPECT_FALSE(listed(m2));
}

// An allocation failure raises reOutOfMemory before anything is linked.
void* ZULN_CALL failing_get(int32_t) { return nullptr; }
struct OutOfMemory {
  System::TClass cls;
  void* monitor;
};
OutOfMemory oom{};
uint8_t error_seen = 0;
// Stands in for the package's error routine. The code is stored first because the raise does not
// return here; it leaves AddModuleUnloadProc through the handler in the test.
void ZULN_CALL raising_error_proc(uint8_t code, void*) {
  error_seen = code;
  oom = OutOfMemory{obj_class().ref(), nullptr};
  kit::raise(&oom);
}

TEST_F(UnloadNotifications, OutOfMemoryLeavesTheListUnchanged) {
  // Makes sure the list is not empty, so the comparison at the end covers an existing record as
  // well as the head.
  System::AddModuleUnloadProc(proc_b);
  auto before = registered();
  System::TMemoryManagerEx saved{}, failing{};
  System::GetMemoryManager(&saved);
  failing = saved;
  failing.GetMem = failing_get;
  auto saved_error_proc = System::ErrorProc;
  System::ErrorProc = raising_error_proc;
  // The failing manager is active only around the one call under test. Both it and the error
  // routine are put back before the checks, so that a failed check can report normally.
  System::SetMemoryManager(&failing);
  bool caught =
      kit::try_except([](void*) { System::AddModuleUnloadProc(proc_a); }, [](void*) {}, nullptr);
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
  // Counts nodes by address, not by handle, so another record with the same Instance would not be
  // mistaken for a double entry.
  for (TLibModule* p = System::LibModuleList; p != nullptr; p = p->Next) seen += p == &m;
  EXPECT_EQ(seen, 1);
  struct Stop {
    int calls = 0;
    uintptr_t first = 0;
  } stop;
  System::EnumModules(
      [](uintptr_t h, void* d) ZULN_CALL -> bool {
        auto* s = static_cast<Stop*>(d);
        // The first handle alone is kept, while the counter goes on and would show any call made
        // after the false.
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

// Nil records, callbacks and routines change nothing and call nothing (an
// unload routine of nil would be called at the next unload).
TEST(ModuleList, NilArgumentsChangeNothing) {
  TLibModule* modules = System::LibModuleList;
  System::TModuleUnloadRec* unloads = System::ModuleUnloadList;
  System::RegisterModule(nullptr);
  System::UnregisterModule(nullptr);
  // The casts are needed to choose between the two overloads, which a bare nullptr would not do.
  System::EnumModules(static_cast<System::TEnumModuleFuncLW>(nullptr), nullptr);
  System::EnumModules(static_cast<System::TEnumModuleFunc>(nullptr), nullptr);
  System::EnumResourceModules(static_cast<System::TEnumModuleFuncLW>(nullptr), nullptr);
  System::AddModuleUnloadProc(static_cast<System::TModuleUnloadProcLW>(nullptr));
  System::AddModuleUnloadProc(static_cast<System::TModuleUnloadProc>(nullptr));
  EXPECT_EQ(System::LibModuleList, modules);
  EXPECT_EQ(System::ModuleUnloadList, unloads);
  TLibModule m{};
  m.Instance = 0x5A5E0000;
  System::RegisterModule(&m);
  System::UnregisterModule(&m);  // and an unload still notifies and unlinks
  EXPECT_FALSE(listed(m.Instance));
}

// A callback may unload a module while the list is enumerated: the one it
// is told about (whose record goes away with its image) or the one the
// enumeration visits next (which is then not visited). Two copies of the
// kit library are loaded, the copy first, so the original comes first.
TEST(ModuleList, EnumerationSurvivesACallbackThatUnloadsAModule) {
  // Windows answers a second load of the same DLL with the same handle, so two separate modules
  // need two files. FALSE lets the copy replace one left by an earlier run.
  ASSERT_TRUE(CopyFileA("lib_modules.dll", "lib_modules_copy.dll", FALSE));
  // Passed to the callback as its context. newer and older are the two handles in visiting order,
  // and unload_self selects which of them is freed when newer is reported.
  struct Walk {
    uintptr_t newer, older;
    bool unload_self;
    std::vector<uintptr_t> seen;
  };
  using Enum = void(ZULN_CALL*)(System::TEnumModuleFuncLW, void*);
  auto collect = [](uintptr_t h, void* d) ZULN_CALL -> bool {
    static_cast<Walk*>(d)->seen.push_back(h);
    return true;
  };
  auto unloading = [](uintptr_t h, void* d) ZULN_CALL -> bool {
    auto* w = static_cast<Walk*>(d);
    // Noted before FreeLibrary, so the visit is recorded whatever the unload does to the list.
    w->seen.push_back(h);
    if (h == w->newer) FreeLibrary(reinterpret_cast<HMODULE>(w->unload_self ? w->newer : w->older));
    return true;
  };
  const struct {
    const char* name;
    Enum walk;
    bool unload_self;
  } cases[] = {
      {"modules, the module told about", System::EnumModules, true},
      {"modules, the next one", System::EnumModules, false},
      {"resource modules, the module told about", System::EnumResourceModules, true},
      {"resource modules, the next one", System::EnumResourceModules, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The modules present before the two libraries are loaded, gathered with the same walk. They
    // must follow the pair in the expected order.
    Walk rest{};
    c.walk(collect, &rest);
    HMODULE older = LoadLibraryA("lib_modules_copy.dll");
    HMODULE newer = LoadLibraryA("lib_modules.dll");
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    Walk w{
        reinterpret_cast<uintptr_t>(newer), reinterpret_cast<uintptr_t>(older), c.unload_self, {}};
    c.walk(unloading, &w);
    // Freeing the module just reported gives newer, older, rest; freeing the next one gives newer,
    // rest, since older is gone before it is reached.
    std::vector<uintptr_t> want{w.newer};
    if (c.unload_self) want.push_back(w.older);
    want.insert(want.end(), rest.seen.begin(), rest.seen.end());
    EXPECT_EQ(w.seen, want);
    // The callback already freed one of the two, so only the other still has a reference to give
    // back.
    HMODULE left = c.unload_self ? older : newer;
    EXPECT_TRUE(FreeLibrary(left));
    EXPECT_FALSE(listed(w.newer));
    EXPECT_FALSE(listed(w.older));
  }
  // Possible only now that the copy is unloaded in every case, because Windows does not delete a
  // DLL that is still mapped.
  DeleteFileA("lib_modules_copy.dll");
}

TEST(ModuleList, FindHInstanceAnswersTheAllocationBaseOfCommittedMemoryOnly) {
  HMODULE zuln = GetModuleHandleA("zuln.dll");
  HMODULE lib = LoadLibraryA("lib_modules.dll");
  ASSERT_NE(zuln, nullptr);
  ASSERT_NE(lib, nullptr);
  void* heap_block = System::_GetMem(64);
  int on_stack = 0;
  void* reserved = VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_READWRITE);
  // Allocated and released at once to get an address that was valid a moment ago but now belongs
  // to no allocation.
  void* freed_block = VirtualAlloc(nullptr, 65536, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  VirtualFree(freed_block, 0, MEM_RELEASE);
  // The expected answers for heap and stack come from VirtualQuery itself, as neither address lies
  // in a module with a known handle.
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
    // A missing export would otherwise go unnoticed as a null address. Only labels beginning with
    // r, f or n may carry null, so a new row must choose its first letter accordingly.
    ASSERT_TRUE(c.what[0] == 'r' || c.what[0] == 'f' || c.what[0] == 'n' || c.address != nullptr)
        << c.what;
    EXPECT_EQ(System::FindHInstance(c.address), c.expected) << c.what;
  }
  // Without this, a failed query would leave the heap row comparing 0 with 0.
  EXPECT_NE(heap_info.AllocationBase, nullptr);
  EXPECT_EQ(
      System::FindClassHInstance(reinterpret_cast<void*>(GetProcAddress(lib, "lib_modules_data"))),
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
  // This callback returns nothing and the walk covers the full list; the one further down returns
  // bool and can end it.
  zuln::for_each_module([&](uintptr_t h) { all.push_back(h); });
  std::vector<uintptr_t> listed_order;
  for (TLibModule* m = System::LibModuleList; m != nullptr; m = m->Next)
    listed_order.push_back(m->Instance);
  EXPECT_EQ(all, listed_order);
  ASSERT_GE(all.size(), 2u) << "the test program and the package";
  int calls = 0;
  // The first call raises the counter to 1, and 1 < 1 is false, so the walk has to stop right
  // there.
  zuln::for_each_module([&](uintptr_t) { return ++calls < 1; });
  EXPECT_EQ(calls, 1) << "false stops the walk";

  notified.clear();
  HMODULE lib = LoadLibraryA("lib_modules.dll");
  ASSERT_NE(lib, nullptr);
  {
    // The registration lasts as long as this object, so the library must be freed inside the block
    // to be noted.
    zuln::unload_notification watch(note_unload);
    FreeLibrary(lib);
  }
  EXPECT_EQ(notified, std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(lib)});
  // A second load and unload with no watcher alive: the log must stay at one entry.
  lib = LoadLibraryA("lib_modules.dll");
  FreeLibrary(lib);
  EXPECT_EQ(notified.size(), 1u) << "the registration ended with its object";

  // Static, so that it lies in the program's own image; a local variable would be on the stack,
  // outside any module.
  static int in_data = 0;
  EXPECT_EQ(zuln::module_of(&in_data), reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
  EXPECT_EQ(zuln::module_of(nullptr), 0u);
}

}  // namespace

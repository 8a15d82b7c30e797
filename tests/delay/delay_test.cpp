// Delayed imports resolved by the test binary's own copy of the package's
// delay-load helper (delay_tables.S holds the tables): calls through the
// stubs, the hooks and their answers, the exceptions, concurrent first
// calls, unloading and bound entries.

#include <gtest/gtest.h>
#include <kit/kit.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "delay_shared.h"

using namespace SysInit;

// 555 differs from the 99 that dl_other's function returns, so the result alone tells whether a
// lookup or this address was used.
extern "C" int bound_fake() { return 555; }

namespace {

// GetModuleHandleA takes no reference, so asking does not keep the library loaded.
bool loaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

// Every test starts with nothing loaded by the helper and no hooks.
class Delayed : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Runs on both sides of a test, so one that stops early at an ASSERT leaves no hook or library
  // to the next. The hooks go first, so the shutdown cannot reach a hook of the finished test.
  static void reset() {
    __pfnDliNotifyHook2 = nullptr;
    __pfnDliFailureHook2 = nullptr;
    ShutdownDelayHelp2();
  }
};

TEST_F(Delayed, FirstCallsLoadResolveAndStoreLaterCallsGoDirect) {
  EXPECT_FALSE(loaded("dl_target.dll"));
  EXPECT_EQ(delay_iat_tgt[0], delay_unload_tgt[0]) << "the slot starts at its stub";
  EXPECT_EQ(std_mul_delayed(6, 7), 42);
  HMODULE lib = GetModuleHandleA("dl_target.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(delay_hmod_tgt, reinterpret_cast<uintptr_t>(lib));
  EXPECT_EQ(delay_iat_tgt[0], reinterpret_cast<void*>(GetProcAddress(lib, "std_mul")));
  // Loading the library resolves one slot only: reg_sum still points at its stub although
  // dl_target.dll is present.
  EXPECT_EQ(delay_iat_tgt[1], delay_unload_tgt[1]) << "other slots wait for their own first call";
  EXPECT_EQ(std_mul_delayed(-3, 5), -15);
}

// reg_sum gives each argument its own decimal digit, a + 10b + 100c, so 1, 2, 3 yields 321 and a
// lost or swapped register shows up as a wrong digit.
TEST_F(Delayed, RegisterConventionImportKeepsEaxEdxEcx) {
  // The stub runs the helper between the caller and reg_sum: the three
  // argument registers must arrive untouched.
  EXPECT_EQ(reg_sum(1, 2, 3), 321);
  // The slot is resolved by now, so this call bypasses the stub and checks the direct path.
  EXPECT_EQ(reg_sum(4, 5, 6), 654);
}

TEST_F(Delayed, StubKeepsTheFlags) {
  ASSERT_EQ(delay_iat_tgt[4], delay_unload_tgt[4]);
  // 0x41 is bit 0 (CF) plus bit 6 (ZF). The slot must still hold its stub here, which the ASSERT
  // before it ensures; otherwise the helper would not run between setting and reading the flags.
  EXPECT_EQ(call_with_flags(delay_iat_tgt[4]) & 0x41u, 0x41u) << "CF and ZF through the stub";
  ASSERT_NE(delay_iat_tgt[4], delay_unload_tgt[4]);
  EXPECT_EQ(call_with_flags(delay_iat_tgt[4]) & 0x41u, 0x41u) << "and directly";
}

TEST_F(Delayed, OrdinalUsesOnlyTheLow16Bits) {
  // The name-table word is 0xFABC0007: bit 31 and junk in bits 16 to 30.
  EXPECT_EQ(ord_seven(), 7);
  // GetProcAddress treats a pointer whose high word is zero as an ordinal, so the cast 7 asks for
  // the same export as 0xFABC0007 & 0xFFFF.
  EXPECT_EQ(delay_iat_tgt[2],
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("dl_target.dll"),
                                                   reinterpret_cast<const char*>(7))));
}

// ---- hooks -----------------------------------------------------------------

struct Seen {
  dliNotification what;
  // A copy, because the helper goes on filling the same block between notifications: pfnCur is
  // null at the lookup note and set at the end note.
  DelayLoadInfo info;
  // Stays empty for an import by ordinal, where the union holds a number and reading szProcName
  // would follow a bad pointer.
  std::string proc;
};
std::vector<Seen> seen;
// Indexed by the notification code, 0 to 5; a null entry leaves the decision to the helper.
void* answer_at[6] = {};
void* ZULN_STDCALL recording_hook(dliNotification what, DelayLoadInfo* info) {
  seen.push_back({what, *info, info->dlp.fImportByName ? info->dlp.szProcName : ""});
  return answer_at[what];
}
std::vector<int> codes() {
  std::vector<int> c;
  for (const Seen& s : seen) c.push_back(s.what);
  return c;
}
int fake_mul_calls = 0;
// Adds instead of multiplying, so 2 and 3 give 5 here and 6 from the real std_mul.
int __stdcall fake_mul(int a, int b) {
  ++fake_mul_calls;
  return a + b;
}

class Hooks : public Delayed {
 protected:
  void SetUp() override {
    // Must come first: the base SetUp clears both hook pointers, which are set at the end of this
    // method.
    Delayed::SetUp();
    seen.clear();
    for (void*& a : answer_at) a = nullptr;
    fake_mul_calls = 0;
    // One function serves both hooks, so notes and failures land in a single list in the order
    // they happened.
    __pfnDliNotifyHook2 = recording_hook;
    __pfnDliFailureHook2 = recording_hook;
  }
};

TEST_F(Hooks, SeenAtZeroOneTwoFiveWithEveryField) {
  EXPECT_EQ(std_mul_delayed(2, 3), 6);
  // Start, before load, before lookup, end; codes 3 and 4 are the failures and must be absent.
  ASSERT_EQ(codes(), (std::vector<int>{0, 1, 2, 5}));
  HMODULE lib = GetModuleHandleA("dl_target.dll");
  for (const Seen& s : seen) {
    // Nine 32-bit fields, with dlp counting as two, make 36 bytes on this target.
    EXPECT_EQ(s.info.cb, 36u);
    EXPECT_EQ(s.info.pidd, &delay_descr_tgt);
    EXPECT_EQ(s.info.ppfn, &delay_iat_tgt[0]);
    EXPECT_STREQ(s.info.szDll, "dl_target.dll");
    EXPECT_EQ(s.info.dlp.fImportByName, 1);
    EXPECT_EQ(s.proc, "std_mul");
    EXPECT_EQ(s.info.dwLastError, 0u);
  }
  EXPECT_EQ(seen[0].info.hmodCur, 0u);
  EXPECT_EQ(seen[1].info.hmodCur, 0u) << "before the load";
  EXPECT_EQ(seen[2].info.hmodCur, reinterpret_cast<uintptr_t>(lib));
  EXPECT_EQ(seen[3].info.hmodCur, reinterpret_cast<uintptr_t>(lib));
  EXPECT_EQ(seen[2].info.pfnCur, nullptr);
  EXPECT_EQ(seen[3].info.pfnCur, reinterpret_cast<void*>(GetProcAddress(lib, "std_mul")));
  seen.clear();
  EXPECT_EQ(reg_sum(1, 1, 1), 111);
  EXPECT_EQ(codes(), (std::vector<int>{0, 2, 5})) << "the library is loaded already";
}

// By the last note the address is settled, so the call must still multiply and the slot must hold
// the export.
TEST_F(Hooks, EndProcessingAnswerIsIgnored) {
  answer_at[dliNoteEndProcessing] = reinterpret_cast<void*>(fake_mul);
  EXPECT_EQ(std_mul_delayed(2, 3), 6);
  EXPECT_EQ(fake_mul_calls, 0);
  EXPECT_EQ(delay_iat_tgt[0],
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("dl_target.dll"), "std_mul")));
}

TEST_F(Hooks, StartProcessingAnswerIsReturnedButNotStored) {
  answer_at[dliStartProcessing] = reinterpret_cast<void*>(fake_mul);
  EXPECT_EQ(std_mul_delayed(2, 3), 5);
  EXPECT_EQ(std_mul_delayed(4, 3), 7);
  EXPECT_EQ(fake_mul_calls, 2);
  // A start answer skips loading and lookup but not the end note, and because the slot keeps its
  // stub the second call repeats both codes.
  EXPECT_EQ(codes(), (std::vector<int>{0, 5, 0, 5})) << "each call enters the helper";
  EXPECT_EQ(delay_iat_tgt[0], delay_unload_tgt[0]);
  EXPECT_EQ(seen[1].info.pfnCur, reinterpret_cast<void*>(fake_mul));
  EXPECT_FALSE(loaded("dl_target.dll"));
}

TEST_F(Hooks, PreLoadAnswerIsTheLibraryHandle) {
  HMODULE other = LoadLibraryA("dl_other.dll");
  answer_at[dliNotePreLoadLibrary] = other;
  // dl_target's reg_sum would give 321 for these arguments, so 1006 proves which library was
  // searched.
  EXPECT_EQ(reg_sum(1, 2, 3), 1006) << "reg_sum looked up in dl_other";
  EXPECT_EQ(delay_hmod_tgt, reinterpret_cast<uintptr_t>(other));
  EXPECT_FALSE(loaded("dl_target.dll"));
  // The unload goes by the descriptor's name, even though the module behind it is dl_other.dll.
  EXPECT_TRUE(__FUnloadDelayLoadedDLL2("dl_target.dll"));  // frees the hook's reference
  FreeLibrary(other);
  EXPECT_FALSE(loaded("dl_other.dll"));
}

TEST_F(Hooks, PreLookupAnswerIsStored) {
  answer_at[dliNotePreGetProcAddress] = reinterpret_cast<void*>(fake_mul);
  EXPECT_EQ(std_mul_delayed(2, 3), 5);
  EXPECT_EQ(delay_iat_tgt[0], reinterpret_cast<void*>(fake_mul));
  // Emptied so that any note from the second call would show.
  seen.clear();
  EXPECT_EQ(std_mul_delayed(2, 4), 6);
  EXPECT_TRUE(seen.empty()) << "later calls go straight to the stored address";
}

TEST_F(Hooks, FailureHookAnswersForAMissingLibraryAndName) {
  HMODULE other = LoadLibraryA("dl_other.dll");
  answer_at[dliFailLoadLibrary] = other;
  EXPECT_EQ(missing_library(), 99) << "other_value found in the library the hook gave";
  // The load failure (3) sits between the load and lookup notes: with a handle from the hook,
  // processing carries on as after a normal load.
  ASSERT_EQ(codes(), (std::vector<int>{0, 1, 3, 2, 5}));
  // Index 2 is the load failure; 126 is ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(seen[2].info.dwLastError, 126u);
  EXPECT_STREQ(seen[2].info.szDll, "dl_missing.dll");
  seen.clear();
  answer_at[dliFailLoadLibrary] = nullptr;
  answer_at[dliFailGetProcAddress] = reinterpret_cast<void*>(bound_fake);
  EXPECT_EQ(no_such_function(), 555);
  // Here the load succeeds and the lookup fails, so 4 follows 2, with error 127,
  // ERROR_PROC_NOT_FOUND, at index 3.
  ASSERT_EQ(codes(), (std::vector<int>{0, 1, 2, 4, 5}));
  EXPECT_EQ(seen[3].info.dwLastError, 127u);
  EXPECT_EQ(seen[3].proc, "no_such_function");
  // Unlike a start answer, the address given for a failed lookup is stored.
  EXPECT_EQ(delay_iat_tgt[3], reinterpret_cast<void*>(bound_fake));
  FreeLibrary(other);
}

// ---- exceptions ----------------------------------------------------------------

struct Raised {
  DWORD code = 0;
  DWORD flags = 0;
  DWORD params = 0;
  // Copied whole, since the block the exception points to belongs to the helper.
  DelayLoadInfo info{};
};
Raised raised;
void* resume_with = nullptr;
LONG WINAPI resume_delay_failure(EXCEPTION_POINTERS* p) {
  DWORD code = p->ExceptionRecord->ExceptionCode;
  // Delay-load codes carry 0xC06D in the high word and a Win32 error in the low one. Others must
  // pass on, such as the access violation that seh_try has to catch, and they leave raised
  // untouched.
  if ((code & 0xFFFF0000) != 0xC06D0000) return EXCEPTION_CONTINUE_SEARCH;
  raised.code = code;
  raised.flags = p->ExceptionRecord->ExceptionFlags;
  raised.params = p->ExceptionRecord->NumberParameters;
  auto* info = reinterpret_cast<DelayLoadInfo*>(p->ExceptionRecord->ExceptionInformation[0]);
  raised.info = *info;
  // Written through the exception's own pointer, after the copy was taken: this is how the answer
  // reaches the helper, while raised.info keeps what the helper reported.
  info->pfnCur = resume_with;
  return EXCEPTION_CONTINUE_EXECUTION;
}
int replacement() { return 4242; }

class Failures : public Delayed {
 protected:
  void SetUp() override {
    Delayed::SetUp();
    raised = {};
    resume_with = reinterpret_cast<void*>(replacement);
    // The nonzero first argument puts the handler at the front of the list, and vectored handlers
    // run before frame-based ones.
    handler_ = AddVectoredExceptionHandler(1, resume_delay_failure);
  }
  void TearDown() override {
    RemoveVectoredExceptionHandler(handler_);
    Delayed::TearDown();
  }
  void* handler_ = nullptr;
};

TEST_F(Failures, MissingLibraryRaisesAndAResumingHandlerDecides) {
  EXPECT_EQ(missing_library(), 4242) << "pfnCur of the resuming handler is called";
  // The low word 0x7E is 126, the same error that dwLastError reports.
  EXPECT_EQ(raised.code, 0xC06D007Eu);
  EXPECT_EQ(raised.flags, 0u) << "continuable";
  EXPECT_EQ(raised.params, 1u);
  EXPECT_EQ(raised.info.cb, 36u);
  EXPECT_STREQ(raised.info.szDll, "dl_missing.dll");
  EXPECT_EQ(raised.info.dwLastError, 126u);
  EXPECT_EQ(raised.info.ppfn, &delay_iat_mis[0]);
  void* stub = delay_iat_mis[0];
  EXPECT_EQ(missing_library(), 4242);
  EXPECT_EQ(delay_iat_mis[0], stub) << "the slot keeps its stub";
}

TEST_F(Failures, MissingNameRaisesWithTheNameAndItsError) {
  EXPECT_EQ(no_such_function(), 4242);
  EXPECT_EQ(raised.code, 0xC06D007Fu);
  EXPECT_EQ(raised.info.dwLastError, 127u);
  EXPECT_STREQ(raised.info.dlp.szProcName, "no_such_function");
  // The library did load, so the block carries its handle even though the name was not found.
  EXPECT_EQ(raised.info.hmodCur, reinterpret_cast<uintptr_t>(GetModuleHandleA("dl_target.dll")));
}

TEST_F(Failures, DescriptorWithoutTheRvaAttributeIsRefused) {
  void* slot_before = delay_iat_nrv[0];
  // The handler offers replacement here too, but the refusal does not use it. The call through nil
  // then faults, and seh_try returns that fault's code while raised.code keeps the 0xC06D0057 seen
  // before it.
  uint32_t code = kit::seh_try([](void*) { without_rva(); }, nullptr);
  EXPECT_EQ(raised.code, 0xC06D0057u);
  EXPECT_EQ(code, 0xC0000005u) << "resumed, the helper answers nil and the call faults";
  EXPECT_EQ(delay_iat_nrv[0], slot_before);
  EXPECT_FALSE(loaded("dl_target.dll"));
}

// Needs a process of its own, because the run-time error ends the program.
TEST(DelayedProgram, ResumedRefusalEndsInRunTimeError216) {
  kit::RunResult r = kit::run("prog_delay.exe", "norva");
  EXPECT_EQ(r.exit_code, 216u);
  // "calling" and its newline are 8 characters; comparing only these ignores whatever the error
  // prints after them.
  EXPECT_EQ(r.text().substr(0, 8), "calling\n");
  // The fault is at address 0, so the error has no address to report: only
  // the exit code tells.
  EXPECT_EQ(r.text().find("returned"), std::string::npos);
}

TEST(DelayedProgram, ShutdownUnloadsWhatTheHelperLoaded) {
  kit::RunResult r = kit::run("prog_delay.exe", "shutdown");
  EXPECT_EQ(r.exit_code, 0u);
  // The order matters: the detach line before "after shutdown" shows that the shutdown unloaded
  // the library, not the end of the process.
  EXPECT_EQ(r.text(), "std_mul=42\ndl_target detach\nafter shutdown\n");
}

// ---- threads, unloading, bound entries --------------------------------------------

TEST_F(Delayed, EightThreadsFirstCallsMakeOneRecordAndOneReference) {
  std::atomic<bool> go{false};
  std::atomic<int> sum{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Threads spin here until all are created, so their first calls reach the stub as close
      // together as possible.
      while (!go.load()) {}
      sum += other_value();
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(sum.load(), 8 * 99);
  ASSERT_TRUE(loaded("dl_other.dll"));
  // A reference left over from a losing thread would keep the library loaded after this single
  // unload.
  EXPECT_TRUE(__FUnloadDelayLoadedDLL2("dl_other.dll"));
  EXPECT_FALSE(loaded("dl_other.dll"))
      << "one FreeLibrary unloads it: extra references were dropped";
  EXPECT_FALSE(__FUnloadDelayLoadedDLL2("dl_other.dll")) << "one record only";
}

TEST_F(Delayed, UnloadByExactNameRestoresStubsAndCell) {
  EXPECT_EQ(std_mul_delayed(1, 2), 2);
  EXPECT_EQ(reg_sum(0, 0, 1), 100);
  EXPECT_FALSE(__FUnloadDelayLoadedDLL2("DL_TARGET.DLL")) << "names compare case-sensitively";
  EXPECT_FALSE(__FUnloadDelayLoadedDLL2("dl_target"));
  EXPECT_TRUE(loaded("dl_target.dll"));
  EXPECT_TRUE(__FUnloadDelayLoadedDLL2("dl_target.dll"));
  EXPECT_FALSE(loaded("dl_target.dll"));
  EXPECT_EQ(delay_hmod_tgt, 0u);
  // All five slots are compared, although only the first two were resolved.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(delay_iat_tgt[i], delay_unload_tgt[i]) << i;
  EXPECT_EQ(std_mul_delayed(3, 3), 9) << "the next call loads it anew";
  EXPECT_TRUE(loaded("dl_target.dll"));
}

// A module handle is the address of the mapped image, so the headers are read straight from it.
// The stamp must be fetched before FreeLibrary, which may unmap them.
uint32_t stamp_of(const char* library) {
  auto* base = reinterpret_cast<const uint8_t*>(LoadLibraryA(library));
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  uint32_t stamp = nt->FileHeader.TimeDateStamp;
  FreeLibrary(reinterpret_cast<HMODULE>(const_cast<uint8_t*>(base)));
  return stamp;
}

TEST_F(Delayed, BoundEntryOnlyWhenTheStampMatches) {
  uint32_t real = stamp_of("dl_other.dll");
  // Zero stands for an unbound entry below, so a library stamped 0 would make the second and third
  // cases the same.
  ASSERT_NE(real, 0u);
  DWORD old;
  // The loop writes the stamp into the descriptor, so its memory is made writable first;
  // VirtualProtect works on whole pages.
  VirtualProtect(&delay_descr_bnd, sizeof delay_descr_bnd, PAGE_READWRITE, &old);
  // A stamp off by one falls back to the lookup (99), the exact stamp takes the bound address
  // (555), and 0 means not bound (99).
  struct Case {
    uint32_t stamp;
    int expected;
  } cases[] = {{real + 1, 99}, {real, 555}, {0, 99}};
  for (const Case& c : cases) {
    delay_descr_bnd.dwTimeStamp = c.stamp;
    EXPECT_EQ(bound_value(), c.expected) << std::hex << c.stamp;
    // Puts the slot back to its stub; otherwise the next case would call the address stored by
    // this one and never compare its stamp.
    ShutdownDelayHelp2();
  }
  delay_descr_bnd.dwTimeStamp = 0;
}

}  // namespace

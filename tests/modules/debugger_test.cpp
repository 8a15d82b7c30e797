// The debugger's call-evaluation entry points, found as a debugger finds
// them: by their plain export names, and from the wrapper's code.

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/protect.h>

#include <windows.h>

#include <cstring>

extern "C" void call_probe(void (*fn)(), uint32_t out[5]);

namespace {

HMODULE zuln() { return GetModuleHandleA("zuln.dll"); }
using Wrapper = void (*)();
Wrapper wrapper() {
  return reinterpret_cast<Wrapper>(GetProcAddress(zuln(), "__dbk_fcall_wrapper"));
}

const uint8_t* call_target(const uint8_t* site) {
  int32_t rel;
  std::memcpy(&rel, site + 1, 4);
  return site + 5 + rel;
}

// _dbkFCallArgs: the target of a call in the wrapper whose code is 200
// identical "call rel32" followed by "ret 108". Nil when no call fits.
bool is_call_run(const uint8_t* p) {
  const uint8_t* dummy = call_target(p);
  for (int i = 0; i < 200; ++i, p += 5)
    if (p[0] != 0xE8 || call_target(p) != dummy) return false;
  return p[0] == 0xC2 && p[1] == 108 && p[2] == 0 && dummy[0] == 0xC3;
}
uint8_t* fcall_args() {
  auto* w = reinterpret_cast<const uint8_t*>(wrapper());
  for (int i = 0; i < 256; ++i) {
    if (w[i] != 0xE8) continue;
    const uint8_t* t = call_target(w + i);
    // a call into the package's own code whose target starts the run
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(t, &info, sizeof info) == 0 || info.AllocationBase != zuln()) continue;
    // one indirection: the wrapper calls a local helper that sets up the arguments
    for (int j = 0; j < 160; ++j) {
      if (t[j] == 0xE8 && is_call_run(call_target(t + j)))
        return const_cast<uint8_t*>(call_target(t + j));
      if (t[j] == 0xC3) break;
    }
    if (is_call_run(t)) return const_cast<uint8_t*>(t);
  }
  return nullptr;
}

TEST(Debugger, PlainExportsAndTheZeroWord) {
  ASSERT_NE(wrapper(), nullptr);
  auto* word = reinterpret_cast<uint32_t*>(GetProcAddress(zuln(), "dbkFCallWrapperAddr"));
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(*word, 0u);
  // It lies in the zero-initialised data of the package.
  auto* base = reinterpret_cast<uint8_t*>(zuln());
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
  uint32_t rva = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(word) - base);
  const IMAGE_SECTION_HEADER* holder = nullptr;
  for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i)
    if (rva >= s[i].VirtualAddress && rva < s[i].VirtualAddress + s[i].Misc.VirtualSize)
      holder = &s[i];
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(holder->Characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA)
      << reinterpret_cast<const char*>(holder->Name);
  EXPECT_EQ(GetProcAddress(zuln(), "SysInit::_dbkFCallArgs"), nullptr);
  EXPECT_EQ(GetProcAddress(zuln(), "SysInit::_dbkDummyProc"), nullptr);
}

TEST(Debugger, WrapperKeepsTheStackAndCalleeSavedRegisters) {
  uint32_t out[5] = {};
  call_probe(wrapper(), out);
  EXPECT_EQ(out[0], 0x11111111u);
  EXPECT_EQ(out[1], 0x22222222u);
  EXPECT_EQ(out[2], 0x33333333u);
  EXPECT_EQ(out[3], 0x44444444u);
  EXPECT_EQ(out[4], 0u) << "ESP moved";
}

TEST(Debugger, CallArgumentsRoutineIsTwoHundredCallsAndRet108) { EXPECT_NE(fcall_args(), nullptr); }

// ---- a debugger's rewritten call that raises ----------------------------------

struct Obj {
  System::TClass cls;
  void* monitor;
};
int freed = 0;
int raiser_calls = 0;
void ZULN_CALL destroy_obj(void*, int8_t) { ++freed; }
Obj thrown{};
void raiser() {
  if (++raiser_calls > 1) return;
  static kit::ClassRecord c;
  kit::make_class(c, "EEvaluated", sizeof(Obj), nullptr, destroy_obj);
  thrown = Obj{c.ref(), nullptr};
  kit::raise(&thrown);
}

TEST(Debugger, RaisingCallIsCaughtFreedAndTheArgumentsRoutineRunsAgain) {
  uint8_t* run = fcall_args();
  ASSERT_NE(run, nullptr);
  uint8_t saved[5];
  std::memcpy(saved, run, 5);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(run, 5, PAGE_EXECUTE_READWRITE, &old));
  int32_t rel = reinterpret_cast<int32_t>(&raiser) - reinterpret_cast<int32_t>(run + 5);
  std::memcpy(run + 1, &rel, 4);
  FlushInstructionCache(GetCurrentProcess(), run, 5);
  uint32_t out[5] = {};
  call_probe(wrapper(), out);
  std::memcpy(run, saved, 5);
  FlushInstructionCache(GetCurrentProcess(), run, 5);
  VirtualProtect(run, 5, old, &old);
  EXPECT_EQ(raiser_calls, 2) << "the except branch calls the routine once more";
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(out[0], 0x11111111u);
  EXPECT_EQ(out[3], 0x44444444u);
  EXPECT_EQ(out[4], 0u);
  EXPECT_EQ(System::RaiseList(), nullptr);
}

}  // namespace

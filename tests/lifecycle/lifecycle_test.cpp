// Start-up, unit tables, halt and run-time errors: in-process checks of the
// walks and the I/O result, and whole programs (prog_lifecycle.exe,
// prog_loadlib.exe, host_plain.exe with lib_units.dll) whose transcripts and
// exit codes show the shutdown walk.

#include <gtest/gtest.h>
#include <kit/kit.h>
#include <support/run_error.h>
#include <zuln/seh.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- whole programs ----------------------------------------------------------

struct Expect {
  const char* args;
  unsigned long exit_code;
  const char* output;  // exact transcript, "\n" line ends
};

// Each full run prints this before its scene adds anything, so a difference here points to
// start-up and not to the scene.
const char* const kStart = "init A\ninit B count=6\ninit C\nmain\n";
// Fixes the shutdown order: the exit chain first, then the units in reverse, then ExitProcessProc.
const char* const kEnd = "exit 1\nexit 2\nfin C\nfin B\nfin A\nExitProcessProc\n";

std::string start_and(const char* middle) { return std::string(kStart) + middle + kEnd; }

TEST(Programs, UnitsRunInOrderAndFinaliseInReverseWithTheExitChain) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "normal");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.text(), start_and(""));
}

TEST(Programs, RunTimeErrorsReportNumberAndAddressAndEndWithTheNumber) {
  struct Case {
    const char* args;
    unsigned long code;
    const char* report;  // the first 17 characters of the report
  } cases[] = {
      {"runerror 5", 5, "Runtime error   5"},       {"runerror 216", 216, "Runtime error 216"},
      {"error 4", 201, "Runtime error 201"},      // reRangeError through reMap
      {"error 1", 203, "Runtime error 203"},      // reOutOfMemory
      {"error 22", 0, "Runtime error   0"},       // reExternalException maps to 0
      {"errorat 132", 201, "Runtime error 201"},  // 128 + 4 masked to reRangeError
      {"errorat 29", 29, "Runtime error  29"},    // above the table: unchanged
      {"ioresult 2", 2, "Runtime error   2"},     // reNone reports the I/O result
      {"ioresult 259", 3, "Runtime error   3"},   // ... through its low 8 bits
      {"assert", 227, "Runtime error 227"},         {"abstract", 210, "Runtime error 210"},
      {"bounderr", 201, "Runtime error 201"},       {"intover", 215, "Runtime error 215"},
      {"intdiv", 200, "Runtime error 200"},         {"run0error", 0, "Runtime error   0"},
      {"bignum 1234", 1234, "Runtime error1234"},   {"access-violation", 216, "Runtime error 216"},
      {"divide-by-zero", 200, "Runtime error 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    kit::RunResult r = kit::run("prog_lifecycle.exe", c.args);
    EXPECT_EQ(r.exit_code, c.code);
    std::string out = r.text();
    std::string::size_type at = out.find("Runtime error");
    ASSERT_NE(at, std::string::npos) << out;
    // The number is right-aligned in four columns after the 13 characters of "Runtime error", so 5
    // and 1234 both give 17 characters.
    EXPECT_EQ(out.substr(at, 17), c.report);
    EXPECT_EQ(out.substr(at + 17, 4), " at ");
    // The report comes after main and before the exit chain and finalisation.
    EXPECT_EQ(out.substr(0, std::strlen(kStart)), kStart);
    // The report line is 30 characters long: 17 for text and number, 4 for " at ", 8 hex digits
    // and the line end. What remains must be the complete shutdown transcript.
    EXPECT_EQ(out.substr(at + 30), kEnd) << out;
  }
}

TEST(Programs, EveryErrorKindEndsWithItsRunTimeErrorNumber) {
  // The kinds in their order, reOutOfMemory (1) to reObjectDisposed (28);
  // reNone reports the I/O result instead (the ioresult cases above).
  const unsigned long number_of_kind[29] = {0,   203, 204, 200, 201, 215, 207, 200, 205, 206,
                                            219, 216, 218, 217, 202, 220, 221, 222, 223, 224,
                                            225, 227, 0,   228, 229, 235, 236, 237, 238};
  // Each error ends its process, so every kind needs a run of its own. The kind indexes the table
  // directly, which is why slot 0 holds a filler.
  for (int kind = 1; kind <= 28; ++kind) {
    SCOPED_TRACE(kind);
    kit::RunResult r = kit::run("prog_lifecycle.exe", "error " + std::to_string(kind));
    EXPECT_TRUE(testsupport::ended_with_run_error(r, number_of_kind[kind]));
  }
}

TEST(Programs, ErrorReportAddressIsTheCallersOrTheOneGiven) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "errorat 29");
  // The program passes this fixed address itself, so the report must repeat it unchanged.
  EXPECT_TRUE(testsupport::ended_with_run_error(r, 29, reinterpret_cast<void*>(0x0040A123)));
  EXPECT_NE(r.text().find("Runtime error  29 at 0040A123\n"), std::string::npos);
  r = kit::run("prog_lifecycle.exe", "bignum 1234");
  EXPECT_TRUE(testsupport::ended_with_run_error(r, 1234, reinterpret_cast<void*>(0xABC)));
  // _RunError reports the call site inside the program's own image.
  r = kit::run("prog_lifecycle.exe", "runerror 5");
  std::string out = r.text();
  std::string::size_type at = out.find(" at ");
  ASSERT_NE(at, std::string::npos);
  // Skips the 4 characters of " at " and reads the 8 hex digits after them.
  unsigned long addr = std::stoul(out.substr(at + 4, 8), nullptr, 16);
  // The range assumes that the program is loaded at 0x00400000 and that the call lies within its
  // first megabyte.
  EXPECT_GE(addr, 0x00400000ul);
  EXPECT_LT(addr, 0x00500000ul);
}

// ---- run-time errors caught by the hook, in process ----------------------------

TEST(RunErrors, TheHookSeesTheMaskedKindAndTheAddressOfTheCall) {
  using testsupport::run_error_in;
  // The test program's own module, needed below to tell a caller's address from one inside the
  // package.
  HMODULE self = GetModuleHandleW(nullptr);
  testsupport::RunError e =
      run_error_in([] { System::ErrorAt(132, reinterpret_cast<void*>(0x1234)); });
  EXPECT_EQ(e.kind, System::reRangeError);  // 132 AND 127
  EXPECT_EQ(e.address, reinterpret_cast<void*>(0x1234));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*call)();
    int kind;
  } cases[] = {
      {"_BoundErr", [] { System::_BoundErr(); }, System::reRangeError},
      {"_IntOver", [] { System::_IntOver(); }, System::reIntOverflow},
      {"_IntDivByZero", [] { System::_IntDivByZero(); }, System::reDivByZero},
      {"Error", [] { System::Error(System::reInvalidCast); }, System::reInvalidCast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e = run_error_in(c.call);
    EXPECT_EQ(e.kind, c.kind);
    // The return address of the call: in this program, not in the package.
    EXPECT_TRUE(testsupport::in_image_of(e.address, self)) << e.address;
  }
  // Without an error the kind is -1, so it can't be confused with kind 0, reNone.
  EXPECT_EQ(run_error_in([] {}).kind, -1);
}

TEST(Programs, HaltEndsWithItsCodeAndNoReport) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "halt 7");
  EXPECT_EQ(r.exit_code, 7u);
  // A halt with a code still runs the exit chain and all the finalisers; it leaves out just the
  // report.
  EXPECT_EQ(r.text(), start_and(""));
}

TEST(Programs, HooksSeeTheMaskedKindAndMayLetTheProgramGoOn) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "errorproc 132");
  EXPECT_EQ(r.exit_code, 201u);
  // 132 AND 127 is 4, the kind that the hook prints. The normal report follows with 201, so
  // returning from this hook doesn't cancel the error.
  EXPECT_NE(r.text().find("main\nErrorProc 4\nRuntime error 201 at 00001000\n"), std::string::npos)
      << r.output;

  r = kit::run("prog_lifecycle.exe", "assert-hook");
  EXPECT_EQ(r.exit_code, 0u);
  // When the assertion hook returns, the program carries on to the end of main and exits with 0.
  EXPECT_EQ(r.text(), start_and("AssertErrorProc ok f line 12\nafter assert\nmain done\n"));

  r = kit::run("prog_lifecycle.exe", "abstract");
  // The abstract-call hook differs from the assertion hook: after it returns, the program still
  // ends with error 210.
  EXPECT_NE(r.text().find("main\nAbstractErrorProc\nRuntime error 210"), std::string::npos);
}

TEST(Programs, PendingOutputIsFlushedBeforeTheReport) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "pending-output");
  EXPECT_EQ(r.exit_code, 5u);
  // The pending text has no line end, so finding the report directly behind it shows that the
  // buffer was written first.
  EXPECT_NE(r.text().find("main\npending text|Runtime error   5 at "), std::string::npos)
      << r.output;
}

TEST(Programs, NonConsoleProgramUnderNoErrMsgEndsSilentlyWithTheNumber) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "gui-noerrmsg");
  EXPECT_EQ(r.exit_code, 7u);
  EXPECT_EQ(r.text().find("Runtime error"), std::string::npos);
}

TEST(Programs, ForeignExceptionInAUnitFinalisesThatUnitAndTheOnesBefore) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "raise-in-init");
  EXPECT_EQ(r.exit_code, 255u);
  std::string out = r.text();
  std::string::size_type at = out.find("Runtime error 255 at ");
  ASSERT_NE(at, std::string::npos) << out;
  // Neither init C nor main appears: the exception in B ends the walk through the units at once.
  EXPECT_EQ(out.substr(0, at), "init A\ninit B count=6\n");
  // No exit chain was installed yet; B (which failed) is finalised first.
  EXPECT_EQ(out.substr(at + 30), "fin B\nfin A\n");
}

TEST(Programs, PackageLoadsNestAndRestoreTheContext) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "nested-load");
  EXPECT_EQ(r.exit_code, 0u);
  // The loads take place during A's initialisation, which puts the nested units between init A and
  // init B. N2 and N1 are finalised by their own unload, long before the program's units, and
  // System is set up a single time although it is needed at both levels.
  EXPECT_EQ(r.text(),
            "init A\ncontext same after load\nSystem set up once\ninit N1\ninit N2\n"
            "context same after nested load\nfin N2\nfin N1\ncontext same after unload\n"
            "init B count=6\ninit C\nmain\n" +
                std::string(kEnd));
}

TEST(Programs, HaltInsideANestedLoadFinalisesEachLevelInnermostFirst) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "nested-halt");
  EXPECT_EQ(r.exit_code, 3u);
  // The exit chain is not installed before main; each level is finalised:
  // the nested table first, then the program's (where only A had started).
  EXPECT_EQ(r.text(), "init A\ninit N1\ninit N2\nfin N2\nfin N1\nfin A\n");
}

TEST(Programs, CmdShowComesFromTheStartupInformation) {
  kit::RunResult r = kit::run("prog_lifecycle.exe", "cmdshow");
  // Without the flag the startup information carries no valid show value, so the program falls
  // back to 10, SW_SHOWDEFAULT.
  EXPECT_NE(r.output.find("CmdShow 10\n"), std::string::npos) << r.output;
  r = kit::run("prog_lifecycle.exe", "cmdshow", /*show_window_flag=*/true);
  EXPECT_NE(r.output.find("CmdShow 2\n"), std::string::npos) << r.output;  // SW_SHOWMINIMIZED
}

// ---- libraries and hosts -------------------------------------------------------

kit::RunResult run_with_lib_mode(const char* program, const char* args, const char* mode) {
  // The child inherits this process's environment, so the variable must be set before the run.
  // Removing it afterwards keeps the mode out of later runs that don't choose one.
  SetEnvironmentVariableA("ZULN_LIB_MODE", mode);
  kit::RunResult r = kit::run(program, args);
  SetEnvironmentVariableA("ZULN_LIB_MODE", nullptr);
  return r;
}

TEST(Libraries, LibraryInAProgramBuiltOnThePackageKeepsIsLibraryAndTheControlWord) {
  kit::RunResult r = run_with_lib_mode("prog_loadlib.exe", "", "ok");
  EXPECT_EQ(r.exit_code, 0u);
  // Attach works from the outside in: thread storage, the hook with reason 1, the units, then the
  // main block. Detach starts with the hook, reason 0, and releases the thread storage last, after
  // the units have finished. Reasons 2 and 3 come from a thread that starts and ends in between.
  EXPECT_EQ(r.text(),
            "lib tls process attach\nlib hook 1\nlib init L1\nlib init L2\nlib main\n"
            "loaded yes\nIsLibrary 0\nDefault8087CW kept\nExitCode 0\n"
            "lib tls thread attach\nlib hook 2\nlib hook 3\nlib tls thread detach\n"
            "context clean 1\nmain context untouched 1\n"
            "lib hook 0\nlib fin L2\nlib fin L1\nlib tls process detach\nfreed\n");
}

TEST(Libraries, LibraryInAForeignHostAdoptsIsLibraryAndTheControlWord) {
  kit::RunResult r = run_with_lib_mode("host_plain.exe", "lib", "ok");
  EXPECT_EQ(r.exit_code, 0u);
  std::string out = r.text();
  // 127F is the control word that the host loads before the library, and MainInstance stays 0
  // because the host is not a program built on the package.
  EXPECT_NE(out.find("loaded yes\nIsLibrary 1\nDefault8087CW 127F\nMainInstance 0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("lib fin L2\nlib fin L1\nlib tls process detach\nfreed\n"), std::string::npos)
      << out;
}

TEST(Libraries, InitialisationThatHaltsWithZeroLoadsAndFinalisesAtDetach) {
  kit::RunResult r = run_with_lib_mode("host_plain.exe", "lib", "halt0");
  std::string out = r.text();
  // The main block does not run: the halt ended the entry.
  EXPECT_NE(out.find("lib init L2\nloaded yes\n"), std::string::npos) << out;
  // With the load accepted, the finalisers wait until the host frees the library.
  EXPECT_NE(out.find("lib fin L2\nlib fin L1\n"), std::string::npos) << out;
}

TEST(Libraries, InitialisationThatHaltsWithACodeFailsToLoad) {
  // The transcript's last lines also show that a refused load isn't undone completely: IsLibrary
  // and the control word keep the values taken over during the attempt.
  kit::RunResult r = run_with_lib_mode("host_plain.exe", "lib", "halt5");
  std::string out = r.text();
  // The units started are finalised at once and the OS refuses the library.
  // The process detach the OS sends after the refusal releases the storage
  // but finalises nothing a second time.
  EXPECT_EQ(out,
            "lib tls process attach\nlib hook 1\nlib init L1\nlib init L2\nlib fin L2\n"
            "lib fin L1\nlib hook 0\nlib tls process detach\nloaded no\nIsLibrary 1\n"
            "Default8087CW 127F\nMainInstance 0\nfreed\n");
}

TEST(Libraries, ForeignHostDrivesThePackageThroughInitializeAndFinalize) {
  kit::RunResult r = kit::run("host_plain.exe", "package");
  EXPECT_EQ(r.exit_code, 0u);
  // MainThreadID is still 0 before the first call: having the package in memory isn't enough, its
  // units start with Initialize.
  EXPECT_EQ(r.text(),
            "units 3\nMainThreadID before 0\nMainThreadID after this thread\n"
            "DefaultSystemCodePage ACP\nFileMode 2\nCPUCount ok\ncontext restored 1\n"
            "context restored 1\n");
}

// ---- in-process ---------------------------------------------------------------

std::vector<std::string> walk;
// The slots don't follow the order of the units: 0 is the count seen by i0, 2 the one seen by i2,
// and 1 the one seen by f2 during the unload.
int32_t count_seen[3];
void ZULN_CALL i0() {
  walk.push_back("i0");
  count_seen[0] = System::InitContext.InitCount;
}
void ZULN_CALL i2() {
  walk.push_back("i2");
  count_seen[2] = System::InitContext.InitCount;
}
void ZULN_CALL f0() { walk.push_back("f0"); }
void ZULN_CALL f2() {
  walk.push_back("f2");
  count_seen[1] = System::InitContext.InitCount;
}
// An entry may point at a zero word in place of code. The walk has to look at the target and skip
// it, as a call would execute data.
const uint32_t zero_word = 0;

TEST(UnitTables, WalksSkipNilAndZeroWordEntriesButCountThem) {
  auto zero = reinterpret_cast<Zuln::TProcedure>(const_cast<uint32_t*>(&zero_word));
  // Four entries, of which just the first and third hold real routines. The other two pair nil
  // with the zero word, once in each position.
  System::PackageUnitEntry entries[] = {{i0, f0}, {zero, nullptr}, {i2, f2}, {nullptr, zero}};
  System::PackageInfoTable t{4, entries, {}};
  System::TLibModule m{};
  walk.clear();
  System::_PackageLoad(&t, &m);
  EXPECT_EQ(walk, (std::vector<std::string>{"i0", "i2"}));
  EXPECT_EQ(count_seen[0], 1);
  // The count rises before the routine runs and includes the skipped entry at index 1, so i2 at
  // index 2 sees 3.
  EXPECT_EQ(count_seen[2], 3);
  walk.clear();
  System::_PackageUnload(&t, &m);
  EXPECT_EQ(walk, (std::vector<std::string>{"f2", "f0"}));
  EXPECT_EQ(count_seen[1], 2);  // lowered before the routine runs
}

TEST(UnitTables, PackageTableListsSysInitSystemAndAnEmptyZuln) {
  HMODULE pkg = GetModuleHandleA("zuln.dll");
  auto get_table = reinterpret_cast<System::PackageInfoTable* (*)()>(
      GetProcAddress(pkg, "@GetPackageInfoTable"));
  ASSERT_NE(get_table, nullptr);
  System::PackageInfoTable* t = get_table();
  ASSERT_EQ(t->UnitCount, 3);
  // Comparing with the exported addresses shows that the table leads to the same routines that
  // other modules import by name.
  EXPECT_EQ(reinterpret_cast<void*>(t->UnitInfo[0].Init),
            reinterpret_cast<void*>(GetProcAddress(pkg, "SysInit::initialization")));
  EXPECT_EQ(reinterpret_cast<void*>(t->UnitInfo[0].FInit),
            reinterpret_cast<void*>(GetProcAddress(pkg, "SysInit::Finalization")));
  EXPECT_EQ(reinterpret_cast<void*>(t->UnitInfo[1].Init),
            reinterpret_cast<void*>(GetProcAddress(pkg, "System::initialization")));
  EXPECT_EQ(reinterpret_cast<void*>(t->UnitInfo[1].FInit),
            reinterpret_cast<void*>(GetProcAddress(pkg, "System::Finalization")));
  EXPECT_EQ(t->UnitInfo[2].Init, nullptr);
  EXPECT_EQ(t->UnitInfo[2].FInit, nullptr);
  // Two, not three: the empty third unit has a place in the unit table but no type information.
  ASSERT_EQ(t->TypeInfo.UnitCount, 2);
  // The names are stored one after another, each behind its length byte and without a terminator:
  // 1 + 7 + 1 + 6 = 15 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->TypeInfo.UnitNames), 15),
            "\x07SysInit\x06System");
  // Each unit's run of type entries is closed by the value 1.
  ASSERT_GE(t->TypeInfo.TypeCount, 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t->TypeInfo.TypeTable[t->TypeInfo.TypeCount - 1]), 1u);
}

DWORD WINAPI io_result_thread(void* p) {
  // A thread the package saw attach starts with a clean block.
  *static_cast<int32_t*>(p) = System::IOResult();
  // Leaves a value behind on this thread; if the storage were shared, it would replace the 5 that
  // the main thread expects to read back.
  System::SetInOutRes(77);
  return 0;
}

TEST(IOResult, IsReadAndClearedAndKeptPerThread) {
  System::SetInOutRes(103);
  EXPECT_EQ(System::IOResult(), 103);
  EXPECT_EQ(System::IOResult(), 0);

  System::SetInOutRes(5);
  // Starts at -1 so that a thread that didn't run can't pass for one that read 0.
  int32_t other_thread_first = -1;
  HANDLE t = CreateThread(nullptr, 0, io_result_thread, &other_thread_first, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(other_thread_first, 0);
  EXPECT_EQ(System::IOResult(), 5);

  // InOutError takes its number from the thread's last OS error, so 32 must come back as the I/O
  // result.
  SetLastError(32);
  System::InOutError();
  EXPECT_EQ(System::IOResult(), 32);
}

// Calls __IOTest with chosen register and flag values and reports what came
// back (tests/lifecycle/iotest_probe.S).
struct Registers {
  // The assembly probe uses this struct too, so the order and the 4-byte width of the fields are
  // part of the contract: eax is at offset 0, eflags at offset 28.
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, eflags;
};
extern "C" void ZULN_CALL iotest_probe(const Registers* in, Registers* out);

TEST(IOResult, IOTestWithoutAnErrorLeavesEveryRegisterAndFlag) {
  // With no result pending the test has to return quietly, which is the case where callers count
  // on their registers and flags.
  System::SetInOutRes(0);
  // Carry, zero, sign, overflow and direction set, then all clear.
  for (uint32_t flags : {0x0CC1u | 0x400u, 0x0002u}) {
    // Each register gets its own pattern, so two swapped registers would show up as well as a lost
    // one.
    Registers in{0x11111111, 0x22222222, 0x33333333, 0x44444444,
                 0x55555555, 0x66666666, 0x77777777, flags};
    Registers out{};
    iotest_probe(&in, &out);
    EXPECT_EQ(out.eax, in.eax);
    EXPECT_EQ(out.ebx, in.ebx);
    EXPECT_EQ(out.ecx, in.ecx);
    EXPECT_EQ(out.edx, in.edx);
    EXPECT_EQ(out.esi, in.esi);
    EXPECT_EQ(out.edi, in.edi);
    EXPECT_EQ(out.ebp, in.ebp);
    // 0xCD5 selects carry, parity, auxiliary carry, zero, sign, direction and overflow. The other
    // bits, such as the interrupt flag, belong to the system and are left out.
    EXPECT_EQ(out.eflags & 0xCD5, in.eflags & 0xCD5) << std::hex << out.eflags;
  }
}

TEST(TopLevelHandler, UnsetOfARecordNotInTheChainLeavesTheChain) {
  void* head = Zuln::seh::chain_head();
  // This record isn't linked into the thread's exception chain, so removing it must change neither
  // the chain's head nor the context's own pointer.
  void* stray[3] = {nullptr, nullptr, nullptr};
  System::TInitContext ctx{};
  ctx.ExcFrame = stray;
  System::UnsetExceptionHandler(&ctx);
  EXPECT_EQ(Zuln::seh::chain_head(), head);
  EXPECT_EQ(ctx.ExcFrame, stray);
}

TEST(TopLevelHandler, MapsEveryOSCodeToItsRunTimeError) {
  // Each code raised in a child that installs no exception hooks reaches
  // the top-level handler and MapToRunError.
  struct Case {
    // Passed to the child as hex text. The last two codes have no number of their own and come out
    // as 255.
    const char* code;
    unsigned long error;
  } cases[] = {
      {"C0000005", 216}, {"C000008C", 201}, {"C000008D", 206}, {"C000008E", 200}, {"C000008F", 207},
      {"C0000090", 207}, {"C0000091", 205}, {"C0000092", 207}, {"C0000093", 206}, {"C0000094", 200},
      {"C0000095", 215}, {"C0000096", 218}, {"C00000FD", 202}, {"E0001234", 255}, {"C0000001", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    kit::RunResult r = kit::run("prog_lifecycle.exe", std::string("raise-code ") + c.code);
    EXPECT_TRUE(testsupport::ended_with_run_error(r, c.error));
  }
}

}  // namespace

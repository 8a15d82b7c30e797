// A program built against the package, driven by its command line: each
// scene exercises one path of start-up, halt or run-time errors, and prints
// a transcript that lifecycle_test.cpp checks together with the exit code.

#include <kit/kit.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// main fills these three from the command line, then hands the unit table, the module record and
// main_block to kit::run_program. The unit routines and main_block compare scene with fixed names
// to choose what to do, so one binary covers every path. Nearly every step prints a line of its
// own, which makes the order of start-up and shutdown visible in the output. Hooks are installed
// only in main_block, so a scene that stops during unit initialisation stops before they are set.
std::string scene;
std::string scene_code;
int scene_arg = 0;

void say(const char* s) { kit::outf("%s\n", s); }

// ---- the program's own units --------------------------------------------

void ZULN_CALL init_a();
void ZULN_CALL fin_a() { say("fin A"); }
// The count is printed before the raise, so the transcript still shows how far initialisation had
// got when the exception began.
void ZULN_CALL init_b() {
  kit::outf("init B count=%d\n", static_cast<int>(System::InitContext.InitCount));
  if (scene == "raise-in-init") RaiseException(0xE0000001, 0, 0, nullptr);
}
void ZULN_CALL fin_b() { say("fin B"); }
void ZULN_CALL init_c() { say("init C"); }
void ZULN_CALL fin_c() { say("fin C"); }

// An entry whose routine pointer is set but points at a zero word.
const uint32_t zero_word = 0;
// This differs from the {nullptr, nullptr} entry: the pointer itself is set, but it leads to data
// holding zero, so the word must be looked at before the entry is called.
const auto zero_routine = reinterpret_cast<Zuln::TProcedure>(const_cast<uint32_t*>(&zero_word));

System::PackageUnitEntry units[] = {
    kit::kSysInitUnit,
    kit::kSystemUnit,
    {init_a, fin_a},
    {nullptr, nullptr},
    {zero_routine, zero_routine},
    {init_b, fin_b},
    {init_c, fin_c},
};
// The 7 is the length of units, two kit entries plus five of the program's own, and must change
// together with the array.
System::PackageInfoTable table{7, units, {}};
System::TLibModule module{};

// ---- a package loaded from a unit's initialisation ------------------------

void ZULN_CALL init_n1() { say("init N1"); }
void ZULN_CALL fin_n1() { say("fin N1"); }
// In nested-halt the halt comes while init_a is still inside its _PackageLoad call, so neither N2
// nor A has finished initialising.
void ZULN_CALL init_n2() {
  say("init N2");
  if (scene == "nested-halt") System::_Halt(3);
}
void ZULN_CALL fin_n2() { say("fin N2"); }
System::PackageUnitEntry nested_units[] = {{init_n1, fin_n1}, {init_n2, fin_n2}};
System::PackageInfoTable nested_table{2, nested_units, {}};
System::TLibModule nested_module{};

using PackageEntry = void (*)();
PackageEntry package_export(const char* name) {
  return reinterpret_cast<PackageEntry>(GetProcAddress(GetModuleHandleA("zuln.dll"), name));
}

void ZULN_CALL init_a() {
  say("init A");
  if (scene == "nested-load") {
    // The snapshot is taken before the first load and compared after each step, so the transcript
    // names the step that disturbed the context.
    System::TInitContext before = System::InitContext;
    System::CmdShow = 12345;  // System's set-up must not run again
    package_export("Initialize")();
    say(std::memcmp(&before, &System::InitContext, sizeof before) == 0 ? "context same after load"
                                                                       : "context CHANGED by load");
    say(System::CmdShow == 12345 ? "System set up once" : "System set up AGAIN");
    System::_PackageLoad(&nested_table, &nested_module);
    say(std::memcmp(&before, &System::InitContext, sizeof before) == 0
            ? "context same after nested load"
            : "context CHANGED by nested load");
    // Loads are undone in reverse: the nested table first, then the Finalize that pairs with
    // Initialize.
    System::_PackageUnload(&nested_table, &nested_module);
    package_export("Finalize")();
    say(std::memcmp(&before, &System::InitContext, sizeof before) == 0
            ? "context same after unload"
            : "context CHANGED by unload");
  }
  // No unload follows, because init_n2 halts in the middle of this call.
  if (scene == "nested-halt") System::_PackageLoad(&nested_table, &nested_module);
}

// ---- exit procedures and hooks ---------------------------------------------

void ZULN_CALL exit2() { say("exit 2"); }
// Replacing ExitProc from inside a running exit procedure builds a chain: "exit 2" appears only if
// ExitProc is read again after this one returns.
void ZULN_CALL exit1() {
  say("exit 1");
  System::ExitProc = exit2;
}

void ZULN_CALL error_proc(uint8_t code, void*) { kit::outf("ErrorProc %d\n", code); }
void ZULN_CALL assert_proc(const char16_t* message, const char16_t* file, int32_t line, void*) {
  kit::outf("AssertErrorProc %c%c %c line %d\n", static_cast<char>(message[0]),
            static_cast<char>(message[1]), static_cast<char>(file[0]), static_cast<int>(line));
}
void ZULN_CALL abstract_proc() { say("AbstractErrorProc"); }
void ZULN_CALL exit_process_proc() { say("ExitProcessProc"); }

int32_t ZULN_CALL flush_pending(System::TTextRec& t) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), t.BufPtr, t.BufPos, &written, nullptr);
  // Emptying the buffer position keeps a second flush from writing the same bytes again.
  t.BufPos = 0;
  return 0;
}

// volatile keeps the compiler from working out 100 / zero in advance, so the division really
// happens at run time.
volatile int zero = 0;

void main_block() {
  say("main");
  System::ExitProc = exit1;
  System::ExitProcessProc = exit_process_proc;
  // rfind with position 0 is a prefix test, so it matches both nested-load and nested-halt.
  if (scene == "normal" || scene == "raise-in-init" || scene.rfind("nested", 0) == 0) {
    return;  // falls into _Halt0
  } else if (scene == "halt") {
    System::_Halt(scene_arg);
  } else if (scene == "runerror") {
    System::_RunError(static_cast<uint8_t>(scene_arg));
  } else if (scene == "errorat") {
    // A fixed number instead of a real code address keeps the scene's input the same from build to
    // build.
    System::ErrorAt(static_cast<uint8_t>(scene_arg), reinterpret_cast<void*>(0x0040A123));
  } else if (scene == "error") {
    System::Error(static_cast<System::TRuntimeError>(scene_arg));
  } else if (scene == "errorproc") {
    System::ErrorProc = error_proc;
    System::ErrorAt(static_cast<uint8_t>(scene_arg), reinterpret_cast<void*>(0x1000));
  } else if (scene == "ioresult") {
    System::SetInOutRes(scene_arg);
    System::__IOTest();
  } else if (scene == "bignum") {
    System::RunErrorAt(scene_arg, reinterpret_cast<void*>(0xABC));
  } else if (scene == "run0error") {
    System::_Run0Error();
  } else if (scene == "assert") {
    System::_Assert(u"ok", u"f.pas", 12);
  } else if (scene == "assert-hook") {
    System::AssertErrorProc = assert_proc;
    System::_Assert(u"ok", u"f.pas", 12);
    // Printed only if _Assert comes back after assert_proc has returned normally.
    say("after assert");
  } else if (scene == "abstract") {
    System::AbstractErrorProc = abstract_proc;
    System::_AbstractError();
  } else if (scene == "bounderr") {
    System::_BoundErr();
  } else if (scene == "intover") {
    System::_IntOver();
  } else if (scene == "intdiv") {
    System::_IntDivByZero();
  } else if (scene == "pending-output") {
    // static storage keeps the text valid for a flush late in shutdown. BufPos becomes 13, the
    // bytes waiting to be written, and nothing here flushes them before the run-time error.
    static char text[] = "pending text|";
    System::Output.Mode = System::fmOutput;
    System::Output.BufPtr = text;
    System::Output.BufPos = std::strlen(text);
    System::Output.InOutFunc = flush_pending;
    System::Output.CloseFunc = reinterpret_cast<System::TTextIOFunc>(&System::FileNOPProc);
    System::_RunError(5);
  } else if (scene == "gui-noerrmsg") {
    // Overrides the true that main stored before the units were initialised.
    System::IsConsole = false;
    System::NoErrMsg = true;
    System::_RunError(7);
  } else if (scene == "access-violation") {
    *reinterpret_cast<volatile int*>(16) = 1;
  } else if (scene == "divide-by-zero") {
    kit::outf("%d\n", 100 / zero);
  } else if (scene == "raise-code") {
    // The code is parsed from the text as hexadecimal because scene_arg is no use here: atoi turns
    // "C0000005" into 0.
    RaiseException(static_cast<DWORD>(std::strtoul(scene_code.c_str(), nullptr, 16)), 0, 0,
                   nullptr);
  } else if (scene == "cmdshow") {
    kit::outf("CmdShow %d\n", static_cast<int>(System::CmdShow));
  }
  // Reached by scenes whose call returns, such as assert-hook and cmdshow, and by an unknown scene
  // name; the early return above skips it.
  say("main done");
}

}  // namespace

int main(int argc, char** argv) {
  scene = argc > 1 ? argv[1] : "normal";
  scene_arg = argc > 2 ? std::atoi(argv[2]) : 0;
  scene_code = argc > 2 ? argv[2] : "";
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}

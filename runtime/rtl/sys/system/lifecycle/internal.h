// What the lifecycle files share among themselves and with the rest of the
// System unit.
#pragma once

#include <zuln/seh.h>
#include <zuln/exceptions.h>
#include <zuln/io.h>
#include <zuln/lifecycle.h>
#include <zuln/memory.h>
#include <zuln/modules.h>
#include <zuln/numbers.h>

namespace System {
// modules.cpp: calls every unload routine with HInstance, newest first.
void NotifyModuleUnload(uintptr_t HInstance);
}  // namespace System

namespace System::detail {

// The agreement with a module's entry routine (docs/abi.md): it has a
// standard EBP frame, keeps the top-level registration record in the 12
// bytes right below the saved EBP and, for a library, a saved TInitContext
// right below that.
constexpr int kEntryFrameReserve =
    Zuln::seh::kEntryRegistrationOffset + static_cast<int>(sizeof(TInitContext));

// startup.cpp
// Whether the System unit's initialisation has run (and not yet been
// balanced by its finalisation).
bool system_initialised();
// Whether a unit-table entry's routine is to be called: a non-nil pointer
// to a non-zero word.
inline bool unit_routine_runs(Zuln::TProcedure p) {
  return p != nullptr && *reinterpret_cast<const volatile uint32_t*>(p) != 0;
}
// The C++ halves of the assembly start-up entries (startup.S).
void ZULN_CALL start_exe(PackageInfoTable* table, TLibModule* module,
                         void* entry_ebp) __asm__("_zuln_start_exe");
struct SavedEntryState {  // what startup.S captured at _StartLib's entry
  void* ebp;
  void* ebx;
  void* esi;
  void* edi;
};
void ZULN_CALL start_lib(PackageInfoTable* table, TLibModule* module, SavedEntryState* saved,
                         TTlsProcTable* tls, TDLLProcEx hook) __asm__("_zuln_start_lib");
// Returns the entry's result and fills *regs with the saved EBP, EBX, ESI,
// EDI, restoring Context from its outer copy (ExitDll's work before the
// register switch).
uint32_t ZULN_CALL exit_dll_prepare(TInitContext* context,
                                    SavedEntryState* regs) __asm__("_zuln_exit_dll_prepare");

// startup.S: calls walk() under a try/except whose block is
// "FinalizeUnits; raise".
void ZULN_CALL walk_protected(void(ZULN_CALL* walk)()) __asm__("_zuln_walk_protected");

// A library whose process attach ends with a non-zero ExitCode has its
// units finalised by that halt; the OS then still sends the library a
// process detach, which must not finalise them a second time. The halt
// notes the table, the detach takes the note and walks nothing.
void note_failed_attach(PackageInfoTable* table);
bool take_failed_attach(PackageInfoTable* table);

// halt.cpp
void unregister_and_free_resources(TLibModule* module);

// threads.cpp
// The package's thread attach: a thread the package did not start (the
// OS's CreateThread, a thread pool) may allocate as well.
void thread_attached();
// modules.S: proc(hinst) inside a try/except whose block only ends the
// handling, so that a raising unload routine stops nothing.
void ZULN_CALL call_unload_proc(void(ZULN_CALL* proc)(uintptr_t),
                                uintptr_t hinst) __asm__("_zuln_call_unload_proc");

}  // namespace System::detail

namespace System::detail::tls {
// SysInit.cpp: the calling thread's I/O result cell.
int32_t& in_out_res();
}  // namespace System::detail::tls

// Start-up of modules: walking unit tables, the program and library entries,
// package load and unload, and the System unit's own initialisation and
// finalisation.
//
// Records: TInitContext describes one module activation. InitContext is the
// current one; each nested activation (a package load, a library entry)
// saves the previous context in its own frame and points OuterContext at
// that copy, and restores it when it ends. Library thread notifications use
// DLLThreadContext so that they never disturb a main activation in progress.
//
// Walks:
//   InitUnits     for each entry in order: InitCount := index + 1, then call
//                 its Init if it passes the entry test;
//   FinalizeUnits while InitCount > 0: lower InitCount, then call that
//                 entry's FInit if it passes the entry test.
// Because InitCount rises before a unit starts, a unit whose initialisation
// fails is finalised by the halt that follows, and nothing runs twice.
//
// Invariant: 0 <= InitContext.InitCount <= InitContext.InitTable->UnitCount.
// No locks: the OS serialises module entry notifications.

#include "internal.h"

#include "../../WindowsAPIs.h"
#include "../memory/internal.h"
#include "../exceptions/internal.h"
#include "../objects/internal.h"
#include "../resources/internal.h"

namespace System {

constinit int32_t ExitCode = 0;
constinit void* ErrorAddr = nullptr;
constinit TErrorProc ErrorProc = nullptr;
constinit Zuln::TProcedure AbstractErrorProc = nullptr;
constinit TAssertErrorProc AssertErrorProc = nullptr;
constinit Zuln::TProcedure ExitProc = nullptr;
constinit Zuln::TProcedure ExitProcessProc = nullptr;
constinit Zuln::TProcedure DLLShutdownProc = nullptr;
constinit void* InitProc = nullptr;
constinit bool NoErrMsg = false;
constinit bool IsConsole = false;
constinit bool IsLibrary = false;
constinit uintptr_t MainInstance = 0;
constinit uint32_t MainThreadID = 0;
constinit char16_t* CmdLine = nullptr;
constinit int32_t CmdShow = 0;
constinit uint32_t HPrevInst = 0;
constinit TInitContext InitContext{};
constinit TInitContext DLLThreadContext{};
constinit uint8_t FileMode = 2;
constinit TTextRec Input{};
constinit TTextRec Output{};
constinit TTextRec ErrOutput{};
constinit int32_t DefaultSystemCodePage = 0;
constinit int32_t DefaultUnicodeCodePage = 1200;

namespace {
// Counter guard of the System unit (see SysInit.cpp for the rule).
constinit int32_t unit_counter = 0;

void set_os_exception_services() {
  RaiseExceptionProc = reinterpret_cast<TRaiseExceptionProc>(&::RaiseException);
  RTLUnwindProc = reinterpret_cast<TRTLUnwindProc>(&::RtlUnwind);
}

void restore_context(void* saved) { InitContext = *static_cast<TInitContext*>(saved); }
void run_init_units(void*) { InitUnits(); }
void run_finalize_units(void*) { FinalizeUnits(); }

// The common shape of _PackageLoad and _PackageUnload: push a context for
// the table, walk it, and restore the previous context whatever happens.
void package_walk(PackageInfoTable* table, TLibModule* module, int32_t init_count,
                  void (*walk)(void*)) {
  TInitContext saved = InitContext;
  InitContext.DLLInitState = 0;
  InitContext.InitTable = table;
  InitContext.InitCount = init_count;
  InitContext.Module = module;
  InitContext.OuterContext = &saved;
  detail::call_with_finally(walk, restore_context, &saved);
}

void ZULN_CALL init_walk() {
  PackageInfoTable* table = InitContext.InitTable;
  if (table == nullptr) return;
  int32_t count = table->UnitCount;
  for (int32_t i = 0; i < count; ++i) {
    Zuln::TProcedure init = table->UnitInfo[i].Init;
    InitContext.InitCount = i + 1;
    if (detail::unit_routine_runs(init)) init();
  }
}

void ZULN_CALL finalize_walk() {
  PackageInfoTable* table = InitContext.InitTable;
  if (table == nullptr) return;
  int32_t count = InitContext.InitCount;
  while (count > 0) {
    --count;
    InitContext.InitCount = count;
    Zuln::TProcedure fini = table->UnitInfo[count].FInit;
    if (detail::unit_routine_runs(fini)) fini();
  }
}
}  // namespace

// Both walks run inside a try/except whose block finalises what remains
// and re-raises (startup.S), so a failing unit never leaves units behind.
void ZULN_CALL InitUnits() { detail::walk_protected(init_walk); }
void ZULN_CALL FinalizeUnits() { detail::walk_protected(finalize_walk); }

void ZULN_CALL _PackageLoad(PackageInfoTable* Table, TLibModule* Module) {
  package_walk(Table, Module, 0, run_init_units);
}

void ZULN_CALL _PackageUnload(PackageInfoTable* Table, TLibModule* Module) {
  package_walk(Table, Module, Table->UnitCount, run_finalize_units);
}

namespace detail {

namespace {
// Tables of libraries whose attach failed and whose detach is still to come.
// Written only from module entries, which the OS serialises. When full, a
// further failure is not noted (its detach finalises as usual).
constinit PackageInfoTable* failed_attach[8] = {};
}  // namespace

void note_failed_attach(PackageInfoTable* table) {
  for (PackageInfoTable*& slot : failed_attach) {
    if (slot == nullptr) {
      slot = table;
      return;
    }
  }
}

bool take_failed_attach(PackageInfoTable* table) {
  for (PackageInfoTable*& slot : failed_attach) {
    if (slot == table) {
      slot = nullptr;
      return true;
    }
  }
  return false;
}

void ZULN_CALL start_exe(PackageInfoTable* table, TLibModule* module, void* entry_ebp) {
  set_os_exception_services();
  InitContext.InitTable = table;
  InitContext.InitCount = 0;
  InitContext.Module = module;
  MainInstance = module->Instance;
  set_top_level_handler(&InitContext, entry_ebp);
  IsLibrary = false;
  InitUnits();
}

void ZULN_CALL start_lib(PackageInfoTable* table, TLibModule* module, SavedEntryState* saved,
                         TTlsProcTable* tls, TDLLProcEx hook) {
  auto* entry_ebp = static_cast<uint8_t*>(saved->ebp);
  // The entry's stdcall arguments: module handle, reason, reserved.
  uint32_t reason = *reinterpret_cast<uint32_t*>(entry_ebp + 12);
  void* reserved = *reinterpret_cast<void**>(entry_ebp + 16);
  TInitContext* ctx = reason >= win::DLL_THREAD_ATTACH ? &DLLThreadContext : &InitContext;
  auto* save_area = reinterpret_cast<TInitContext*>(entry_ebp - kEntryFrameReserve);
  *save_area = *ctx;
  ctx->DLLSaveEBP = saved->ebp;
  ctx->DLLSaveEBX = saved->ebx;
  ctx->DLLSaveESI = saved->esi;
  ctx->DLLSaveEDI = saved->edi;
  ctx->InitTable = table;
  ctx->Module = module;
  ctx->OuterContext = save_area;
  ctx->ThreadID = GetCurrentThreadId();
  ctx->InitCount = 0;
  if (reason == win::DLL_PROCESS_DETACH && !take_failed_attach(table))
    ctx->InitCount = table->UnitCount;
  set_os_exception_services();
  set_top_level_handler(ctx, entry_ebp);
  ctx->DLLInitState = static_cast<uint8_t>(reason + 1);
  ctx->ExitProcessTLS = (*tls)[0];
  if (reason == win::DLL_PROCESS_ATTACH || reason == win::DLL_THREAD_ATTACH) (*tls)[reason]();
  if (hook != nullptr) hook(static_cast<int32_t>(reason), reserved);
  if (reason == win::DLL_THREAD_DETACH) (*tls)[3]();
  if (MainInstance == 0) {
    IsLibrary = true;
    Default8087CW = Get8087CW();
  }
  if (reason != win::DLL_PROCESS_ATTACH) _Halt0();
  InitUnits();
}

uint32_t ZULN_CALL exit_dll_prepare(TInitContext* context, SavedEntryState* regs) {
  regs->ebp = context->DLLSaveEBP;
  regs->ebx = context->DLLSaveEBX;
  regs->esi = context->DLLSaveESI;
  regs->edi = context->DLLSaveEDI;
  *context = *context->OuterContext;
  uint32_t result = ExitCode == 0 ? 1 : 0;
  ExitCode = 0;
  return result;
}

}  // namespace detail

int32_t ZULN_CALL GetCmdShow() {
  win::STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  return (si.dwFlags & win::STARTF_USESHOWWINDOW) ? si.wShowWindow : 10;
}

void ZULN_CALL DLLShutdown() {
  if (DLLShutdownProc != nullptr) DLLShutdownProc();
}

namespace detail {
bool system_initialised() { return unit_counter < 0; }
}  // namespace detail

// The System unit's initialisation. Steps whose subsystem is not in the
// package yet keep their place as comments.
void ZULN_CALL initialization() {
  if (unit_counter-- != 0) return;
  InitializeCPUID();
  InitializeMemoryManager();
  SetThreadLocale(1024);
  InitializeLocaleData();
  FileMode = 2;
  set_os_exception_services();
  Test8086 = 2;
  CPUCount = GetCPUCount();
  DispCallByIDProc = reinterpret_cast<void*>(&_DispCallByIDError);
  _InitializeControlWord();
  _FpuInit();
  Input.Mode = fmClosed;
  Output.Mode = fmClosed;
  ErrOutput.Mode = fmClosed;
  CmdLine = GetCommandLineW();
  CmdShow = GetCmdShow();
  DefaultSystemCodePage = static_cast<int32_t>(GetACP());
  DefaultUnicodeCodePage = 1200;
  MainThreadID = GetCurrentThreadId();
  SetUTF8CompareLocale();
}

void ZULN_CALL Finalization() {
  if (++unit_counter != 0) return;
  // Writes out what the standard files still buffer; their handles stay
  // open (their CloseFunc does nothing).
  _Close(Input);
  _Close(Output);
  _Close(ErrOutput);
  FinalizeLocaleDate();
  if (PreferredLanguagesOverride != nullptr) {
    SysFreeMem(PreferredLanguagesOverride);
    PreferredLanguagesOverride = nullptr;
  }
  // The weak-reference registry frees its arrays and items with SysFreeMem
  // and leaves nil behind, so the release of the record's own fields after
  // the memory manager's finalisation finds nothing left to free.
  TInstHashMap_Finalize(&InstHashMap);
  FinalizeMemoryManager();
  detail::release_registry_record(&InstHashMap);
}

}  // namespace System

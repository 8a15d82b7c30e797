// SysInit: the package's own module record, its OS entry routine, its
// thread-variable storage and the two unit routines of the SysInit unit.
//
// The package is a library, so its thread variables live in one block per
// thread, reached through an OS dynamic TLS slot:
//   1. process attach allocates the slot and the attaching thread's block;
//   2. thread attach allocates that thread's block;
//   3. _GetTls reads the slot and, on a thread the package never saw attach
//      (one that existed before the package was loaded), makes the block then;
//   4. thread detach frees the thread's block, process detach also the slot.
// Blocks come from LocalAlloc, never from the run-time's memory manager, so
// that thread storage works before and after the memory manager exists.

#include <zuln/delayload.h>
#include <zuln/lifecycle.h>

#include "WindowsAPIs.h"
#include "system/exceptions/internal.h"
#include "system/lifecycle/internal.h"

namespace SysInit {

constinit System::TLibModule Module{};
constinit bool ModuleIsLib = false;
constinit bool ModuleIsPackage = false;
constinit uintptr_t HInstance = 0;
constinit int32_t TlsIndex = -1;
constinit void* tlsBuffer = nullptr;
constinit void* PtrToNil = nullptr;
constinit System::TTlsProcTable TlsProc = {ExitProcessTLS, InitProcessTLS, InitThreadTLS,
                                           ExitThreadTLS};

namespace {
// Counter guard of the SysInit unit: initialisation decrements it,
// finalisation increments it and tears down when it is back at 0.
constinit int32_t unit_counter = 0;

[[noreturn]] void tls_failed() { System::RunErrorAt(226, __builtin_return_address(0)); }

// A program module's static TLS: the TlsIndex-th entry of the thread's
// static-block array (TEB offset 0x2C).
TThreadVars* static_tls_block() {
  void** array;
  __asm__("movl %%fs:0x2C, %0" : "=r"(array));
  return static_cast<TThreadVars*>(array[TlsIndex]);
}
}  // namespace

int32_t ZULN_CALL GetTlsSize() { return sizeof(TThreadVars); }

void* ZULN_CALL AllocTlsBuffer(int32_t Size) {
  return LocalAlloc(win::LMEM_ZEROINIT, static_cast<size_t>(Size));
}

void ZULN_CALL InitThreadTLS() {
  if (GetTlsSize() == 0) return;
  if (TlsIndex == -1) tls_failed();
  void* block = AllocTlsBuffer(GetTlsSize());
  if (block == nullptr) tls_failed();
  TlsSetValue(static_cast<win::DWORD>(TlsIndex), block);
}

void ZULN_CALL InitProcessTLS() {
  if (GetTlsSize() == 0) return;
  win::DWORD index = TlsAlloc();
  TlsIndex = index == win::TLS_OUT_OF_INDEXES ? -1 : static_cast<int32_t>(index);
  InitThreadTLS();
  tlsBuffer = TlsGetValue(static_cast<win::DWORD>(TlsIndex));
}

void ZULN_CALL ExitThreadTLS() {
  if (GetTlsSize() == 0 || TlsIndex == -1) return;
  void* block = TlsGetValue(static_cast<win::DWORD>(TlsIndex));
  if (block != nullptr) {
    LocalFree(block);
    TlsSetValue(static_cast<win::DWORD>(TlsIndex), nullptr);
  }
}

void ZULN_CALL ExitProcessTLS() {
  if (GetTlsSize() == 0) return;
  ExitThreadTLS();
  if (TlsIndex != -1) TlsFree(static_cast<win::DWORD>(TlsIndex));
}

TThreadVars* ZULN_CALL _GetTls() {
  if (!ModuleIsLib) return static_tls_block();
  auto index = static_cast<win::DWORD>(TlsIndex);
  void* block = TlsGetValue(index);
  if (__builtin_expect(block != nullptr, 1)) return static_cast<TThreadVars*>(block);
  InitThreadTLS();
  block = TlsGetValue(index);
  // The slot lost the block just stored. The only other block at hand,
  // tlsBuffer, belongs to the thread that attached the process, so sharing
  // it could mix two threads' raise lists and I/O results: report the
  // failure instead.
  if (block == nullptr) tls_failed();
  return static_cast<TThreadVars*>(block);
}

void ZULN_CALL InitializeModule() { System::RegisterModule(&Module); }

void ZULN_CALL UninitializeModule() { System::detail::unregister_and_free_resources(&Module); }

int32_t ZULN_STDCALL _InitPkg(uintptr_t AHInst, uint32_t Reason, void* /*Resvd*/) {
  ModuleIsLib = true;
  ModuleIsPackage = true;
  Module.Instance = AHInst;
  Module.CodeInstance = 0;
  Module.DataInstance = 0;
  HInstance = AHInst;
  if (GetTlsSize() != 0 && Reason < 4) TlsProc[Reason]();
  if (Reason == win::DLL_PROCESS_ATTACH) {
    InitializeModule();
    System::detail::install_raise_address_fix();
  } else if (Reason == win::DLL_THREAD_ATTACH) {
    System::detail::thread_attached();
  } else if (Reason == win::DLL_PROCESS_DETACH) {
    UninitializeModule();
    System::detail::remove_raise_address_fix();
  }
  return 1;
}

void ZULN_CALL _PackageLoad(System::PackageInfoTable* Table) {
  System::_PackageLoad(Table, &Module);
}

void ZULN_CALL _PackageUnload(System::PackageInfoTable* Table) {
  System::_PackageUnload(Table, &Module);
}

void ZULN_CALL initialization() { --unit_counter; }

void ZULN_CALL Finalization() {
  if (++unit_counter != 0) return;
  ShutdownDelayHelp2();
}

}  // namespace SysInit

namespace System::detail::tls {
int32_t& in_out_res() { return SysInit::_GetTls()->InOutRes; }
}  // namespace System::detail::tls

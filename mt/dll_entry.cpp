// zuln-mt.dll's entry: installs the module when the DLL is loaded, returns
// a thread's cache at its detach, and everything at the process's detach
// (for hosts whose shutdown runs no exit procedures). See cache.cpp.

#include <windows.h>

#include "internal.h"

namespace ZulnMt::detail {
void attach_form() {}
}  // namespace ZulnMt::detail

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  using namespace ZulnMt::detail;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      install();  // refused beside another manager: the DLL then stays idle
      break;
    case DLL_THREAD_DETACH:
      release_thread_cache();
      break;
    case DLL_PROCESS_DETACH:
      // Unloaded while the process goes on (reserved nil): the exit
      // procedure must not outlive the code.
      if (reserved == nullptr) unlink_exit_procedure();
      uninstall();
      release_thread_cache();
      break;
  }
  return TRUE;
}

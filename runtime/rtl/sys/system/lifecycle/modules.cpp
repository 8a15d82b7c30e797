// The process-wide list of modules that use the run-time, newest first.
// Modules register at start-up and unregister at shutdown; the OS serialises
// both, so the list has no lock.

#include "internal.h"

#include "../exceptions/internal.h"

namespace System {

constinit TLibModule* LibModuleList = nullptr;

void ZULN_CALL RegisterModule(TLibModule* LibModule) {
  for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next)
    if (m == LibModule) return;
  LibModule->Next = LibModuleList;
  LibModuleList = LibModule;
}

void ZULN_CALL UnregisterModule(TLibModule* LibModule) {
  // Unload notifications for LibModule->Instance would run here; no routine
  // can be registered for them yet.
  if (LibModuleList == LibModule) {
    LibModuleList = LibModule->Next;
    return;
  }
  for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next) {
    if (m->Next == LibModule) {
      m->Next = LibModule->Next;
      return;
    }
  }
}

}  // namespace System

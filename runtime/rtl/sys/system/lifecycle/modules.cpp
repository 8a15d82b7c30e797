// The process-wide list of modules that use the run-time, newest first, and
// the routines told when one of them goes away.
//
// Records:
//   TLibModule        one per module, a global of that module; the list only
//                     links them (LibModuleList, through Next);
//   TModuleUnloadRec  one per registered unload routine, from _GetMem,
//                     newest first (ModuleUnloadList).
//
// Unloading a module (UnregisterModule):
//   1. every unload routine is called with the module's Instance, newest
//      first; each record's Next is read before its routine runs (so a
//      routine may remove itself), and each call runs in a try/except whose
//      block only ends the handling (modules.S): a language exception is
//      freed and the walk goes on;
//   2. then, also when step 1 raised (a foreign exception that no block
//      takes), the module is unlinked.
//
// Invariants: each TLibModule appears at most once in LibModuleList; a
// failed allocation in AddModuleUnloadProc raises before anything is linked.
// No locks: modules register and unregister from their entry routines,
// which the OS serialises, and unload routines are added from those paths.

#include <zuln/modules.h>

#include "internal.h"

#include "../../WindowsAPIs.h"
#include "../exceptions/internal.h"
#include "../resources/internal.h"
#include "../exceptions/internal.h"

namespace System {

constinit TLibModule* LibModuleList = nullptr;
constinit TModuleUnloadRec* ModuleUnloadList = nullptr;

namespace {

void unlink_module(void* arg) {
  auto* module = static_cast<TLibModule*>(arg);
  if (LibModuleList == module) {
    LibModuleList = module->Next;
    return;
  }
  for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next) {
    if (m->Next == module) {
      m->Next = module->Next;
      return;
    }
  }
}

void notify_for(void* arg) { NotifyModuleUnload(static_cast<TLibModule*>(arg)->Instance); }

}  // namespace

void NotifyModuleUnload(uintptr_t HInstance) {
  for (TModuleUnloadRec* rec = ModuleUnloadList; rec != nullptr;) {
    TModuleUnloadRec* next = rec->Next;
    detail::call_unload_proc(rec->Proc, HInstance);
    rec = next;
  }
}

void ZULN_CALL RegisterModule(TLibModule* LibModule) {
  for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next)
    if (m == LibModule) return;
  LibModule->Next = LibModuleList;
  LibModuleList = LibModule;
}

void ZULN_CALL UnregisterModule(TLibModule* LibModule) {
  detail::call_with_finally(notify_for, unlink_module, LibModule);
}

void ZULN_CALL EnumModules(TEnumModuleFuncLW Func, void* Data) {
  for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next)
    if (!Func(m->Instance, Data)) return;
}

void ZULN_CALL EnumModules(TEnumModuleFunc Func, void* Data) {
  EnumModules(reinterpret_cast<TEnumModuleFuncLW>(Func), Data);
}

void ZULN_CALL EnumResourceModules(TEnumModuleFuncLW Func, void* Data) {
  for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next)
    if (!Func(DelayLoadResourceModule(m), Data)) return;
}

void ZULN_CALL EnumResourceModules(TEnumModuleFunc Func, void* Data) {
  EnumResourceModules(reinterpret_cast<TEnumModuleFuncLW>(Func), Data);
}

void ZULN_CALL AddModuleUnloadProc(TModuleUnloadProcLW Proc) {
  auto* rec = static_cast<TModuleUnloadRec*>(_GetMem(sizeof(TModuleUnloadRec)));
  rec->Proc = Proc;
  rec->Next = ModuleUnloadList;
  ModuleUnloadList = rec;
}

void ZULN_CALL AddModuleUnloadProc(TModuleUnloadProc Proc) {
  AddModuleUnloadProc(reinterpret_cast<TModuleUnloadProcLW>(Proc));
}

void ZULN_CALL RemoveModuleUnloadProc(TModuleUnloadProcLW Proc) {
  for (TModuleUnloadRec** link = &ModuleUnloadList; *link != nullptr; link = &(*link)->Next) {
    TModuleUnloadRec* rec = *link;
    if (rec->Proc == Proc) {
      *link = rec->Next;
      _FreeMem(rec);
      return;
    }
  }
}

void ZULN_CALL RemoveModuleUnloadProc(TModuleUnloadProc Proc) {
  RemoveModuleUnloadProc(reinterpret_cast<TModuleUnloadProcLW>(Proc));
}

uintptr_t ZULN_CALL FindHInstance(const void* Address) {
  win::MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(Address, &info, sizeof info) != 0 && info.State == win::MEM_COMMIT)
    return reinterpret_cast<uintptr_t>(info.AllocationBase);
  return 0;
}

uintptr_t ZULN_CALL FindClassHInstance(const void* ClassType) { return FindHInstance(ClassType); }

}  // namespace System

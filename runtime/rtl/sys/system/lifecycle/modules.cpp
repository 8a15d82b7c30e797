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
//      freed and the walk goes on. Every walk in progress (walks nest when
//      an unload routine unregisters another module) keeps its cursor, the
//      record it visits next, in a chain on its own stack; removing a
//      record moves each cursor that names it on to the record's Next, so
//      no walk reads a freed record. Records added during a walk go in at
//      the head, behind every cursor: they are not called by that walk;
//   2. then, also when step 1 raised (a foreign exception that no block
//      takes), the module is unlinked.
//
// Enumerating (EnumModules, EnumResourceModules) follows the same rule as
// the notification walk: each enumeration's cursor is on a chain, read
// before the callback runs, and moved on when its module is unlinked, so a
// callback may unload any module.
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

namespace System {

constinit TLibModule* LibModuleList = nullptr;
constinit TModuleUnloadRec* ModuleUnloadList = nullptr;

namespace {

// One enumeration of the module list in progress (they nest when a
// callback enumerates): the module it visits next, and the enumeration it
// interrupted. A callback may unload a module, the one it is told about
// (its record goes away with its image) or any other: each enumeration
// reads the next module before the call, and unlinking a module moves every
// cursor that names it on to its Next.
struct ModuleWalk {
  TLibModule* next;
  TEnumModuleFuncLW func;
  void* data;
  bool resource;  // EnumResourceModules: tell the resource module's handle
  ModuleWalk* outer;
};
constinit ModuleWalk* ActiveModuleWalks = nullptr;

void walk_modules(void* arg) {
  auto* walk = static_cast<ModuleWalk*>(arg);
  while (TLibModule* m = walk->next) {
    walk->next = m->Next;
    uintptr_t h = walk->resource ? DelayLoadResourceModule(m) : m->Instance;
    if (!walk->func(h, walk->data)) return;
  }
}
// Also when the callback raises: no cursor outlives its frame.
void end_module_walk(void* arg) { ActiveModuleWalks = static_cast<ModuleWalk*>(arg)->outer; }

void enum_modules(TEnumModuleFuncLW func, void* data, bool resource) {
  ModuleWalk walk{LibModuleList, func, data, resource, ActiveModuleWalks};
  ActiveModuleWalks = &walk;
  detail::call_with_finally(walk_modules, end_module_walk, &walk);
}

void unlink_module(void* arg) {
  auto* module = static_cast<TLibModule*>(arg);
  bool linked = LibModuleList == module;
  if (linked) {
    LibModuleList = module->Next;
  } else {
    for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next) {
      if (m->Next == module) {
        m->Next = module->Next;
        linked = true;
        break;
      }
    }
  }
  if (!linked) return;
  for (ModuleWalk* w = ActiveModuleWalks; w != nullptr; w = w->outer)
    if (w->next == module) w->next = module->Next;
}

void notify_for(void* arg) { NotifyModuleUnload(static_cast<TLibModule*>(arg)->Instance); }

// One notification walk in progress: the record it calls next, and the walk
// it interrupted (nil for the outermost).
struct UnloadWalk {
  TModuleUnloadRec* next;
  uintptr_t instance;
  UnloadWalk* outer;
};
constinit UnloadWalk* ActiveUnloadWalks = nullptr;

void walk_unload_procs(void* arg) {
  auto* walk = static_cast<UnloadWalk*>(arg);
  while (TModuleUnloadRec* rec = walk->next) {
    walk->next = rec->Next;
    detail::call_unload_proc(rec->Proc, walk->instance);
  }
}

// Also when a foreign exception leaves the walk: no cursor outlives its
// frame.
void end_unload_walk(void* arg) { ActiveUnloadWalks = static_cast<UnloadWalk*>(arg)->outer; }

}  // namespace

void NotifyModuleUnload(uintptr_t HInstance) {
  if (ModuleUnloadList == nullptr) return;
  UnloadWalk walk{ModuleUnloadList, HInstance, ActiveUnloadWalks};
  ActiveUnloadWalks = &walk;
  detail::call_with_finally(walk_unload_procs, end_unload_walk, &walk);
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

void ZULN_CALL EnumModules(TEnumModuleFuncLW Func, void* Data) { enum_modules(Func, Data, false); }

void ZULN_CALL EnumModules(TEnumModuleFunc Func, void* Data) {
  EnumModules(reinterpret_cast<TEnumModuleFuncLW>(Func), Data);
}

void ZULN_CALL EnumResourceModules(TEnumModuleFuncLW Func, void* Data) { enum_modules(Func, Data, true); }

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
      for (UnloadWalk* w = ActiveUnloadWalks; w != nullptr; w = w->outer)
        if (w->next == rec) w->next = rec->Next;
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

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
//      freed and the walk goes on. Every walk in progress keeps its cursor,
//      the record it visits next, on a chain (see Cursors below); removing
//      a record moves each cursor that names it on to the record's Next, so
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
// The lists are not locked: modules register and unregister from their
// entry routines, which the OS serialises, and unload routines are added
// from those paths. Only the chain of cursors has a (spin) lock, so that
// enumerations on several threads at once keep it whole.

#include <zuln/modules.h>
#include <zuln/monitors.h>

#include "internal.h"

#include "../../WindowsAPIs.h"
#include "../exceptions/internal.h"
#include "../resources/internal.h"

namespace System {

constinit TLibModule* LibModuleList = nullptr;
constinit TModuleUnloadRec* ModuleUnloadList = nullptr;

namespace {

// Walks in progress over one of the two lists, on any thread (they also
// nest: an unload routine may unregister another module, a callback may
// enumerate). Each keeps the record it visits next, its cursor, on a chain
// in its own stack frame; a spin lock guards the chain and the cursors and
// is held only while they are read or written, never across a call.
template <typename Rec>
struct Cursor {
  Rec* next;
  Cursor* outer;
};
template <typename Rec>
struct Cursors {
  Cursor<Rec>* chain;
  TMonitor::TSpinLock lock;

  void push(Cursor<Rec>& c, Rec* first) {
    TSpinLock_Enter(&lock);
    c.next = first;
    c.outer = chain;
    chain = &c;
    TSpinLock_Exit(&lock);
  }
  // Wherever it is: a walk of another thread may have been pushed since.
  void pop(Cursor<Rec>& c) {
    TSpinLock_Enter(&lock);
    for (Cursor<Rec>** link = &chain; *link != nullptr; link = &(*link)->outer)
      if (*link == &c) {
        *link = c.outer;
        break;
      }
    TSpinLock_Exit(&lock);
  }
  // The record to visit now, the cursor moved past it first.
  Rec* take(Cursor<Rec>& c) {
    TSpinLock_Enter(&lock);
    Rec* r = c.next;
    if (r != nullptr) c.next = r->Next;
    TSpinLock_Exit(&lock);
    return r;
  }
  // r has just been unlinked (its Next still valid): no walk visits it.
  void unlinked(Rec* r) {
    TSpinLock_Enter(&lock);
    for (Cursor<Rec>* c = chain; c != nullptr; c = c->outer)
      if (c->next == r) c->next = r->Next;
    TSpinLock_Exit(&lock);
  }
};
constinit Cursors<TLibModule> module_walks{};
constinit Cursors<TModuleUnloadRec> unload_walks{};

// One enumeration of the module list: a callback may unload a module, the
// one it is told about (its record goes away with its image) or another.
struct ModuleWalk {
  Cursor<TLibModule> cursor;
  TEnumModuleFuncLW func;
  void* data;
  bool resource;  // EnumResourceModules: tell the resource module's handle
};

void walk_modules(void* arg) {
  auto* walk = static_cast<ModuleWalk*>(arg);
  while (TLibModule* m = module_walks.take(walk->cursor)) {
    uintptr_t h = walk->resource ? DelayLoadResourceModule(m) : m->Instance;
    if (!walk->func(h, walk->data)) return;
  }
}
// Also when the callback raises: no cursor outlives its frame.
void end_module_walk(void* arg) { module_walks.pop(static_cast<ModuleWalk*>(arg)->cursor); }

void enum_modules(TEnumModuleFuncLW func, void* data, bool resource) {
  if (func == nullptr) return;
  ModuleWalk walk{{}, func, data, resource};
  module_walks.push(walk.cursor, LibModuleList);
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
  if (linked) module_walks.unlinked(module);
}

void notify_for(void* arg) { NotifyModuleUnload(static_cast<TLibModule*>(arg)->Instance); }

struct UnloadWalk {
  Cursor<TModuleUnloadRec> cursor;
  uintptr_t instance;
};

void walk_unload_procs(void* arg) {
  auto* walk = static_cast<UnloadWalk*>(arg);
  while (TModuleUnloadRec* rec = unload_walks.take(walk->cursor))
    detail::call_unload_proc(rec->Proc, walk->instance);
}
// Also when a foreign exception leaves the walk.
void end_unload_walk(void* arg) { unload_walks.pop(static_cast<UnloadWalk*>(arg)->cursor); }

}  // namespace

void NotifyModuleUnload(uintptr_t HInstance) {
  if (ModuleUnloadList == nullptr) return;
  UnloadWalk walk{{}, HInstance};
  unload_walks.push(walk.cursor, ModuleUnloadList);
  detail::call_with_finally(walk_unload_procs, end_unload_walk, &walk);
}

// A nil record, callback or routine is no module and no request: the
// routines below do nothing with it (compiled code never passes one; a host
// that does would otherwise fault inside the run-time, or later, at the next
// unload, call address 0).

void ZULN_CALL RegisterModule(TLibModule* LibModule) {
  if (LibModule == nullptr) return;
  for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next)
    if (m == LibModule) return;
  LibModule->Next = LibModuleList;
  LibModuleList = LibModule;
}

void ZULN_CALL UnregisterModule(TLibModule* LibModule) {
  if (LibModule == nullptr) return;
  detail::call_with_finally(notify_for, unlink_module, LibModule);
}

void ZULN_CALL EnumModules(TEnumModuleFuncLW Func, void* Data) { enum_modules(Func, Data, false); }

void ZULN_CALL EnumModules(TEnumModuleFunc Func, void* Data) {
  EnumModules(reinterpret_cast<TEnumModuleFuncLW>(Func), Data);
}

void ZULN_CALL EnumResourceModules(TEnumModuleFuncLW Func, void* Data) {
  enum_modules(Func, Data, true);
}

void ZULN_CALL EnumResourceModules(TEnumModuleFunc Func, void* Data) {
  EnumResourceModules(reinterpret_cast<TEnumModuleFuncLW>(Func), Data);
}

void ZULN_CALL AddModuleUnloadProc(TModuleUnloadProcLW Proc) {
  if (Proc == nullptr) return;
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
      unload_walks.unlinked(rec);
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

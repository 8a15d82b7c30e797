// Interfaces of objects and the reference-counted classes.
//
// Glossary. "Reference": a pointer to a word holding a method table (the
// interface slot inside an object, for this object model). "Stub": an entry
// of such a table that subtracts the slot's IOffset from Self and continues
// in the object's method (interfaced.S). "Getter": an interface entry
// without a slot, whose ImplGetter names a field, a virtual method or a
// static method that supplies the reference.
//
// Records: the class records of TInterfacedObject, TAggregatedObject,
// TContainedObject and TClassHelperBase (22 header words, TContainedObject
// one virtual slot more), their interface tables of one IInterface entry and
// the stub tables; instance layouts in interfaces.h.
//
// Counting (TInterfacedObject):
//   1. NewInstance sets FRefCount to 1, so references taken and dropped by
//      the constructors cannot free the object; AfterConstruction takes
//      that 1 back (normally to 0) and never frees.
//   2. _AddRef is one locked increment; _Release one locked decrement and,
//      at 0, the destroying flag (bit 31) set by compare-and-exchange, then
//      Destroy through the class record.
//   3. The flag stays set: pairs of references taken while the destructor
//      runs bring the count back to 0x80000000, never to 0, so the object is
//      destroyed once; BeforeDestruction looks at bits 0..30 only.
//
// Invariant: FRefCount & 0x7FFFFFFF = the references alive (+1 while the
// constructors run). Reference variables are not locked; only the counts.

#include "internal.h"

#include <zuln/interfaces.h>

extern "C" {
void zuln_tinterfacedobject_qi();
void zuln_tinterfacedobject_addref();
void zuln_tinterfacedobject_release();
void zuln_tclasshelperbase_qi();
void zuln_tclasshelperbase_addref();
void zuln_tclasshelperbase_release();
void zuln_tcontainedobject_qi();
void zuln_tcontainedobject_addref();
void zuln_tcontainedobject_release();
}

namespace System {

constinit TSafeCallErrorProc SafeCallErrorProc = nullptr;

// TContainedObject declares one virtual method, in the slot right behind
// the class reference.
struct ContainedClassRecord {
  TObjectClassRecord header;
  int32_t(ZULN_STDCALL* QueryInterface)(void*, const TGUID*, void**);
};

namespace {

using StubTable = void (*const[3])();
constexpr StubTable interfaced_stubs = {zuln_tinterfacedobject_qi, zuln_tinterfacedobject_addref,
                                        zuln_tinterfacedobject_release};
constexpr StubTable helper_stubs = {zuln_tclasshelperbase_qi, zuln_tclasshelperbase_addref,
                                    zuln_tclasshelperbase_release};
constexpr StubTable contained_stubs = {zuln_tcontainedobject_qi, zuln_tcontainedobject_addref,
                                       zuln_tcontainedobject_release};

// An interface table of one entry, and the type reference that follows it.
struct OneEntryTable {
  TInterfaceTable Table;
  const void* TypeRef;
};

constexpr OneEntryTable iinterface_at(const StubTable& stubs, int32_t offset) {
  return {{1, {{IInterfaceGUID, const_cast<void (**)()>(&stubs[0]), offset, 0}}}, nullptr};
}
constinit const OneEntryTable interfaced_table = iinterface_at(interfaced_stubs, 8);
constinit const OneEntryTable contained_table = iinterface_at(contained_stubs, 8);
constinit const OneEntryTable helper_table = iinterface_at(helper_stubs, 16);

constexpr uint8_t interfaced_name[] = {17,  'T', 'I', 'n', 't', 'e', 'r', 'f', 'a',
                                       'c', 'e', 'd', 'O', 'b', 'j', 'e', 'c', 't'};
constexpr uint8_t aggregated_name[] = {17,  'T', 'A', 'g', 'g', 'r', 'e', 'g', 'a',
                                       't', 'e', 'd', 'O', 'b', 'j', 'e', 'c', 't'};
constexpr uint8_t contained_name[] = {16,  'T', 'C', 'o', 'n', 't', 'a', 'i', 'n',
                                      'e', 'd', 'O', 'b', 'j', 'e', 'c', 't'};
constexpr uint8_t helper_name[] = {16,  'T', 'C', 'l', 'a', 's', 's', 'H', 'e',
                                   'l', 'p', 'e', 'r', 'B', 'a', 's', 'e'};

int32_t* ref_count(void* obj) { return &static_cast<TInterfacedObjectFields*>(obj)->FRefCount; }
using CountMethod = int32_t(ZULN_STDCALL*)(void*);
using QueryMethod = int32_t(ZULN_STDCALL*)(void*, const TGUID*, void**);
const IInterfaceVTable* vtable_of(void* intf) {
  return *static_cast<IInterfaceVTable* const*>(intf);
}

}  // namespace

extern const TObjectClassRecord interfaced_record __asm__("_zuln_tinterfacedobject_record");
extern const TObjectClassRecord aggregated_record __asm__("_zuln_taggregatedobject_record");
extern const ContainedClassRecord contained_record __asm__("_zuln_tcontainedobject_record");
extern const TObjectClassRecord helper_record __asm__("_zuln_tclasshelperbase_record");

namespace {
constinit const void* const interfaced_cell = &interfaced_record + 1;
constinit const void* const aggregated_cell = &aggregated_record + 1;

// The header of a class derived from TObject; slots not named are TObject's.
constexpr TObjectClassRecord derived(const void* self, const OneEntryTable* intf,
                                     const uint8_t* name, int32_t size,
                                     const void* const* parent_cell, bool counted) {
  TObjectClassRecord r = detail::tobject_slots(self, name, size, parent_cell);
  r.IntfTable = intf ? &intf->Table : nullptr;
  if (counted) {
    r.AfterConstruction = TInterfacedObject_AfterConstruction;
    r.BeforeDestruction = TInterfacedObject_BeforeDestruction;
    r.NewInstance = TInterfacedObject_NewInstance;
  }
  return r;
}
}  // namespace

constinit const TObjectClassRecord interfaced_record __asm__("_zuln_tinterfacedobject_record") =
    detail::with_field_table(derived(&interfaced_record + 1, &interfaced_table, interfaced_name, 16,
                                     &detail::tobject_parent_cell, true),
                             &detail::tinterfacedobject_field_table);
constinit const TObjectClassRecord aggregated_record __asm__("_zuln_taggregatedobject_record") =
    derived(&aggregated_record + 1, nullptr, aggregated_name, 12, &detail::tobject_parent_cell,
            false);
constinit const ContainedClassRecord contained_record __asm__("_zuln_tcontainedobject_record") = {
    derived(&contained_record.QueryInterface, &contained_table, contained_name, 16,
            &aggregated_cell, false),
    TContainedObject_QueryInterface};
constinit const TObjectClassRecord helper_record __asm__("_zuln_tclasshelperbase_record") =
    derived(&helper_record + 1, &helper_table, helper_name, 24, &interfaced_cell, true);

// ---- Object side ----

bool ZULN_CALL TObject_GetInterface(void* Self, const TGUID& IID, void*& Obj) {
  Obj = nullptr;
  const TInterfaceEntry* entry = TObject_GetInterfaceEntry(class_of(Self), IID);
  if (entry != nullptr) {
    if (entry->IOffset != 0) {
      void* intf = static_cast<char*>(Self) + entry->IOffset;
      Obj = intf;
      vtable_of(intf)->_AddRef(intf);
    } else {
      InvokeImplGetter(Self, entry->ImplGetter, Obj);
    }
  } else if (detail::same_guid(IID, ObjCastGUID)) {
    Obj = Self;  // the object itself, not counted
  }
  return Obj != nullptr;
}

void ZULN_CALL InvokeImplGetter(void* Self, uint32_t ImplGetter, void*& Result) {
  using Getter = void(ZULN_CALL*)(void* Self, void*& Result);
  if ((ImplGetter & PROPSLOT_MASK) == PROPSLOT_FIELD) {
    _IntfCopy(Result,
              *reinterpret_cast<void**>(static_cast<char*>(Self) + (ImplGetter & 0x00FFFFFF)));
  } else if ((ImplGetter & PROPSLOT_MASK) == PROPSLOT_VIRTUAL) {
    auto slot = static_cast<int16_t>(ImplGetter & 0xFFFF);  // signed: header slots are negative
    reinterpret_cast<Getter>(class_slot(class_of(Self), slot))(Self, Result);
  } else {
    reinterpret_cast<Getter>(static_cast<uintptr_t>(ImplGetter))(Self, Result);
  }
}

// ---- Compiler support ----

void ZULN_CALL _IntfCast(void*& Dest, void* Source, const TGUID& IID) {
  void* caller = __builtin_return_address(0);
  if (Source == nullptr) {
    _IntfClear(Dest);
    return;
  }
  void* temp = nullptr;
  int32_t answer = vtable_of(Source)->QueryInterface(Source, &IID, &temp);
  if (answer != S_OK) {
    // A refusal that still handed out a reference gives it back, so the
    // counts are as before the cast.
    if (temp != nullptr) vtable_of(temp)->_Release(temp);
    ErrorAt(reIntfCastError, caller);
  }
  void* old = Dest;
  Dest = temp;  // stored before the old one is released
  if (old != nullptr) vtable_of(old)->_Release(old);
}

void ZULN_CALL _IntfOfsCast(void*& Dest, void* Source, int32_t Offset) {
  if (Source == nullptr)
    _IntfClear(Dest);
  else
    _IntfCopy(Dest, static_cast<char*>(Source) + Offset);
}

int32_t ZULN_CALL _CheckAutoResult(int32_t ResultCode) {
  if (ResultCode < 0) [[unlikely]] {
    void* caller = __builtin_return_address(0);
    if (SafeCallErrorProc != nullptr) SafeCallErrorProc(ResultCode, caller);
    ErrorAt(reSafeCallError, caller);
  }
  return ResultCode;
}

void* ZULN_CALL _GetHelperDelegate(void* Instance, TClass HelperClass) {
  return TClassHelperBase_Create(const_cast<void*>(HelperClass), 1, Instance);
}

void ZULN_CALL _GetHelperIntf(void* Instance, TClass HelperClass, void*& Result) {
  const TInterfaceTable* table = TObject_GetInterfaceTable(HelperClass);
  if (table != nullptr && table->EntryCount > 0 &&
      TObject_GetInterfaceEntry(class_of(Instance), table->Entries[0].IID) != nullptr) {
    // The instance implements the helper's interface itself: ask it, so the
    // reference comes from its own table whatever its class's layout.
    void* own = nullptr;
    TObject_GetInterface(Instance, table->Entries[0].IID, own);
    void* old = Result;
    Result = own;
    if (old != nullptr) vtable_of(old)->_Release(old);
    return;
  }
  void* helper = _GetHelperDelegate(Instance, HelperClass);
  _IntfCopy(Result, &static_cast<TClassHelperBaseFields*>(helper)->HelperIInterfaceSlot);
}

// ---- TInterfacedObject ----

void* ZULN_CALL TInterfacedObject_NewInstance(TClass Self) {
  void* obj = TObject_NewInstance(Self);
  *ref_count(obj) = 1;
  return obj;
}

void ZULN_CALL TInterfacedObject_AfterConstruction(void* Self) {
  __atomic_sub_fetch(ref_count(Self), 1, __ATOMIC_SEQ_CST);
}

void ZULN_CALL TInterfacedObject_BeforeDestruction(void* Self) {
  if ((*ref_count(Self) & ~DestroyingFlag) != 0) ErrorAt(reInvalidPtr, __builtin_return_address(0));
}

int32_t ZULN_STDCALL TInterfacedObject_QueryInterface(void* Self, const TGUID* IID, void** Obj) {
  return TObject_GetInterface(Self, *IID, *Obj) ? S_OK : E_NOINTERFACE;
}

int32_t ZULN_STDCALL TInterfacedObject__AddRef(void* Self) {
  return __atomic_add_fetch(ref_count(Self), 1, __ATOMIC_SEQ_CST);
}

namespace {
[[gnu::noinline]] void destroy_released(void* Self) {
  TInterfacedObject___MarkDestroying(&TInterfacedObject, Self);
  reinterpret_cast<TDestructor>(class_slot(class_of(Self), vmtDestroy))(Self, 1);
}
}  // namespace

// One locked decrement; the destruction is out of line so the common path
// saves no registers.
int32_t ZULN_STDCALL TInterfacedObject__Release(void* Self) {
  int32_t count = __atomic_sub_fetch(ref_count(Self), 1, __ATOMIC_SEQ_CST);
  if (count == 0) [[unlikely]]
    destroy_released(Self);
  return count;
}

int32_t ZULN_CALL TInterfacedObject_GetRefCount(void* Self) {
  return *ref_count(Self) & ~DestroyingFlag;
}

void ZULN_CALL TInterfacedObject___MarkDestroying(TClass, void* const& Obj) {
  int32_t* count = ref_count(Obj);
  int32_t v = __atomic_load_n(count, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(count, &v, v | DestroyingFlag, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED)) {}
}

// ---- TAggregatedObject and TContainedObject: counting goes to the controller ----

int32_t ZULN_STDCALL TAggregatedObject_QueryInterface(void* Self, const TGUID* IID, void** Obj) {
  void* c = static_cast<TAggregatedObjectFields*>(Self)->FController;
  return vtable_of(c)->QueryInterface(c, IID, Obj);
}
int32_t ZULN_STDCALL TAggregatedObject__AddRef(void* Self) {
  void* c = static_cast<TAggregatedObjectFields*>(Self)->FController;
  return vtable_of(c)->_AddRef(c);
}
int32_t ZULN_STDCALL TAggregatedObject__Release(void* Self) {
  void* c = static_cast<TAggregatedObjectFields*>(Self)->FController;
  return vtable_of(c)->_Release(c);
}

int32_t ZULN_STDCALL TContainedObject_QueryInterface(void* Self, const TGUID* IID, void** Obj) {
  return TObject_GetInterface(Self, *IID, *Obj) ? S_OK : E_NOINTERFACE;
}

}  // namespace System

// The exported class references, right behind each record's header.
__asm__(
    ".globl _System$TInterfacedObject\n\t.set _System$TInterfacedObject, "
    "_zuln_tinterfacedobject_record + 88");
__asm__(
    ".globl _System$TAggregatedObject\n\t.set _System$TAggregatedObject, "
    "_zuln_taggregatedobject_record + 88");
__asm__(
    ".globl _System$TContainedObject\n\t.set _System$TContainedObject, "
    "_zuln_tcontainedobject_record + 88");
__asm__(
    ".globl _System$TClassHelperBase\n\t.set _System$TClassHelperBase, "
    "_zuln_tclasshelperbase_record + 88");

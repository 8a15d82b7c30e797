// What the object files share with the rest of the System unit.
#pragma once

#include <zuln/dispatch.h>
#include <zuln/interfaces.h>
#include <zuln/lifecycle.h>
#include <zuln/managed.h>
#include <zuln/memory.h>
#include <zuln/monitors.h>
#include <zuln/objects.h>
#include <zuln/primitives.h>
#include <zuln/strings.h>
#include <zuln/weakrefs.h>

namespace System {

// The class record of TObject: the header slots in their order, then
// nothing (TObject declares no virtual methods beyond the eleven).
struct TObjectClassRecord {
  const void* SelfPtr;
  const TInterfaceTable* IntfTable;
  const void* AutoTable;
  const void* InitTable;
  const void* TypeInfo;
  const void* FieldTable;
  const void* MethodTable;
  const void* DynamicTable;
  const uint8_t* ClassName;
  int32_t InstanceSize;
  const TClass* Parent;
  bool(ZULN_CALL* Equals)(void*, void*);
  int32_t(ZULN_CALL* GetHashCode)(void*);
  void(ZULN_CALL* ToString)(void*, char16_t*&);
  int32_t(ZULN_CALL* SafeCallException)(void*, void*, void*);
  void(ZULN_CALL* AfterConstruction)(void*);
  void(ZULN_CALL* BeforeDestruction)(void*);
  void(ZULN_CALL* Dispatch)(void*, void*);
  void(ZULN_CALL* DefaultHandler)(void*, void*);
  void*(ZULN_CALL* NewInstance)(TClass);
  void(ZULN_CALL* FreeInstance)(void*);
  void(ZULN_CALL* Destroy)(void*, int8_t);
};
static_assert(sizeof(TObjectClassRecord) == 88);
static_assert(offsetof(TObjectClassRecord, ClassName) == 88 + vmtClassName);
static_assert(offsetof(TObjectClassRecord, Parent) == 88 + vmtParent);
static_assert(offsetof(TObjectClassRecord, Equals) == 88 + vmtEquals);
static_assert(offsetof(TObjectClassRecord, NewInstance) == 88 + vmtNewInstance);
static_assert(offsetof(TObjectClassRecord, Destroy) == 88 + vmtDestroy);

// object.cpp: TObject's own class record.
extern const TObjectClassRecord tobject_record __asm__("_zuln_tobject_record");

namespace detail {
// Identifiers compared as four 32-bit words.
inline bool same_guid(const TGUID& a, const TGUID& b) {
  auto* x = reinterpret_cast<const uint32_t*>(&a);
  auto* y = reinterpret_cast<const uint32_t*>(&b);
  return x[0] == y[0] && x[1] == y[1] && x[2] == y[2] && x[3] == y[3];
}

// weakref.cpp: the last step of System's finalisation, after the memory
// manager's: the record's own arrays were freed and set to nil by
// TInstHashMap.Finalize; whatever is still set is dropped, never freed.
void release_registry_record(TInstHashMap* map);

// fields.cpp: the custom record initialisers of an instance's fields (root
// class first), and the finalisation of all its managed fields (most
// derived class first).
void run_record_initializers(TClass cls, void* instance);
void finalize_fields(void* instance);
// Whether the class or an ancestor has an init table (managed fields), and
// one whose custom record initialisers run at creation.
bool has_init_tables(TClass cls);
bool has_record_initializers(TClass cls);
}  // namespace detail

// attributes.cpp: TInterfacedObject's field table, whose extended part
// marks FRefCount with VolatileAttribute.
namespace detail {
struct InterfacedFieldTable;
extern const InterfacedFieldTable tinterfacedobject_field_table __asm__(
    "_zuln_tinterfacedobject_field_table");
// A class record with its field table set (the records are built by
// constant functions).
// object.cpp: the cell holding TObject's class reference, which its direct
// descendants' vmtParent slots point to.
extern const void* const tobject_parent_cell;

// The header of a class whose virtual slots are all TObject's: every table
// nil, Self, name, instance size and parent cell as given. Callers set what
// their class has or overrides on the copy.
constexpr TObjectClassRecord tobject_slots(const void* self, const uint8_t* name, int32_t size,
                                           const void* const* parent_cell) {
  return {self,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          name,
          size,
          reinterpret_cast<const TClass*>(parent_cell),
          TObject_Equals,
          TObject_GetHashCode,
          TObject_ToString,
          TObject_SafeCallException,
          TObject_AfterConstruction,
          TObject_BeforeDestruction,
          TObject_Dispatch,
          TObject_DefaultHandler,
          TObject_NewInstance,
          TObject_FreeInstance,
          TObject_Destroy};
}

constexpr TObjectClassRecord with_field_table(TObjectClassRecord r, const void* table) {
  r.FieldTable = table;
  return r;
}
}  // namespace detail

// methodtable.cpp: TObject's published method table (an empty first part,
// the extended part listing its public methods).
struct TObjectMethodTable;
extern const TObjectMethodTable tobject_method_table __asm__("_zuln_tobject_method_table");

}  // namespace System

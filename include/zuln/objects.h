// Class records and instances: the routines of TObject, the interface
// tables and the casts (the record's slot positions are in classrec.h).
#pragma once

#include "abi.h"
#include "classrec.h"

namespace System {

// ---- Interface tables (the part instance initialisation reads) ----
struct TGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
};
struct TInterfaceEntry {
  TGUID IID;
  void* VTable;
  int32_t IOffset;
  uint32_t ImplGetter;
};
struct TInterfaceTable {
  int32_t EntryCount;
  TInterfaceEntry Entries[1];
};
static_assert(sizeof(TGUID) == 16 && sizeof(TInterfaceEntry) == 28);
static_assert(offsetof(TInterfaceEntry, IOffset) == 20 && offsetof(TInterfaceTable, Entries) == 4);

// Old-style object descriptors: the two words in front of the descriptor.
constexpr int32_t ovtInstanceSize = -8;
constexpr int32_t ovtVmtPtrOffs = -4;

using TDestructor = void(ZULN_CALL*)(void* Self, int8_t OuterMost);
using TSafeCallException = int32_t(ZULN_CALL*)(void* Self, void* ExceptObject, void* ExceptAddr);

// ---- TObject ----
// The root class: System::TObject is its class reference (the address right
// behind the record's header), so &System::TObject is the TClass.
struct TObjectClass;
extern const TObjectClass TObject ZULN_LINK(System, TObject);

// Methods of TObject, exported as System::TObject::<name>. Constructors and
// destructors take the outer-most flag; class methods take the class.
void* ZULN_CALL TObject_Create(void* Self, int8_t Alloc) ZULN_LINK(System, TObject$Create);
void ZULN_CALL TObject_Destroy(void* Self, int8_t OuterMost) ZULN_LINK(System, TObject$Destroy);
void ZULN_CALL TObject_Free(void* Self) ZULN_LINK(System, TObject$Free);
void ZULN_CALL TObject_DisposeOf(void* Self) ZULN_LINK(System, TObject$DisposeOf);
bool ZULN_CALL TObject_GetDisposed(void* Self) ZULN_LINK(System, TObject$GetDisposed);
void ZULN_CALL TObject_CheckDisposed(void* Self) ZULN_LINK(System, TObject$CheckDisposed);
TClass ZULN_CALL TObject_ClassType(void* Self) ZULN_LINK(System, TObject$ClassType);
TClass ZULN_CALL TObject_ClassParent(TClass Self) ZULN_LINK(System, TObject$ClassParent);
void* ZULN_CALL TObject_ClassInfo(TClass Self) ZULN_LINK(System, TObject$ClassInfo);
int32_t ZULN_CALL TObject_InstanceSize(TClass Self) ZULN_LINK(System, TObject$InstanceSize);
bool ZULN_CALL TObject_InheritsFrom(TClass Self, TClass AClass)
    ZULN_LINK(System, TObject$InheritsFrom);
void* ZULN_CALL TObject_NewInstance(TClass Self) ZULN_LINK(System, TObject$NewInstance);
void ZULN_CALL TObject_FreeInstance(void* Self) ZULN_LINK(System, TObject$FreeInstance);
void* ZULN_CALL TObject_InitInstance(TClass Self, void* Instance)
    ZULN_LINK(System, TObject$InitInstance);
void ZULN_CALL TObject_CleanupInstance(void* Self) ZULN_LINK(System, TObject$CleanupInstance);
bool ZULN_CALL TObject_Equals(void* Self, void* Obj) ZULN_LINK(System, TObject$Equals);
int32_t ZULN_CALL TObject_GetHashCode(void* Self) ZULN_LINK(System, TObject$GetHashCode);
int32_t ZULN_CALL TObject_SafeCallException(void* Self, void* ExceptObject, void* ExceptAddr)
    ZULN_LINK(System, TObject$SafeCallException);
void ZULN_CALL TObject_AfterConstruction(void* Self) ZULN_LINK(System, TObject$AfterConstruction);
void ZULN_CALL TObject_BeforeDestruction(void* Self) ZULN_LINK(System, TObject$BeforeDestruction);
// The interface tables of a class: its own, and the entry for IID found
// from the class up through its ancestors (the first match wins).
const TInterfaceTable* ZULN_CALL TObject_GetInterfaceTable(TClass Self)
    ZULN_LINK(System, TObject$GetInterfaceTable);
const TInterfaceEntry* ZULN_CALL TObject_GetInterfaceEntry(TClass Self, const TGUID& IID)
    ZULN_LINK(System, TObject$GetInterfaceEntry);

// Class names and units as UnicodeString results (the result variable last).
void ZULN_CALL TObject_ClassName(TClass Self, char16_t*& Result)
    ZULN_LINK(System, TObject$ClassName);
bool ZULN_CALL TObject_ClassNameIs(TClass Self, const char16_t* Name)
    ZULN_LINK(System, TObject$ClassNameIs);
void ZULN_CALL TObject_ToString(void* Self, char16_t*& Result) ZULN_LINK(System, TObject$ToString);
void ZULN_CALL TObject_UnitName(TClass Self, char16_t*& Result) ZULN_LINK(System, TObject$UnitName);
void ZULN_CALL TObject_UnitScope(TClass Self, char16_t*& Result)
    ZULN_LINK(System, TObject$UnitScope);
void ZULN_CALL TObject_QualifiedClassName(TClass Self, char16_t*& Result)
    ZULN_LINK(System, TObject$QualifiedClassName);
void ZULN_CALL TObject_Dispatch(void* Self, void* Message) ZULN_LINK(System, TObject$Dispatch);
void ZULN_CALL TObject_DefaultHandler(void* Self, void* Message)
    ZULN_LINK(System, TObject$DefaultHandler);

// ---- Compiler support ----
// The register-level ones (docs/abi.md): _ClassCreate expects the caller to
// have reserved the four-word constructor frame right above its return
// address and keeps EDX and ECX; _BeforeDestruction keeps EDX.
void* ZULN_CALL _ClassCreate(void* InstanceOrVMT, int8_t Alloc) ZULN_LINK(System, _ClassCreate);
void* ZULN_CALL _AfterConstruction(void* Instance) ZULN_LINK(System, _AfterConstruction);
void* ZULN_CALL _BeforeDestruction(void* Instance, int8_t OuterMost)
    ZULN_LINK(System, _BeforeDestruction);
void ZULN_CALL _ClassDestroy(void* Instance) ZULN_LINK(System, _ClassDestroy);
bool ZULN_CALL _IsClass(void* Child, TClass Parent) ZULN_LINK(System, _IsClass);
void* ZULN_CALL _AsClass(void* Child, TClass Parent) ZULN_LINK(System, _AsClass);
// Interface to object: through QueryInterface for ObjCastGUID, which an
// object of this object model answers with itself (no counting).
void* ZULN_CALL _IntfAsClass(void* Intf, TClass Parent) ZULN_LINK(System, _IntfAsClass);
void* ZULN_CALL _SafeIntfAsClass(void* Intf, TClass Parent) ZULN_LINK(System, _SafeIntfAsClass);
bool ZULN_CALL _IntfIsClass(void* Intf, TClass Parent) ZULN_LINK(System, _IntfIsClass);
// Interface references (compiler support): _IntfClear sets Dest to nil
// before releasing the old reference and returns &Dest; _IntfCopy counts
// Source before it releases Dest's old value, so self-assignment is safe.
void* ZULN_CALL _IntfClear(void*& Dest) ZULN_LINK(System, _IntfClear);
void ZULN_CALL _IntfCopy(void*& Dest, void* Source) ZULN_LINK(System, _IntfCopy);
void ZULN_CALL _IntfAddRef(void* Dest) ZULN_LINK(System, _IntfAddRef);
constexpr TGUID ObjCastGUID = {
    0xCEDF24DE, 0x80A4, 0x447D, {0x8C, 0x75, 0xEB, 0x87, 0x1D, 0xC1, 0x21, 0xFD}};
// The first method of every interface (the OS component model's shape).
using TQueryInterface = int32_t(__attribute__((stdcall)) *)(void* Self, const TGUID* IID,
                                                            void** Obj);

// Returns the instance in EAX and the allocation flag in EDX.
uint64_t ZULN_CALL _ObjSetup(void* Self, void* Descriptor) ZULN_LINK(System, _ObjSetup);
void ZULN_CALL _ObjCopy(void* Dest, void* Source, int32_t VmtPtrOffs) ZULN_LINK(System, _ObjCopy);
void* ZULN_CALL _Fail(void* Self, int32_t AllocFlag) ZULN_LINK(System, _Fail);

}  // namespace System

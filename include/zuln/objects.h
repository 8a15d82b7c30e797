// Class records and instances: the slot positions that compiled code and
// the run-time read.
#pragma once

#include "abi.h"

namespace System {

// Header slots, in bytes relative to the class reference (one word each).
constexpr int32_t vmtSelfPtr = -88;
constexpr int32_t vmtIntfTable = -84;
constexpr int32_t vmtAutoTable = -80;
constexpr int32_t vmtInitTable = -76;
constexpr int32_t vmtTypeInfo = -72;
constexpr int32_t vmtFieldTable = -68;
constexpr int32_t vmtMethodTable = -64;
constexpr int32_t vmtDynamicTable = -60;
constexpr int32_t vmtClassName = -56;
constexpr int32_t vmtInstanceSize = -52;
constexpr int32_t vmtParent = -48;
// TObject's eleven virtual methods.
constexpr int32_t vmtEquals = -44;
constexpr int32_t vmtGetHashCode = -40;
constexpr int32_t vmtToString = -36;
constexpr int32_t vmtSafeCallException = -32;
constexpr int32_t vmtAfterConstruction = -28;
constexpr int32_t vmtBeforeDestruction = -24;
constexpr int32_t vmtDispatch = -20;
constexpr int32_t vmtDefaultHandler = -16;
constexpr int32_t vmtNewInstance = -12;
constexpr int32_t vmtFreeInstance = -8;
constexpr int32_t vmtDestroy = -4;

// The hidden monitor field ends every instance.
constexpr int32_t hfFieldSize = 4;
constexpr int32_t hfMonitorOffset = 0;
constexpr uintptr_t monWeakReferencedFlag = 1;
constexpr uintptr_t monFlagsMask = 1;
constexpr uintptr_t monMonitorMask = 0xFFFFFFFE;

// A class reference points just behind the header: slot s is the word at
// (char*)cls + s.
using TClass = const void*;

inline uintptr_t class_slot(TClass cls, int32_t slot) {
  return *reinterpret_cast<const uintptr_t*>(static_cast<const char*>(cls) + slot);
}
inline TClass class_of(const void* instance) { return *static_cast<TClass const*>(instance); }
inline TClass class_parent(TClass cls) {
  auto cell = reinterpret_cast<TClass const*>(class_slot(cls, vmtParent));
  return cell != nullptr ? *cell : nullptr;
}
inline int32_t class_instance_size(TClass cls) {
  return static_cast<int32_t>(class_slot(cls, vmtInstanceSize));
}
inline const uint8_t* class_name(TClass cls) {
  return reinterpret_cast<const uint8_t*>(class_slot(cls, vmtClassName));
}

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
void ZULN_CALL TObject_ClassName(TClass Self, char16_t*& Result) ZULN_LINK(System, TObject$ClassName);
bool ZULN_CALL TObject_ClassNameIs(TClass Self, const char16_t* Name)
    ZULN_LINK(System, TObject$ClassNameIs);
void ZULN_CALL TObject_ToString(void* Self, char16_t*& Result) ZULN_LINK(System, TObject$ToString);
void ZULN_CALL TObject_UnitName(TClass Self, char16_t*& Result) ZULN_LINK(System, TObject$UnitName);
void ZULN_CALL TObject_UnitScope(TClass Self, char16_t*& Result) ZULN_LINK(System, TObject$UnitScope);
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
constexpr TGUID ObjCastGUID = {0xCEDF24DE, 0x80A4, 0x447D, {0x8C, 0x75, 0xEB, 0x87, 0x1D, 0xC1, 0x21, 0xFD}};
// The first method of every interface (the OS component model's shape).
using TQueryInterface = int32_t(__attribute__((stdcall))*)(void* Self, const TGUID* IID, void** Obj);

// Returns the instance in EAX and the allocation flag in EDX.
uint64_t ZULN_CALL _ObjSetup(void* Self, void* Descriptor) ZULN_LINK(System, _ObjSetup);
void ZULN_CALL _ObjCopy(void* Dest, void* Source, int32_t VmtPtrOffs) ZULN_LINK(System, _ObjCopy);
void* ZULN_CALL _Fail(void* Self, int32_t AllocFlag) ZULN_LINK(System, _Fail);

}  // namespace System

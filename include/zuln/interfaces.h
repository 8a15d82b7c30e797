// Interfaces and reference-counted objects: asking an object for an
// interface, casting and assigning interface references, the counted base
// class TInterfacedObject and its companions, class-helper delegates and the
// result check after safecall methods.
//
// IInterface's three methods (QueryInterface, _AddRef, _Release) are
// stdcall, binary-compatible with the OS component model: the reference (or,
// behind an adjustment stub, the object) on the stack, callee pops. Every
// other routine here uses the register convention.
#pragma once

#include "objects.h"

namespace System {

// The OS headers define these three as macros of the same values; a caller
// that includes those first gets theirs.
#ifndef S_OK
constexpr int32_t S_OK = 0;
#endif
#ifndef E_NOINTERFACE
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002);
#endif
#ifndef E_UNEXPECTED
constexpr int32_t E_UNEXPECTED = static_cast<int32_t>(0x8000FFFF);
#endif

// ImplGetter encodings of an interface entry without IOffset.
constexpr uint32_t PROPSLOT_MASK = 0xFF000000;
constexpr uint32_t PROPSLOT_FIELD = 0xFF000000;
constexpr uint32_t PROPSLOT_VIRTUAL = 0xFE000000;

constexpr TGUID IInterfaceGUID = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The three methods at the start of every interface's method table.
struct IInterfaceVTable {
  int32_t(ZULN_STDCALL* QueryInterface)(void* Self, const TGUID* IID, void** Obj);
  int32_t(ZULN_STDCALL* _AddRef)(void* Self);
  int32_t(ZULN_STDCALL* _Release)(void* Self);
};

using TSafeCallErrorProc = void(ZULN_CALL*)(int32_t ErrorCode, void* ErrorAddr);
extern TSafeCallErrorProc SafeCallErrorProc ZULN_LINK(System, SafeCallErrorProc);

// ---- Object side ----
// Obj := a counted reference to the interface IID of Self, or nil.
bool ZULN_CALL TObject_GetInterface(void* Self, const TGUID& IID, void*& Obj)
    ZULN_LINK(System, TObject$GetInterface);
void ZULN_CALL InvokeImplGetter(void* Self, uint32_t ImplGetter, void*& Result)
    ZULN_LINK(System, InvokeImplGetter);

// ---- Compiler support ----
// Dest := Source as IID; a failure ends with reIntfCastError, Dest unchanged.
void ZULN_CALL _IntfCast(void*& Dest, void* Source, const TGUID& IID) ZULN_LINK(System, _IntfCast);
// Dest := the interface slot at Source + Offset (nil for a nil Source).
void ZULN_CALL _IntfOfsCast(void*& Dest, void* Source, int32_t Offset)
    ZULN_LINK(System, _IntfOfsCast);
// Negative codes: SafeCallErrorProc, then reSafeCallError at the caller.
int32_t ZULN_CALL _CheckAutoResult(int32_t ResultCode) ZULN_LINK(System, _CheckAutoResult);
void* ZULN_CALL _GetHelperDelegate(void* Instance, TClass HelperClass)
    ZULN_LINK(System, _GetHelperDelegate);
void ZULN_CALL _GetHelperIntf(void* Instance, TClass HelperClass, void*& Result)
    ZULN_LINK(System, _GetHelperIntf);

// ---- The classes: System::<Class> is the class reference ----
struct TInterfacedObjectFields {  // the instance, for callers that read it
  TClass ClassType;
  int32_t FRefCount;  // bits 0..30 the count; bit 31 destroying
  void* IInterfaceSlot;
  void* Monitor;
};
static_assert(sizeof(TInterfacedObjectFields) == 16 &&
              offsetof(TInterfacedObjectFields, IInterfaceSlot) == 8);
constexpr int32_t DestroyingFlag = static_cast<int32_t>(0x80000000);

struct TAggregatedObjectFields {
  TClass ClassType;
  void* FController;  // not counted
  void* Monitor;
};
struct TContainedObjectFields {
  TClass ClassType;
  void* FController;
  void* IInterfaceSlot;
  void* Monitor;
};
struct TClassHelperBaseFields {
  TClass ClassType;
  int32_t FRefCount;
  void* IInterfaceSlot;  // inherited
  void* FInstance;
  void* HelperIInterfaceSlot;  // re-declared IInterface
  void* Monitor;
};
static_assert(sizeof(TAggregatedObjectFields) == 12 && sizeof(TContainedObjectFields) == 16);
static_assert(sizeof(TClassHelperBaseFields) == 24 &&
              offsetof(TClassHelperBaseFields, HelperIInterfaceSlot) == 16);

struct TInterfacedClass;
extern const TInterfacedClass TInterfacedObject ZULN_LINK(System, TInterfacedObject);
extern const TInterfacedClass TAggregatedObject ZULN_LINK(System, TAggregatedObject);
extern const TInterfacedClass TContainedObject ZULN_LINK(System, TContainedObject);
extern const TInterfacedClass TClassHelperBase ZULN_LINK(System, TClassHelperBase);
using TClassHelperBaseClass = TClass;

void* ZULN_CALL TInterfacedObject_NewInstance(TClass Self)
    ZULN_LINK(System, TInterfacedObject$NewInstance);
void ZULN_CALL TInterfacedObject_AfterConstruction(void* Self)
    ZULN_LINK(System, TInterfacedObject$AfterConstruction);
void ZULN_CALL TInterfacedObject_BeforeDestruction(void* Self)
    ZULN_LINK(System, TInterfacedObject$BeforeDestruction);
int32_t ZULN_STDCALL TInterfacedObject_QueryInterface(void* Self, const TGUID* IID, void** Obj)
    ZULN_LINK(System, TInterfacedObject$QueryInterface);
int32_t ZULN_STDCALL TInterfacedObject__AddRef(void* Self)
    ZULN_LINK(System, TInterfacedObject$_AddRef);
int32_t ZULN_STDCALL TInterfacedObject__Release(void* Self)
    ZULN_LINK(System, TInterfacedObject$_Release);
int32_t ZULN_CALL TInterfacedObject_GetRefCount(void* Self)
    ZULN_LINK(System, TInterfacedObject$GetRefCount);
// Obj is the variable that holds the object (an untyped const, by address).
void ZULN_CALL TInterfacedObject___MarkDestroying(TClass Self, void* const& Obj)
    ZULN_LINK(System, TInterfacedObject$__MarkDestroying);

// Constructors: (class or instance, outer-most flag, argument).
void* ZULN_CALL TAggregatedObject_Create(void* Self, int8_t Alloc, void* Controller)
    ZULN_LINK(System, TAggregatedObject$Create);
int32_t ZULN_STDCALL TAggregatedObject_QueryInterface(void* Self, const TGUID* IID, void** Obj)
    ZULN_LINK(System, TAggregatedObject$QueryInterface);
int32_t ZULN_STDCALL TAggregatedObject__AddRef(void* Self)
    ZULN_LINK(System, TAggregatedObject$_AddRef);
int32_t ZULN_STDCALL TAggregatedObject__Release(void* Self)
    ZULN_LINK(System, TAggregatedObject$_Release);
// The first virtual method of TContainedObject (class-record slot 0).
int32_t ZULN_STDCALL TContainedObject_QueryInterface(void* Self, const TGUID* IID, void** Obj)
    ZULN_LINK(System, TContainedObject$QueryInterface);
void* ZULN_CALL TClassHelperBase_Create(void* Self, int8_t Alloc, void* Instance)
    ZULN_LINK(System, TClassHelperBase$Create);

}  // namespace System

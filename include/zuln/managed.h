// Managed data: type information as compiled code emits it, the generic
// routines that initialise, finalise, count, copy and move managed values
// by walking it, variants through their hooks, and dynamic arrays.
#pragma once

#include "abi.h"

namespace System {

// ---- Type information -------------------------------------------------------

enum TTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure,
  tkMRecord
};
static_assert(sizeof(TTypeKind) == 1 && tkMRecord == 22);
constexpr TTypeKind tkAnsiChar = tkChar;
constexpr TTypeKind tkWideChar = tkWChar;
constexpr TTypeKind tkShortString = tkString;
constexpr TTypeKind tkAnsiString = tkLString;
constexpr TTypeKind tkWideString = tkWString;
constexpr TTypeKind tkUnicodeString = tkUString;

// Kind, then the name as a short string (length byte, UTF-8 bytes), then
// the kind's type data right behind the name's last byte.
struct TTypeInfo {
  TTypeKind Kind;
  uint8_t Name[1];  // Name[0] bytes follow
};
using PTypeInfo = const TTypeInfo*;
// A type reference: the cell that holds the other type's TTypeInfo pointer.
using PPTypeInfo = const PTypeInfo*;

// The type data of ti (the byte behind its name).
inline const uint8_t* type_data(PTypeInfo ti) { return &ti->Name[1] + ti->Name[0]; }

// One entry of a record's managed-field list. An entry whose TypeInfo is nil
// is the weak marker: the entries behind it are weak interface fields.
struct TFieldInfo {
  PPTypeInfo TypeInfo;
  uint32_t Offset;
};
constexpr int32_t TFieldInfoSize = 8;
static_assert(sizeof(TFieldInfo) == TFieldInfoSize && offsetof(TFieldInfo, Offset) == 4);

// A record's type data viewed with the two bytes in front of it (kind and
// an empty name's length byte) as X.
struct __attribute__((packed)) TFieldTable {
  uint16_t X;
  uint32_t Size;
  uint32_t Count;
  TFieldInfo Fields[1];  // Count entries
};
static_assert(offsetof(TFieldTable, Size) == 2 && offsetof(TFieldTable, Count) == 6 &&
              offsetof(TFieldTable, Fields) == 10);

// Custom operators of a tkMRecord, right behind its managed-field list. An
// entry exists only when Count exceeds its index; an existing one may be nil.
using TRecordInitializer = void(ZULN_CALL*)(void* Rec);
using TRecordFinalizer = void(ZULN_CALL*)(void* Rec);
using TRecordAssignOperator = void(ZULN_CALL*)(void* Dest, const void* Source);
struct __attribute__((packed)) TRecordOperatorTable {
  uint8_t Count;
  TRecordInitializer Initializer;
  TRecordFinalizer Finalizer;
  TRecordAssignOperator AssignOperator;
  uint32_t RecFlags;  // bit 0: this record or a field of it has an initialiser
};
constexpr int32_t roiInitializer = 0;
constexpr int32_t roiFinalizer = 1;
constexpr int32_t roiAssignOperator = 2;
constexpr int32_t roiRecFlags = 3;
static_assert(offsetof(TRecordOperatorTable, Initializer) == 1 &&
              offsetof(TRecordOperatorTable, Finalizer) == 5 &&
              offsetof(TRecordOperatorTable, AssignOperator) == 9 &&
              offsetof(TRecordOperatorTable, RecFlags) == 13 && sizeof(TRecordOperatorTable) == 17);

// A static array's type data (dimension descriptions follow, unread).
struct __attribute__((packed)) TArrayTypeData {
  uint32_t Size;
  uint32_t ElCount;
  PPTypeInfo ElType;
};
static_assert(sizeof(TArrayTypeData) == 12 && offsetof(TArrayTypeData, ElType) == 8);

// ---- Variants -----------------------------------------------------------------

struct TVarData {
  uint16_t VType;
  uint16_t Reserved1, Reserved2, Reserved3;
  uint8_t Data[8];
};
static_assert(sizeof(TVarData) == 16 && offsetof(TVarData, Data) == 8);
constexpr uint16_t varEmpty = 0;

// The old variant-manager table: 44 routine slots, never installed here.
struct TVariantManager {
  Zuln::TProcedure Slots[44];
};
static_assert(sizeof(TVariantManager) == 176);

using TVarClearProc = void(ZULN_CALL*)(TVarData& V);
using TVarAddRefProc = void(ZULN_CALL*)(TVarData& V);
using TVarCopyProc = void(ZULN_CALL*)(TVarData& Dest, const TVarData& Source);
using TVarToLStrProc = void(ZULN_CALL*)(char*& Dest, const TVarData& Source, uint16_t CodePage);
using TVarToWStrProc = void(ZULN_CALL*)(char16_t*& Dest, const TVarData& Source);
using TVarToUStrProc = void(ZULN_CALL*)(char16_t*& Dest, const TVarData& Source);

extern TVarClearProc VarClearProc ZULN_LINK(System, VarClearProc);
extern TVarAddRefProc VarAddRefProc ZULN_LINK(System, VarAddRefProc);
extern TVarCopyProc VarCopyProc ZULN_LINK(System, VarCopyProc);
extern TVarToLStrProc VarToLStrProc ZULN_LINK(System, VarToLStrProc);
extern TVarToWStrProc VarToWStrProc ZULN_LINK(System, VarToWStrProc);
extern TVarToUStrProc VarToUStrProc ZULN_LINK(System, VarToUStrProc);
// Late-bound calls through dispatch interfaces: entered by _IntfDispCall
// with the compiler's registers and stack as they were.
extern void* DispCallByIDProc ZULN_LINK(System, DispCallByIDProc);

// ---- Managed data operations (compiler support) ----------------------------

void ZULN_CALL _Initialize(void* P, PTypeInfo TypeInfo) ZULN_LINK(System, _Initialize);
void ZULN_CALL _InitializeArray(void* p, PTypeInfo typeInfo, uint32_t elemCount)
    ZULN_LINK(System, _InitializeArray);
void ZULN_CALL _InitializeRecord(void* p, PTypeInfo typeInfo) ZULN_LINK(System, _InitializeRecord);
void* ZULN_CALL _Finalize(void* P, PTypeInfo TypeInfo) ZULN_LINK(System, _Finalize);
void* ZULN_CALL _FinalizeArray(void* P, PTypeInfo TypeInfo, uint32_t ElemCount)
    ZULN_LINK(System, _FinalizeArray);
void* ZULN_CALL _FinalizeRecord(void* P, PTypeInfo TypeInfo) ZULN_LINK(System, _FinalizeRecord);
void ZULN_CALL _AddRef(void* P, PTypeInfo TypeInfo) ZULN_LINK(System, _AddRef);
void ZULN_CALL _AddRefArray(void* P, PTypeInfo TypeInfo, uint32_t ElemCount)
    ZULN_LINK(System, _AddRefArray);
void ZULN_CALL _AddRefRecord(void* P, PTypeInfo TypeInfo) ZULN_LINK(System, _AddRefRecord);
void ZULN_CALL _CopyRecord(void* Dest, const void* Source, PTypeInfo TypeInfo)
    ZULN_LINK(System, _CopyRecord);
void ZULN_CALL _CopyArray(void* Dest, const void* Source, PTypeInfo TypeInfo, int32_t Count)
    ZULN_LINK(System, _CopyArray);
void ZULN_CALL _CopyObject(void* Dest, const void* Source, int32_t VmtPtrOffs, PTypeInfo TypeInfo)
    ZULN_LINK(System, _CopyObject);
void* ZULN_CALL _New(int32_t Size, PTypeInfo TypeInfo) ZULN_LINK(System, _New);
void ZULN_CALL _Dispose(void* P, PTypeInfo TypeInfo) ZULN_LINK(System, _Dispose);
void ZULN_CALL _VarClr(TVarData& v) ZULN_LINK(System, _VarClr);
void ZULN_CALL _VarAddRef(TVarData& v) ZULN_LINK(System, _VarAddRef);
void ZULN_CALL _VarCopy(TVarData& Dest, const TVarData& Src) ZULN_LINK(System, _VarCopy);
// Register-level: jumps to DispCallByIDProc with every register and the
// stack untouched (kit::intf_disp_call calls it from C++).
void _IntfDispCall() ZULN_LINK(System, _IntfDispCall);
ZULN_NORETURN void ZULN_CALL _DispCallByIDError() ZULN_LINK(System, _DispCallByIDError);
void ZULN_CALL _IntfVarCall() ZULN_LINK(System, _IntfVarCall);

// ---- Managed data operations (public) ----------------------------------------

void ZULN_CALL InitializeArray(void* p, PTypeInfo typeInfo, uint32_t elemCount)
    ZULN_LINK(System, InitializeArray);
void ZULN_CALL FinalizeArray(void* P, PTypeInfo TypeInfo, uint32_t Count)
    ZULN_LINK(System, FinalizeArray);
void ZULN_CALL FinalizeRecord(void* P, PTypeInfo TypeInfo) ZULN_LINK(System, FinalizeRecord);
void ZULN_CALL CopyRecord(void* Dest, const void* Source, PTypeInfo TypeInfo)
    ZULN_LINK(System, CopyRecord);
void ZULN_CALL CopyArray(void* Dest, const void* Source, PTypeInfo TypeInfo, int32_t Count)
    ZULN_LINK(System, CopyArray);
void ZULN_CALL MoveRecord(void* Dest, void* Source, PTypeInfo TypeInfo)
    ZULN_LINK(System, MoveRecord);
void ZULN_CALL MoveArray(void* Dest, void* Source, PTypeInfo TypeInfo, int32_t Count)
    ZULN_LINK(System, MoveArray);
bool ZULN_CALL HasRecordInitializer(PTypeInfo TypeInfo) ZULN_LINK(System, HasRecordInitializer);
void ZULN_CALL InvokeRecordInitializer(void* Dest, PTypeInfo TypeInfo)
    ZULN_LINK(System, InvokeRecordInitializer);
void ZULN_CALL InvokeRecordInitializerArray(void* Dest, PTypeInfo TypeInfo, uint32_t ElemCount)
    ZULN_LINK(System, InvokeRecordInitializerArray);
void ZULN_CALL GetVariantManager(TVariantManager& VarMgr) ZULN_LINK(System, GetVariantManager);
void ZULN_CALL SetVariantManager(const TVariantManager& VarMgr)
    ZULN_LINK(System, SetVariantManager);
bool ZULN_CALL IsVariantManagerSet() ZULN_LINK(System, IsVariantManagerSet);

// ---- Weak references: the type side -------------------------------------------

struct TRegisteredTypeInfo {
  PTypeInfo t;
  bool v;
};
static_assert(sizeof(TRegisteredTypeInfo) == 8);
extern TRegisteredTypeInfo RegisteredTypeInfoTable[1] ZULN_LINK(System, RegisteredTypeInfoTable);
// Whether values of the type hold weak references, so must not be moved as
// raw bytes; SysHasWeakRef answers repeated questions from a per-thread cache.
bool ZULN_CALL SysHasWeakRef(PTypeInfo TypeInfo) ZULN_LINK(System, SysHasWeakRef);
bool ZULN_CALL InternalHasWeakRef(PTypeInfo TypeInfo) ZULN_LINK(System, InternalHasWeakRef);
void ZULN_CALL RegisterWeakRefTypeInfo(PTypeInfo TypeInfo, bool HasWeakRef, int32_t Index)
    ZULN_LINK(System, RegisterWeakRefTypeInfo);

// ---- Dynamic arrays -------------------------------------------------------------
// A variable holds nil or the address of the first element; the header sits
// right in front of it.

struct TDynArrayRec {
  int32_t RefCnt;  // negative: a constant array, never counted, freed or written
  int32_t Length;
};
static_assert(sizeof(TDynArrayRec) == 8 && offsetof(TDynArrayRec, Length) == 4);

// A dynamic-array type's data behind its name (further fields unread).
struct __attribute__((packed)) TDynArrayTypeInfo {
  int32_t elSize;
  PPTypeInfo elType;  // nil: plain elements
  int32_t varType;
};
static_assert(sizeof(TDynArrayTypeInfo) == 12 && offsetof(TDynArrayTypeInfo, elType) == 4);
using PDynArrayTypeInfo = const TDynArrayTypeInfo*;

// The type information of "array of Integer" (DynArrayBounds' result).
extern const TTypeInfo TBoundArray ZULN_LINK(System, TBoundArray);

int32_t ZULN_CALL _DynArrayLength(const void* A) ZULN_LINK(System, _DynArrayLength);
int32_t ZULN_CALL _DynArrayHigh(const void* A) ZULN_LINK(System, _DynArrayHigh);
// (var A; TypeInfo; DimCnt; lengths...): the lengths on the stack, the
// caller removes them (kit::dyn_array_set_length calls it from C++).
void _DynArraySetLength() ZULN_LINK(System, _DynArraySetLength);
void** ZULN_CALL _DynArrayClear(void*& a, PTypeInfo typeInfo) ZULN_LINK(System, _DynArrayClear);
void ZULN_CALL _DynArrayAsg(void*& Dest, void* Src, PTypeInfo TypeInfo)
    ZULN_LINK(System, _DynArrayAsg);
void ZULN_CALL _DynArrayAddRef(void* P) ZULN_LINK(System, _DynArrayAddRef);
int32_t ZULN_CALL _DynArrayRelease(void* P) ZULN_LINK(System, _DynArrayRelease);
void ZULN_CALL _DynArrayCopy(void* a, PTypeInfo typeInfo, void*& Result)
    ZULN_LINK(System, _DynArrayCopy);
void ZULN_CALL _DynArrayCopyRange(void* A, PTypeInfo TypeInfo, int32_t Index, int32_t Count,
                                  void*& Result) ZULN_LINK(System, _DynArrayCopyRange);
void ZULN_CALL _DynArrayCat(void*& Dest, void* Source, PTypeInfo typeInfo)
    ZULN_LINK(System, _DynArrayCat);
void ZULN_CALL _DynArrayCat3(void*& Dest, void* Source1, void* Source2, PTypeInfo typeInfo)
    ZULN_LINK(System, _DynArrayCat3);
void ZULN_CALL _DynArrayCatN(void*& Dest, int32_t ArgCnt, PTypeInfo TypeInfo, void* const* Args)
    ZULN_LINK(System, _DynArrayCatN);
void ZULN_CALL _DynArrayDelete(void*& A, int32_t Index, int32_t Count, PTypeInfo TypeInfo)
    ZULN_LINK(System, _DynArrayDelete);
void ZULN_CALL _DynArrayInsert(void* Source, void*& Dest, int32_t Index, PTypeInfo TypeInfo)
    ZULN_LINK(System, _DynArrayInsert);
void ZULN_CALL _DynArrayInsertElem(const void* Source, void*& Dest, int32_t Index,
                                   PTypeInfo TypeInfo) ZULN_LINK(System, _DynArrayInsertElem);

void ZULN_CALL DynArraySetLength(void*& a, PTypeInfo typeInfo, int32_t dimCnt,
                                 const int32_t* lengthVec) ZULN_LINK(System, DynArraySetLength);
void ZULN_CALL DynArrayClear(void*& A, PTypeInfo TypeInfo) ZULN_LINK(System, DynArrayClear);
void ZULN_CALL DynArrayAssign(void*& Dest, void* Source, PTypeInfo TypeInfo)
    ZULN_LINK(System, DynArrayAssign);
void ZULN_CALL DynArrayCopy(void*& Result, void* a, PTypeInfo typeInfo)
    ZULN_LINK(System, DynArrayCopy);
void ZULN_CALL DynArrayCopyRange(void*& Result, void* A, PTypeInfo TypeInfo, int32_t Index,
                                 int32_t Count) ZULN_LINK(System, DynArrayCopyRange);
void ZULN_CALL DynArrayUnique(void*& A, PTypeInfo typeInfo) ZULN_LINK(System, DynArrayUnique);
int32_t ZULN_CALL DynArraySize(const void* A) ZULN_LINK(System, DynArraySize);
PTypeInfo ZULN_CALL DynArrayElTypeInfo(PTypeInfo typeInfo) ZULN_LINK(System, DynArrayElTypeInfo);
int32_t ZULN_CALL DynArrayDim(PTypeInfo typeInfo) ZULN_LINK(System, DynArrayDim);
// Open arrays travel as the address of the first element and High. The two
// overloads share this shape; the first answers nil when an element address
// is nil, the second when an inner array is nil.
void* ZULN_CALL DynArrayIndex(const void* P, const int32_t* Indices, int32_t IndicesHigh,
                              const void* TypInfo)
    ZULN_LINK(System, DynArrayIndex$Pointer$arrayofInteger$Pointer);
void* ZULN_CALL DynArrayIndex(const void* P, const int32_t* Indices, int32_t IndicesHigh,
                              PTypeInfo TypInfo)
    ZULN_LINK(System, DynArrayIndex$Pointer$arrayofInteger$PTypeInfo);
bool ZULN_CALL IsDynArrayRectangular(const void* DynArray, PTypeInfo typeInfo)
    ZULN_LINK(System, IsDynArrayRectangular);
void ZULN_CALL DynArrayBounds(const void* DynArray, PTypeInfo typeInfo, void*& Result)
    ZULN_LINK(System, DynArrayBounds);

}  // namespace System

// TGUID's helpers and the attribute classes of the System unit.
#pragma once

#include "objects.h"

namespace System {

// ---- TGUID --------------------------------------------------------------------------
// Records go by address; a TGUID result (16 bytes) comes back through a
// hidden result address (docs/abi.md).
bool ZULN_CALL TGUID_Equal(const TGUID& Left, const TGUID& Right) ZULN_LINK(System, TGUID$Equal);
bool ZULN_CALL TGUID_NotEqual(const TGUID& Left, const TGUID& Right)
    ZULN_LINK(System, TGUID$NotEqual);
// Data: 16 bytes. BigEndian: D1, D2, D3 byte-reversed (RFC 4122 order).
TGUID ZULN_CALL TGUID_Create(const uint8_t (&Data)[16], bool BigEndian = false)
    ZULN_LINK(System, TGUID$Create$Bytes16$Boolean);
// The 16 bytes at AStartIndex of an open array (Data, DataHigh); the empty
// GUID unless all 16 lie inside it.
TGUID ZULN_CALL TGUID_Create(const uint8_t* Data, int32_t DataHigh, uint32_t AStartIndex,
                             bool BigEndian = false)
    ZULN_LINK(System, TGUID$Create$arrayofByte$Cardinal$Boolean);
TGUID ZULN_CALL TGUID_Empty() ZULN_LINK(System, TGUID$Empty);
bool ZULN_CALL TGUID_IsEmpty(const TGUID& Self) ZULN_LINK(System, TGUID$IsEmpty);

// ---- Attribute classes ------------------------------------------------------------------
// Class references (each record carries its tkClass type information).
struct TAttributeClass;
extern const TAttributeClass TCustomAttribute ZULN_LINK(System, TCustomAttribute);
extern const TAttributeClass WeakAttribute ZULN_LINK(System, WeakAttribute);
extern const TAttributeClass UnsafeAttribute ZULN_LINK(System, UnsafeAttribute);
extern const TAttributeClass RefAttribute ZULN_LINK(System, RefAttribute);
extern const TAttributeClass VolatileAttribute ZULN_LINK(System, VolatileAttribute);
extern const TAttributeClass StoredAttribute ZULN_LINK(System, StoredAttribute);
extern const TAttributeClass HPPGENAttribute ZULN_LINK(System, HPPGENAttribute);
extern const TAttributeClass HFAAttribute ZULN_LINK(System, HFAAttribute);
extern const TAttributeClass AlignAttribute ZULN_LINK(System, AlignAttribute);

// Instances, as the constructors lay them out.
struct TStoredAttribute {
  TClass cls;
  bool FFlag;
  char16_t* _FName;  // UnicodeString, finalised with the instance
  void* monitor;
};
static_assert(sizeof(TStoredAttribute) == 16 && offsetof(TStoredAttribute, _FName) == 8);
struct THFAAttribute {
  TClass cls;
  const void* FElementType;
  int32_t FElementCount;
  void* monitor;
};
static_assert(sizeof(THFAAttribute) == 16 && offsetof(THFAAttribute, FElementCount) == 8);
struct TAlignAttribute {
  TClass cls;
  int32_t FAlign;
  void* monitor;
};
static_assert(sizeof(TAlignAttribute) == 12);

// Constructors: Self (a class with Alloc > 0) and the outer-most flag, then
// the arguments (docs/abi.md); each first runs TObject.Create with flag 0.
void* ZULN_CALL StoredAttribute_Create(const void* Self, int8_t Alloc)
    ZULN_LINK(System, StoredAttribute$Create$);
void* ZULN_CALL StoredAttribute_Create(const void* Self, int8_t Alloc, bool StorageHandlerFlag)
    ZULN_LINK(System, StoredAttribute$Create$Boolean);
void* ZULN_CALL StoredAttribute_Create(const void* Self, int8_t Alloc,
                                       const char16_t* StorageHandlerName)
    ZULN_LINK(System, StoredAttribute$Create$UnicodeString);
void* ZULN_CALL HPPGENAttribute_Create(const void* Self, int8_t Alloc, const char16_t* AData)
    ZULN_LINK(System, HPPGENAttribute$Create$UnicodeString);
void* ZULN_CALL HPPGENAttribute_Create(const void* Self, int8_t Alloc, int32_t AFlag,
                                       const char16_t* AData)
    ZULN_LINK(System, HPPGENAttribute$Create$Integer$UnicodeString);
void* ZULN_CALL HFAAttribute_Create(const void* Self, int8_t Alloc, const void* ElementType,
                                    int32_t ElementCount) ZULN_LINK(System, HFAAttribute$Create);
void* ZULN_CALL AlignAttribute_Create(const void* Self, int8_t Alloc, int32_t Align)
    ZULN_LINK(System, AlignAttribute$Create);

// The properties' readers.
bool ZULN_CALL StoredAttribute_Flag(const void* Self) ZULN_LINK(System, StoredAttribute$Flag);
void ZULN_CALL StoredAttribute_Name(const void* Self, char16_t*& Result)
    ZULN_LINK(System, StoredAttribute$Name);
const void* ZULN_CALL HFAAttribute_ElementType(const void* Self)
    ZULN_LINK(System, HFAAttribute$ElementType);
int32_t ZULN_CALL HFAAttribute_ElementCount(const void* Self)
    ZULN_LINK(System, HFAAttribute$ElementCount);
int32_t ZULN_CALL AlignAttribute_Align(const void* Self) ZULN_LINK(System, AlignAttribute$Align);

}  // namespace System

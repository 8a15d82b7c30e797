// The attribute classes of the System unit: class records with tkClass
// type information, the constructors' bodies (their frames are in
// attributes.S) and the properties' readers.
//
// Glossary: a cell is the word that a vmtParent slot or a ParentInfo
// reference points to, holding the parent's class reference or type
// information.
//
// StoredAttribute's _FName is a managed field: its class carries an init
// table listing it, so CleanupInstance finalises the name with the
// instance.

#include "internal.h"

#include <zuln/attributes.h>

namespace System {

namespace detail {

namespace {

// A short string as a byte array: the length, then the characters.
template <size_t N>
struct Ident {
  uint8_t bytes[N];
  constexpr Ident(const char (&s)[N]) : bytes{} {
    bytes[0] = static_cast<uint8_t>(N - 1);
    for (size_t i = 0; i + 1 < N; ++i) bytes[1 + i] = static_cast<uint8_t>(s[i]);
  }
};

// tkClass type information: the class's name, then TClassData (ClassType,
// ParentInfo, PropCount, UnitName) and an empty property list. The
// attributes' properties are public, not published: PropCount 0.
template <size_t N>
struct __attribute__((packed)) ClassTypeInfo {
  uint8_t kind;
  uint8_t name[N];
  const void* classType;
  const void* const* parentInfo;
  uint16_t propCount;
  uint8_t unitName[7];
  uint16_t propDataCount;
  constexpr ClassTypeInfo(const char (&s)[N], const void* cls, const void* const* parent)
      : kind(tkClass),
        name{},
        classType(cls),
        parentInfo(parent),
        propCount(0),
        unitName{6, 'S', 'y', 's', 't', 'e', 'm'},
        propDataCount(0) {
    name[0] = static_cast<uint8_t>(N - 1);
    for (size_t i = 0; i + 1 < N; ++i) name[1 + i] = static_cast<uint8_t>(s[i]);
  }
};

// The type information UnicodeString fields refer to.
struct __attribute__((packed)) StringTypeInfo {
  uint8_t kind;
  uint8_t name[7];
  uint16_t codePage;
};
constinit const StringTypeInfo ustring_info = {tkUString, {6, 's', 't', 'r', 'i', 'n', 'g'}, 1200};
constinit const void* const ustring_cell = &ustring_info;

// StoredAttribute's init table: a record of its own fields, one managed.
struct __attribute__((packed)) StoredInitTable {
  uint8_t kind;
  uint8_t nameLen;
  uint32_t size;
  uint32_t count;
  TFieldInfo fields[1];
};
constinit const StoredInitTable stored_init = {
    tkRecord,
    0,
    sizeof(TStoredAttribute),
    1,
    {{reinterpret_cast<PPTypeInfo>(&ustring_cell), offsetof(TStoredAttribute, _FName)}}};

constexpr TObjectClassRecord attribute_record(const void* self, const void* type_info,
                                              const void* init, const uint8_t* name, int32_t size,
                                              const void* const* parent) {
  TObjectClassRecord r = tobject_slots(self, name, size, parent);
  r.InitTable = init;
  r.TypeInfo = type_info;
  return r;
}

}  // namespace

// One class: its record (exported as the class reference right behind the
// header), its parent cell for the classes below it, its type information
// and the cell that refers to it.
#define ZULN_ATTRIBUTE(Name, size, init, parent_cell, parent_info_cell)                 \
  extern const TObjectClassRecord Name##_record __asm__("_zuln_" #Name "_record");      \
  namespace {                                                                           \
  constexpr Ident Name##_name(#Name);                                                   \
  extern const ClassTypeInfo<sizeof(#Name)> Name##_info;                                \
  }                                                                                     \
  constinit const TObjectClassRecord Name##_record __asm__("_zuln_" #Name "_record") =  \
      attribute_record(&Name##_record + 1, &Name##_info, init, Name##_name.bytes, size, \
                       parent_cell);                                                    \
  namespace {                                                                           \
  constinit const ClassTypeInfo<sizeof(#Name)> Name##_info(#Name, &Name##_record + 1,   \
                                                           parent_info_cell);           \
  constinit const void* const Name##_cell = &Name##_record + 1;                         \
  constinit const void* const Name##_info_cell = &Name##_info;                          \
  }                                                                                     \
  __asm__(".globl _System$" #Name "\n\t.set _System$" #Name ", _zuln_" #Name "_record + 88");

ZULN_ATTRIBUTE(TCustomAttribute, 8, nullptr, &tobject_parent_cell, nullptr)
ZULN_ATTRIBUTE(WeakAttribute, 8, nullptr, &TCustomAttribute_cell, &TCustomAttribute_info_cell)
ZULN_ATTRIBUTE(UnsafeAttribute, 8, nullptr, &TCustomAttribute_cell, &TCustomAttribute_info_cell)
ZULN_ATTRIBUTE(RefAttribute, 8, nullptr, &TCustomAttribute_cell, &TCustomAttribute_info_cell)
ZULN_ATTRIBUTE(VolatileAttribute, 8, nullptr, &TCustomAttribute_cell, &TCustomAttribute_info_cell)
ZULN_ATTRIBUTE(StoredAttribute, sizeof(TStoredAttribute), &stored_init, &TCustomAttribute_cell,
               &TCustomAttribute_info_cell)
ZULN_ATTRIBUTE(HPPGENAttribute, 8, nullptr, &TCustomAttribute_cell, &TCustomAttribute_info_cell)
ZULN_ATTRIBUTE(HFAAttribute, sizeof(THFAAttribute), nullptr, &TCustomAttribute_cell,
               &TCustomAttribute_info_cell)
ZULN_ATTRIBUTE(AlignAttribute, sizeof(TAlignAttribute), nullptr, &TCustomAttribute_cell,
               &TCustomAttribute_info_cell)
#undef ZULN_ATTRIBUTE

// ---- TInterfacedObject's field table -------------------------------------------------------
// No published fields (count 0, so no field-class table pointer), then the
// extended field information with the one field that carries an attribute:
// flags (8; 0, our choice: the field is private), a type reference, the
// offset (32), the name, and the attribute data: a 16-bit length counting
// itself and the entries, then per entry the attribute class's type
// reference, the constructor and a 16-bit argument length (no arguments).

namespace {
struct __attribute__((packed)) IntegerTypeInfo {
  uint8_t kind;
  uint8_t name[8];
  uint8_t ordType;  // otSLong
  int32_t minValue, maxValue;
};
constinit const IntegerTypeInfo integer_info = {
    tkInteger, {7, 'I', 'n', 't', 'e', 'g', 'e', 'r'}, 4, INT32_MIN, INT32_MAX};
constinit const void* const integer_cell = &integer_info;
}  // namespace

struct __attribute__((packed)) InterfacedFieldTable {
  uint16_t count;
  uint16_t extendedCount;
  uint8_t flags;
  const void* const* typeRef;
  uint32_t offset;
  uint8_t name[10];
  uint16_t attrLength;
  const void* const* attrType;
  void*(ZULN_CALL* attrConstructor)(void*, int8_t);
  uint16_t attrArgLength;
};
static_assert(offsetof(InterfacedFieldTable, attrLength) == 2 + 2 + 1 + 4 + 4 + 10 &&
              sizeof(InterfacedFieldTable) - offsetof(InterfacedFieldTable, attrLength) == 12);
constinit const InterfacedFieldTable tinterfacedobject_field_table __asm__(
    "_zuln_tinterfacedobject_field_table") = {0,
                                              1,
                                              0,
                                              &integer_cell,
                                              offsetof(TInterfacedObjectFields, FRefCount),
                                              {9, 'F', 'R', 'e', 'f', 'C', 'o', 'u', 'n', 't'},
                                              12,
                                              &VolatileAttribute_info_cell,
                                              TObject_Create,
                                              0};

// ---- The constructors' bodies (attributes.S frames them) ---------------------------------------
// Each runs the inherited TObject.Create with the outer-most flag 0 first.

void ZULN_CALL stored_create(void* self, uint32_t, uint32_t) __asm__("_zuln_stored_create");
void ZULN_CALL stored_create(void* self, uint32_t, uint32_t) {
  TObject_Create(self, 0);
  static_cast<TStoredAttribute*>(self)->FFlag = true;
}
void ZULN_CALL stored_create_flag(void* self, uint32_t flag,
                                  uint32_t) __asm__("_zuln_stored_create_flag");
void ZULN_CALL stored_create_flag(void* self, uint32_t flag, uint32_t) {
  TObject_Create(self, 0);
  static_cast<TStoredAttribute*>(self)->FFlag = static_cast<uint8_t>(flag) != 0;
}
void ZULN_CALL stored_create_name(void* self, uint32_t name,
                                  uint32_t) __asm__("_zuln_stored_create_name");
void ZULN_CALL stored_create_name(void* self, uint32_t name, uint32_t) {
  TObject_Create(self, 0);
  auto* a = static_cast<TStoredAttribute*>(self);
  a->FFlag = true;
  _UStrAsg(a->_FName, reinterpret_cast<const char16_t*>(name));
}
void ZULN_CALL inherited_create(void* self, uint32_t, uint32_t) __asm__("_zuln_inherited_create");
void ZULN_CALL inherited_create(void* self, uint32_t, uint32_t) { TObject_Create(self, 0); }
void ZULN_CALL hfa_create(void* self, uint32_t type, uint32_t count) __asm__("_zuln_hfa_create");
void ZULN_CALL hfa_create(void* self, uint32_t type, uint32_t count) {
  TObject_Create(self, 0);
  auto* a = static_cast<THFAAttribute*>(self);
  a->FElementType = reinterpret_cast<const void*>(type);
  a->FElementCount = static_cast<int32_t>(count);
}
void ZULN_CALL align_create(void* self, uint32_t align, uint32_t) __asm__("_zuln_align_create");
void ZULN_CALL align_create(void* self, uint32_t align, uint32_t) {
  TObject_Create(self, 0);
  static_cast<TAlignAttribute*>(self)->FAlign = static_cast<int32_t>(align);
}

}  // namespace detail

// ---- The properties' readers -----------------------------------------------------------------

bool ZULN_CALL StoredAttribute_Flag(const void* Self) {
  return static_cast<const TStoredAttribute*>(Self)->FFlag;
}
void ZULN_CALL StoredAttribute_Name(const void* Self, char16_t*& Result) {
  _UStrAsg(Result, static_cast<const TStoredAttribute*>(Self)->_FName);
}
const void* ZULN_CALL HFAAttribute_ElementType(const void* Self) {
  return static_cast<const THFAAttribute*>(Self)->FElementType;
}
int32_t ZULN_CALL HFAAttribute_ElementCount(const void* Self) {
  return static_cast<const THFAAttribute*>(Self)->FElementCount;
}
int32_t ZULN_CALL AlignAttribute_Align(const void* Self) {
  return static_cast<const TAlignAttribute*>(Self)->FAlign;
}

}  // namespace System

// TObject's published method table: the first part is empty (so
// MethodAddress finds nothing on TObject), the extended part lists the 34
// public methods of TObject, each a method entry (MethRec and name) with a
// flags word and a virtual index. docs/objects.md lists them.
//
// Flags (our choice; nothing in the package reads them): bit 0 a class
// method, bit 1 a constructor, bit 2 a destructor, bit 3 virtual. The
// virtual index is the slot's position in TObject's eleven (-11 for Equals
// up to -1 for Destroy); methods that are not virtual carry
// kNotVirtual.

#include "internal.h"

namespace System {

namespace {

constexpr uint16_t kClassMethod = 1, kConstructor = 2, kDestructor = 4, kVirtual = 8;
constexpr int16_t kNotVirtual = -32768;

// One method entry: the MethRec head, then the name's bytes; recSize covers
// both. The address keeps its routine type (a constant initialiser cannot
// cast it), which has MethRec's layout.
template <typename F, size_t N>
struct __attribute__((packed)) MethodEntry {
  uint16_t recSize;
  F methAddr;
  uint8_t nameLen;
  char name[N - 1];
  constexpr MethodEntry(F address, const char (&s)[N])
      : recSize(static_cast<uint16_t>(sizeof(MethRec) + N - 1)),
        methAddr(address),
        nameLen(static_cast<uint8_t>(N - 1)),
        name{} {
    for (size_t i = 0; i + 1 < N; ++i) name[i] = s[i];
  }
};

using SampleEntry = MethodEntry<void (*)(), 5>;
static_assert(offsetof(SampleEntry, methAddr) == offsetof(MethRec, methAddr) &&
              offsetof(SampleEntry, nameLen) == offsetof(MethRec, nameLen) &&
              sizeof(SampleEntry) == sizeof(MethRec) + 4);

struct __attribute__((packed)) ExtendedEntry {
  const void* entry;
  uint16_t flags;
  int16_t virtualIndex;
};
static_assert(sizeof(ExtendedEntry) == 8);

// The overloads, picked by their parameter types.
constexpr void*(ZULN_CALL* method_address_short)(TClass, const uint8_t*) = TObject_MethodAddress;
constexpr void*(ZULN_CALL* method_address_unicode)(TClass, const char16_t*) = TObject_MethodAddress;
constexpr void*(ZULN_CALL* field_address_short)(void*, const uint8_t*) = TObject_FieldAddress;
constexpr void*(ZULN_CALL* field_address_unicode)(void*, const char16_t*) = TObject_FieldAddress;

constinit const MethodEntry m_create(TObject_Create, "Create");
constinit const MethodEntry m_free(TObject_Free, "Free");
constinit const MethodEntry m_dispose_of(TObject_DisposeOf, "DisposeOf");
constinit const MethodEntry m_init_instance(TObject_InitInstance, "InitInstance");
constinit const MethodEntry m_cleanup_instance(TObject_CleanupInstance, "CleanupInstance");
constinit const MethodEntry m_class_type(TObject_ClassType, "ClassType");
constinit const MethodEntry m_class_name(TObject_ClassName, "ClassName");
constinit const MethodEntry m_class_name_is(TObject_ClassNameIs, "ClassNameIs");
constinit const MethodEntry m_class_parent(TObject_ClassParent, "ClassParent");
constinit const MethodEntry m_class_info(TObject_ClassInfo, "ClassInfo");
constinit const MethodEntry m_instance_size(TObject_InstanceSize, "InstanceSize");
constinit const MethodEntry m_inherits_from(TObject_InheritsFrom, "InheritsFrom");
constinit const MethodEntry m_method_address_s(method_address_short, "MethodAddress");
constinit const MethodEntry m_method_address_u(method_address_unicode, "MethodAddress");
constinit const MethodEntry m_method_name(TObject_MethodName, "MethodName");
constinit const MethodEntry m_qualified_class_name(TObject_QualifiedClassName,
                                                   "QualifiedClassName");
constinit const MethodEntry m_field_address_s(field_address_short, "FieldAddress");
constinit const MethodEntry m_field_address_u(field_address_unicode, "FieldAddress");
constinit const MethodEntry m_get_interface(TObject_GetInterface, "GetInterface");
constinit const MethodEntry m_get_interface_entry(TObject_GetInterfaceEntry, "GetInterfaceEntry");
constinit const MethodEntry m_get_interface_table(TObject_GetInterfaceTable, "GetInterfaceTable");
constinit const MethodEntry m_unit_name(TObject_UnitName, "UnitName");
constinit const MethodEntry m_unit_scope(TObject_UnitScope, "UnitScope");
constinit const MethodEntry m_equals(TObject_Equals, "Equals");
constinit const MethodEntry m_get_hash_code(TObject_GetHashCode, "GetHashCode");
constinit const MethodEntry m_to_string(TObject_ToString, "ToString");
constinit const MethodEntry m_safe_call_exception(TObject_SafeCallException, "SafeCallException");
constinit const MethodEntry m_after_construction(TObject_AfterConstruction, "AfterConstruction");
constinit const MethodEntry m_before_destruction(TObject_BeforeDestruction, "BeforeDestruction");
constinit const MethodEntry m_dispatch(TObject_Dispatch, "Dispatch");
constinit const MethodEntry m_default_handler(TObject_DefaultHandler, "DefaultHandler");
constinit const MethodEntry m_new_instance(TObject_NewInstance, "NewInstance");
constinit const MethodEntry m_free_instance(TObject_FreeInstance, "FreeInstance");
constinit const MethodEntry m_destroy(TObject_Destroy, "Destroy");

}  // namespace

struct __attribute__((packed)) TObjectMethodTable {
  uint16_t count;          // the first part: no entries
  uint16_t extendedCount;  // 34
  ExtendedEntry extended[34];
  uint16_t finalCount;
};
static_assert(sizeof(TObjectMethodTable) == 2 + 2 + 34 * 8 + 2);

constinit const TObjectMethodTable tobject_method_table __asm__("_zuln_tobject_method_table") = {
    0,
    34,
    {
        {&m_create, kConstructor, kNotVirtual},
        {&m_free, 0, kNotVirtual},
        {&m_dispose_of, 0, kNotVirtual},
        {&m_init_instance, kClassMethod, kNotVirtual},
        {&m_cleanup_instance, 0, kNotVirtual},
        {&m_class_type, 0, kNotVirtual},
        {&m_class_name, kClassMethod, kNotVirtual},
        {&m_class_name_is, kClassMethod, kNotVirtual},
        {&m_class_parent, kClassMethod, kNotVirtual},
        {&m_class_info, kClassMethod, kNotVirtual},
        {&m_instance_size, kClassMethod, kNotVirtual},
        {&m_inherits_from, kClassMethod, kNotVirtual},
        {&m_method_address_s, kClassMethod, kNotVirtual},
        {&m_method_address_u, kClassMethod, kNotVirtual},
        {&m_method_name, kClassMethod, kNotVirtual},
        {&m_qualified_class_name, kClassMethod, kNotVirtual},
        {&m_field_address_s, 0, kNotVirtual},
        {&m_field_address_u, 0, kNotVirtual},
        {&m_get_interface, 0, kNotVirtual},
        {&m_get_interface_entry, kClassMethod, kNotVirtual},
        {&m_get_interface_table, kClassMethod, kNotVirtual},
        {&m_unit_name, kClassMethod, kNotVirtual},
        {&m_unit_scope, kClassMethod, kNotVirtual},
        {&m_equals, kVirtual, -11},
        {&m_get_hash_code, kVirtual, -10},
        {&m_to_string, kVirtual, -9},
        {&m_safe_call_exception, kVirtual, -8},
        {&m_after_construction, kVirtual, -7},
        {&m_before_destruction, kVirtual, -6},
        {&m_dispatch, kVirtual, -5},
        {&m_default_handler, kVirtual, -4},
        {&m_new_instance, kClassMethod | kVirtual, -3},
        {&m_free_instance, kVirtual, -2},
        {&m_destroy, kDestructor | kVirtual, -1},
    },
    0,
};

}  // namespace System

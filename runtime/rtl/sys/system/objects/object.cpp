// TObject: the root class's record and methods, instance initialisation
// and clean-up, class membership and casts, old-style object helpers.
//
// A class reference points just behind the 22-word header of its record
// (objects.h lists the slots). An instance is one block of InstanceSize
// bytes: the class reference, the fields, the interface slots, and the
// hidden monitor field as its last word.
//
// The construction and destruction frames are register-level and live in
// object.S: _ClassCreate, _AfterConstruction, _BeforeDestruction,
// TObject.Create and the constructor-failure handler.
//
// Managed fields (custom record initialisers on creation, finalisation on
// clean-up) go through the init tables (fields.cpp); weak references are
// cleared first (weakref.cpp). Names are in names.cpp.

#include "internal.h"

#include "../managed/internal.h"

namespace System {

namespace {
constexpr uint8_t tobject_name[] = {7, 'T', 'O', 'b', 'j', 'e', 'c', 't'};

void zero_bytes(void* p, int32_t n) {
  auto* w = static_cast<uint32_t*>(p);
  for (; n >= 4; n -= 4) *w++ = 0;
  auto* b = reinterpret_cast<uint8_t*>(w);
  while (n-- > 0) *b++ = 0;
}

const TInterfaceTable* interface_table(TClass cls) {
  return reinterpret_cast<const TInterfaceTable*>(class_slot(cls, vmtIntfTable));
}

void write_interface_slots(TClass cls, void* instance) {
  if (cls == nullptr) return;
  write_interface_slots(class_parent(cls), instance);  // root-most first
  const TInterfaceTable* table = interface_table(cls);
  if (table == nullptr) return;
  const TInterfaceEntry* entries = table->Entries;
  for (int32_t i = 0; i < table->EntryCount; ++i) {
    if (entries[i].VTable != nullptr)
      *reinterpret_cast<void**>(static_cast<uint8_t*>(instance) + entries[i].IOffset) =
          entries[i].VTable;
  }
}
}  // namespace

// TObject's type information (tkClass): the name, then TClassData:
// ClassType, ParentInfo (nil: the root), PropCount, UnitName, and the
// property data (a count of 0).
struct __attribute__((packed)) TObjectTypeInfo {
  uint8_t Kind;
  uint8_t Name[8];
  const void* ClassType;
  const void* ParentInfo;
  uint16_t PropCount;
  uint8_t UnitName[7];
  uint16_t PropData;
};
extern const TObjectTypeInfo tobject_type_info;
// The cell that type references and the package's type table point to.
extern const void* const tobject_type_cell __asm__("_zuln_tobject_type_cell");

constinit const TObjectClassRecord tobject_record __asm__("_zuln_tobject_record") = [] {
  // The class reference lies right behind the header; TObject has no parent.
  TObjectClassRecord r = detail::tobject_slots(&tobject_record + 1, tobject_name, 8, nullptr);
  r.TypeInfo = &tobject_type_info;
  r.MethodTable = &tobject_method_table;  // methodtable.cpp
  return r;
}();
constinit const void* const detail::tobject_parent_cell = &tobject_record + 1;

constinit const TObjectTypeInfo tobject_type_info = {7,
                                                     {7, 'T', 'O', 'b', 'j', 'e', 'c', 't'},
                                                     &tobject_record + 1,
                                                     nullptr,
                                                     0,
                                                     {6, 'S', 'y', 's', 't', 'e', 'm'},
                                                     0};
constinit const void* const tobject_type_cell = &tobject_type_info;

void* ZULN_CALL TObject_InitInstance(TClass Self, void* Instance) {
  *static_cast<TClass*>(Instance) = Self;
  zero_bytes(static_cast<uint8_t*>(Instance) + 4, class_instance_size(Self) - 4);
  write_interface_slots(Self, Instance);
  detail::run_record_initializers(Self, Instance);
  return Instance;
}

namespace {
struct NewInstanceCall {
  TClass cls;
  void* block;
};
void ZULN_CALL init_body(void* arg) {
  auto* c = static_cast<NewInstanceCall*>(arg);
  TObject_InitInstance(c->cls, c->block);
}
// A custom record initialiser raised: no instance is returned, so the
// block goes back before the exception goes on.
void ZULN_CALL init_failed(void* arg) {
  _FreeMem(static_cast<NewInstanceCall*>(arg)->block);
  _RaiseAgain();
}
}  // namespace

void* ZULN_CALL TObject_NewInstance(TClass Self) {
  void* block = _GetMem(class_instance_size(Self));
  if (!detail::has_record_initializers(Self)) [[likely]]
    return TObject_InitInstance(Self, block);
  NewInstanceCall c{Self, block};
  detail::try_except(init_body, init_failed, &c);
  return block;
}

// Weak references first, then the managed fields, then the monitor, whose
// destruction clears the whole hidden field.
void ZULN_CALL TObject_CleanupInstance(void* Self) {
  _CleanupInstance(Self);         // weak references to the object
  detail::finalize_fields(Self);  // managed fields, most derived class first
  TMonitor_Destroy(Self);
}

namespace {
void ZULN_CALL cleanup_body(void* self) { TObject_CleanupInstance(self); }
// A field finaliser raised: the object is gone all the same, so its block
// goes back before the exception goes on.
void ZULN_CALL cleanup_failed(void* self) {
  _FreeMem(self);
  _RaiseAgain();
}
}  // namespace

void ZULN_CALL TObject_FreeInstance(void* Self) {
  if (detail::has_init_tables(class_of(Self)))
    detail::try_except(cleanup_body, cleanup_failed, Self);
  else
    TObject_CleanupInstance(Self);
  _FreeMem(Self);
}

void ZULN_CALL TObject_Destroy(void* Self, int8_t OuterMost) {
  _BeforeDestruction(Self, OuterMost);
  if (OuterMost > 0) _ClassDestroy(Self);
}

void ZULN_CALL TObject_Free(void* Self) {
  if (Self == nullptr) return;
  reinterpret_cast<TDestructor>(class_slot(class_of(Self), vmtDestroy))(Self, 1);
}

void ZULN_CALL TObject_DisposeOf(void* Self) { TObject_Free(Self); }
bool ZULN_CALL TObject_GetDisposed(void*) { return false; }
void ZULN_CALL TObject_CheckDisposed(void*) {}
TClass ZULN_CALL TObject_ClassType(void* Self) { return class_of(Self); }
TClass ZULN_CALL TObject_ClassParent(TClass Self) { return class_parent(Self); }
void* ZULN_CALL TObject_ClassInfo(TClass Self) {
  return reinterpret_cast<void*>(class_slot(Self, vmtTypeInfo));
}
int32_t ZULN_CALL TObject_InstanceSize(TClass Self) { return class_instance_size(Self); }

bool ZULN_CALL TObject_InheritsFrom(TClass Self, TClass AClass) {
  for (TClass c = Self; c != nullptr; c = class_parent(c))
    if (c == AClass) return true;
  return false;
}

bool ZULN_CALL TObject_Equals(void* Self, void* Obj) { return Self == Obj; }
int32_t ZULN_CALL TObject_GetHashCode(void* Self) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(Self));
}
int32_t ZULN_CALL TObject_SafeCallException(void*, void*, void*) {
  return static_cast<int32_t>(0x8000FFFF);
}
void ZULN_CALL TObject_AfterConstruction(void*) {}
void ZULN_CALL TObject_BeforeDestruction(void*) {}

void ZULN_CALL _ClassDestroy(void* Instance) {
  using FreeInstance = void(ZULN_CALL*)(void*);
  reinterpret_cast<FreeInstance>(class_slot(class_of(Instance), vmtFreeInstance))(Instance);
}

bool ZULN_CALL _IsClass(void* Child, TClass Parent) {
  return Child != nullptr && TObject_InheritsFrom(class_of(Child), Parent);
}

void* ZULN_CALL _AsClass(void* Child, TClass Parent) {
  if (Child != nullptr && !_IsClass(Child, Parent))
    ErrorAt(reInvalidCast, __builtin_return_address(0));
  return Child;
}

uint64_t ZULN_CALL _ObjSetup(void* Self, void* Descriptor) {
  auto result = [](void* instance, uintptr_t flag) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(instance)) |
           (static_cast<uint64_t>(flag) << 32);
  };
  if (Descriptor == nullptr) return result(Self, 0);
  auto* words = static_cast<const int32_t*>(Descriptor);
  int32_t size = words[ovtInstanceSize / 4];
  int32_t vmt_offset = words[ovtVmtPtrOffs / 4];
  if (Self != nullptr) {
    if (vmt_offset >= 0)
      *reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + vmt_offset) = Descriptor;
    return result(Self, 0);
  }
  void* p = _GetMem(size);
  if (p == nullptr) return result(nullptr, 0);
  zero_bytes(p, size);
  if (vmt_offset >= 0)
    *reinterpret_cast<void**>(static_cast<uint8_t*>(p) + vmt_offset) = Descriptor;
  return result(p, reinterpret_cast<uintptr_t>(Descriptor));
}

void ZULN_CALL _ObjCopy(void* Dest, void* Source, int32_t VmtPtrOffs) {
  void** dest_vmt = reinterpret_cast<void**>(static_cast<uint8_t*>(Dest) + VmtPtrOffs);
  void* descriptor = *dest_vmt;
  int32_t size = static_cast<const int32_t*>(descriptor)[ovtInstanceSize / 4];
  auto* d = static_cast<uint8_t*>(Dest);
  auto* s = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < size; ++i) d[i] = s[i];
  *dest_vmt = descriptor;
}

void* ZULN_CALL _Fail(void* Self, int32_t AllocFlag) {
  if (AllocFlag != 0) _FreeMem(Self);
  return nullptr;
}

}  // namespace System

// The exported System::TObject is the class reference, right behind the
// header of the record.
__asm__(".globl _System$TObject\n\t.set _System$TObject, _zuln_tobject_record + 88");

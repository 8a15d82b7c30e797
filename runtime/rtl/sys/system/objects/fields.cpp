// The managed fields of instances, through the init tables of their class
// records (vmtInitTable: the record type information of the fields each
// class declares, nil when it declares none).
//
// Creating: the classes whose init table is a tkMRecord with the RecFlags
// entry (operator count above roiRecFlags) and bit 0 set have custom record
// initialisers to run, root-most class first, so a derived class's
// initialisers see its ancestors' fields already set up. Freeing: every
// init table is finalised, the most derived class first.

#include "internal.h"

namespace System::detail {

namespace {
const TTypeInfo* init_table(TClass cls) {
  return reinterpret_cast<const TTypeInfo*>(class_slot(cls, vmtInitTable));
}

bool needs_initializers(const TTypeInfo* table) {
  if (table == nullptr || table->Kind != tkMRecord) return false;
  const uint8_t* d = type_data(table);
  uint32_t count;
  __builtin_memcpy(&count, d + 4, 4);
  auto* ops = reinterpret_cast<const TRecordOperatorTable*>(d + 8 + count * TFieldInfoSize);
  return ops->Count > roiRecFlags && (ops->RecFlags & 1) != 0;
}
}  // namespace

void run_record_initializers(TClass cls, void* instance) {
  if (cls == nullptr) return;
  run_record_initializers(class_parent(cls), instance);  // root-most first
  const TTypeInfo* table = init_table(cls);
  if (needs_initializers(table)) InvokeRecordInitializer(instance, table);
}

void finalize_fields(void* instance) {
  for (TClass c = class_of(instance); c != nullptr; c = class_parent(c))
    if (const TTypeInfo* table = init_table(c)) _FinalizeRecord(instance, table);
}

}  // namespace System::detail

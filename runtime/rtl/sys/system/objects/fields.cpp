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

#include "../managed/internal.h"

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

namespace {
struct FieldsWalk {
  void* instance;
  TClass next;  // the class whose table comes next
};

void ZULN_CALL finalize_from(void* arg) {
  auto* w = static_cast<FieldsWalk*>(arg);
  while (TClass c = w->next) {
    w->next = class_parent(c);
    if (const TTypeInfo* table = init_table(c)) _FinalizeRecord(w->instance, table);
  }
}

// The first exception: the ancestors' fields are still finalised (further
// exceptions swallowed) and the monitor destroyed; then it goes on, and
// FreeInstance frees the block on its way out.
void ZULN_CALL finalize_failed(void* arg) {
  auto* w = static_cast<FieldsWalk*>(arg);
  while (w->next != nullptr) try_except(finalize_from, swallow, w);
  TMonitor_Destroy(w->instance);
  _RaiseAgain();
}
}  // namespace

bool has_init_tables(TClass cls) {
  for (; cls != nullptr; cls = class_parent(cls))
    if (init_table(cls) != nullptr) return true;
  return false;
}

void finalize_fields(void* instance) {
  TClass c = class_of(instance);
  while (c != nullptr && init_table(c) == nullptr) c = class_parent(c);
  if (c == nullptr) return;  // no managed fields: no frame
  FieldsWalk w{instance, c};
  try_except(finalize_from, finalize_failed, &w);
}

}  // namespace System::detail

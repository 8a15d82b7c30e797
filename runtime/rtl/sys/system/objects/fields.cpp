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

namespace {
// The classes whose initialisers run, linked root-most first; each step
// lives in the frame of the recursion that found it.
struct InitStep {
  const TTypeInfo* table;
  InitStep* next;  // towards the derived class
  InitStep* prev;  // towards the root
};
struct InitWalk {
  void* instance;
  InitStep* current;
};

void ZULN_CALL run_steps(void* arg) {
  auto* w = static_cast<InitWalk*>(arg);
  for (; w->current != nullptr; w->current = w->current->next)
    InvokeRecordInitializer(w->instance, w->current->table);
}

struct FinalizeOne {
  void* instance;
  const TTypeInfo* table;
};
void ZULN_CALL finalize_one(void* arg) {
  auto* f = static_cast<FinalizeOne*>(arg);
  _FinalizeRecord(f->instance, f->table);
}

// A later class's initialiser raised (its own record undid itself): the
// classes initialised before it are finalised, the latest first, further
// exceptions swallowed, and the first one goes on.
void ZULN_CALL undo_steps(void* arg) {
  auto* w = static_cast<InitWalk*>(arg);
  for (InitStep* s = w->current->prev; s != nullptr; s = s->prev) {
    FinalizeOne f{w->instance, s->table};
    try_except(finalize_one, swallow, &f);
  }
  _RaiseAgain();
}

void collect_and_run(TClass cls, void* instance, InitStep* derived_side) {
  if (cls == nullptr) {
    if (derived_side == nullptr) return;
    InitWalk w{instance, derived_side};
    if (derived_side->next == nullptr)
      run_steps(&w);  // one class: its record undoes itself
    else
      try_except(run_steps, undo_steps, &w);
    return;
  }
  const TTypeInfo* table = init_table(cls);
  if (!needs_initializers(table)) return collect_and_run(class_parent(cls), instance, derived_side);
  InitStep step{table, derived_side, nullptr};
  if (derived_side != nullptr) derived_side->prev = &step;
  collect_and_run(class_parent(cls), instance, &step);
}
}  // namespace

void run_record_initializers(TClass cls, void* instance) {
  collect_and_run(cls, instance, nullptr);
}

bool has_record_initializers(TClass cls) {
  for (; cls != nullptr; cls = class_parent(cls))
    if (needs_initializers(init_table(cls))) return true;
  return false;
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

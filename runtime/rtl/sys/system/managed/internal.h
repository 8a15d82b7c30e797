// What the managed-data files share. See typeinfo.cpp for the records and
// the rules every walk follows.
#pragma once

#include <zuln/exceptions.h>
#include <zuln/lifecycle.h>
#include <zuln/managed.h>
#include <zuln/memory.h>
#include <zuln/objects.h>
#include <zuln/primitives.h>
#include <zuln/strings.h>
#include <zuln/weakrefs.h>

namespace System::detail {

// ---- guard.S ----------------------------------------------------------------
// try body(arg) except handler(arg) end, as a compiled try/except: a
// registration on the thread's chain whose descriptor jumps to
// _HandleAnyException. The handler runs inside the except block, so it may
// end with _RaiseAgain; when it returns, the exception is done with and the
// answer is true. False: the body returned normally.
using GuardProc = void(ZULN_CALL*)(void* arg);
bool ZULN_CALL try_except(GuardProc body, GuardProc handler, void* arg) __asm__("_zuln_try_except");
void ZULN_CALL swallow(void* arg);  // an empty handler

// ---- typeinfo.cpp -------------------------------------------------------------

[[noreturn]] void invalid_kind();  // reInvalidPtr at the caller of the routine

inline PTypeInfo deref(PPTypeInfo cell) { return cell != nullptr ? *cell : nullptr; }

struct RecordView {
  uint32_t size;
  uint32_t count;
  const TFieldInfo* fields;
  const TRecordOperatorTable* ops;  // nil unless tkMRecord
};
inline RecordView record_of(PTypeInfo ti) {
  const uint8_t* d = type_data(ti);
  RecordView r;
  __builtin_memcpy(&r.size, d, 4);
  __builtin_memcpy(&r.count, d + 4, 4);
  r.fields = reinterpret_cast<const TFieldInfo*>(d + 8);
  r.ops = ti->Kind == tkMRecord
              ? reinterpret_cast<const TRecordOperatorTable*>(d + 8 + r.count * TFieldInfoSize)
              : nullptr;
  return r;
}
inline const TArrayTypeData* array_of(PTypeInfo ti) {
  return reinterpret_cast<const TArrayTypeData*>(type_data(ti));
}
inline PDynArrayTypeInfo dyn_of(PTypeInfo ti) {
  return reinterpret_cast<PDynArrayTypeInfo>(type_data(ti));
}
// The index of the weak marker in the list, or count when there is none.
inline uint32_t weak_marker(const RecordView& r) {
  for (uint32_t i = 0; i < r.count; ++i)
    if (r.fields[i].TypeInfo == nullptr) return i;
  return r.count;
}
// The operators that exist (Count greater than the index); nil otherwise.
inline TRecordInitializer initializer_of(const TRecordOperatorTable* ops) {
  return ops != nullptr && ops->Count > roiInitializer ? ops->Initializer : nullptr;
}
inline TRecordFinalizer finalizer_of(const TRecordOperatorTable* ops) {
  return ops != nullptr && ops->Count > roiFinalizer ? ops->Finalizer : nullptr;
}
inline TRecordAssignOperator assign_of(const TRecordOperatorTable* ops) {
  return ops != nullptr && ops->Count > roiAssignOperator ? ops->AssignOperator : nullptr;
}
// The step between consecutive values of a managed kind (0 for others).
uint32_t element_size(PTypeInfo ti);

// ---- dynarray.cpp ----------------------------------------------------------------
inline TDynArrayRec* dyn_rec(const void* a) {
  return reinterpret_cast<TDynArrayRec*>(reinterpret_cast<uintptr_t>(a) - sizeof(TDynArrayRec));
}
// The record walks' inline forms of _DynArrayAsg into an empty destination
// (false: not that case, use the routine) and of _DynArrayClear for an
// array whose elements are plain bytes. Same protocol as dynarray.cpp.
inline bool share_array_into_empty(void*& dest, void* src) {
  if (dest != nullptr || src == nullptr || dyn_rec(src)->RefCnt < 0) return false;
  __atomic_add_fetch(&dyn_rec(src)->RefCnt, 1, __ATOMIC_SEQ_CST);
  dest = src;
  return true;
}
inline void release_plain_array(void*& cell) {
  void* p = cell;
  if (p == nullptr) return;
  cell = nullptr;
  TDynArrayRec* r = dyn_rec(p);
  int32_t count = r->RefCnt;
  if (count <= 0) return;  // a constant
  if (count == 1 || __atomic_sub_fetch(&r->RefCnt, 1, __ATOMIC_SEQ_CST) == 0) _FreeMem(r);
}

}  // namespace System::detail

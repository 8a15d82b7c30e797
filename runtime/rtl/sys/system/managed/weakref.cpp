// Which types hold weak references, so that a dynamic array of them must
// relocate its elements through MoveArray (the weak registrations follow
// the addresses) instead of raw reallocation.
//
// A record holds them when its field list has the weak marker, or when a
// field is a static array or record that holds them. Managed records are
// inspected like records: a dynamic array of managed records with weak
// fields must not be moved as raw bytes either. RegisteredTypeInfoTable
// holds one answer known in advance; SysHasWeakRef keeps the last question
// and its answer in the calling thread's TThreadVars.

#include "internal.h"

namespace System {

constinit TRegisteredTypeInfo RegisteredTypeInfoTable[1] = {{nullptr, false}};

bool ZULN_CALL InternalHasWeakRef(PTypeInfo TypeInfo) {
  while (TypeInfo != nullptr) {
    if (TypeInfo == RegisteredTypeInfoTable[0].t) return RegisteredTypeInfoTable[0].v;
    switch (TypeInfo->Kind) {
      case tkArray:
        TypeInfo = detail::deref(detail::array_of(TypeInfo)->ElType);
        continue;
      case tkRecord:
      case tkMRecord: {
        detail::RecordView r = detail::record_of(TypeInfo);
        for (uint32_t i = 0; i < r.count; ++i) {
          PPTypeInfo cell = r.fields[i].TypeInfo;
          if (cell == nullptr) return true;
          uint8_t k = (*cell)->Kind;
          if ((k == tkArray || k == tkRecord || k == tkMRecord) && InternalHasWeakRef(*cell))
            return true;
        }
        return false;
      }
      default:
        return false;
    }
  }
  return false;
}

bool ZULN_CALL SysHasWeakRef(PTypeInfo TypeInfo) {
  SysInit::TThreadVars* tv = SysInit::_GetTls();
  if (TypeInfo != nullptr && tv->WeakRefTypeInfo == TypeInfo) return tv->WeakRefAnswer;
  bool answer = InternalHasWeakRef(TypeInfo);
  tv->WeakRefTypeInfo = const_cast<TTypeInfo*>(TypeInfo);
  tv->WeakRefAnswer = answer;
  return answer;
}

void ZULN_CALL RegisterWeakRefTypeInfo(PTypeInfo TypeInfo, bool HasWeakRef, int32_t Index) {
  if (Index != 0) return;  // the table has one entry
  RegisteredTypeInfoTable[0].t = TypeInfo;
  RegisteredTypeInfoTable[0].v = HasWeakRef;
  // The calling thread's cache may hold an answer the entry now overrides
  // (for the new type, or the one it replaces). Other threads' caches are
  // not reached: register before the type is used.
  SysInit::_GetTls()->WeakRefTypeInfo = nullptr;
}

}  // namespace System

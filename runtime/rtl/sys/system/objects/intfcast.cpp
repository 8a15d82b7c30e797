// Interface tables of classes, and casting an interface reference to the
// object behind it: the interface is
// asked (QueryInterface, slot 0 of its method table) for ObjCastGUID, which
// an object of this object model answers with its own address, uncounted.

#include "internal.h"

namespace System {

namespace {
// The object behind intf, or nil; *answer is QueryInterface's result.
void* object_behind(void* intf, int32_t* answer) {
  auto query = reinterpret_cast<TQueryInterface>((*static_cast<void***>(intf))[0]);
  void* obj = nullptr;
  *answer = query(intf, &ObjCastGUID, &obj);
  return obj;
}
}  // namespace

const TInterfaceTable* ZULN_CALL TObject_GetInterfaceTable(TClass Self) {
  return reinterpret_cast<const TInterfaceTable*>(class_slot(Self, vmtIntfTable));
}

const TInterfaceEntry* ZULN_CALL TObject_GetInterfaceEntry(TClass Self, const TGUID& IID) {
  auto* want = reinterpret_cast<const uint32_t*>(&IID);
  for (TClass c = Self; c != nullptr; c = class_parent(c)) {
    const TInterfaceTable* table = TObject_GetInterfaceTable(c);
    if (table == nullptr) continue;
    for (int32_t i = 0; i < table->EntryCount; ++i) {
      auto* have = reinterpret_cast<const uint32_t*>(&table->Entries[i].IID);
      if (have[0] == want[0] && have[1] == want[1] && have[2] == want[2] && have[3] == want[3])
        return &table->Entries[i];
    }
  }
  return nullptr;
}

void* ZULN_CALL _IntfAsClass(void* Intf, TClass Parent) {
  void* caller = __builtin_return_address(0);
  if (Intf == nullptr) return nullptr;
  int32_t answer;
  void* obj = object_behind(Intf, &answer);
  if (answer != 0) ErrorAt(reIntfCastError, caller);
  if (obj != nullptr && !_IsClass(obj, Parent)) ErrorAt(reInvalidCast, caller);
  return obj;
}

void* ZULN_CALL _SafeIntfAsClass(void* Intf, TClass Parent) {
  if (Intf == nullptr) return nullptr;
  int32_t answer;
  void* obj = object_behind(Intf, &answer);
  if (answer != 0 || !_IsClass(obj, Parent)) return nullptr;
  return obj;
}

bool ZULN_CALL _IntfIsClass(void* Intf, TClass Parent) {
  return _SafeIntfAsClass(Intf, Parent) != nullptr;
}

}  // namespace System

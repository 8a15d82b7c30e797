// Casting an interface reference to the object behind it: the interface is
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

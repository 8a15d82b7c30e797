// Interface references as compiled code assigns and drops them. A reference
// is a pointer to a word holding the method table; slots 1 and 2 are
// IInterface's _AddRef and _Release, stdcall with the reference as their
// argument. The variables themselves are not locked: only the counts behind
// them are atomic, and that is the object's business.

#include "internal.h"

namespace System {

namespace {
using TCountMethod = int32_t(ZULN_STDCALL*)(void* Self);

inline void call_slot(void* intf, int slot) {
  reinterpret_cast<TCountMethod>((*static_cast<void***>(intf))[slot])(intf);
}
}  // namespace

void* ZULN_CALL _IntfClear(void*& Dest) {
  void* old = Dest;
  if (old != nullptr) {
    // Cleared first, so a _Release that reaches the variable again (a
    // destructor clearing its own field) sees nil.
    Dest = nullptr;
    call_slot(old, 2);
  }
  return &Dest;
}

void ZULN_CALL _IntfCopy(void*& Dest, void* Source) {
  // Counting the new one before releasing the old one makes Dest := Dest,
  // and a Source kept alive only by Dest, safe.
  if (Source != nullptr) call_slot(Source, 1);
  void* old = Dest;
  Dest = Source;
  if (old != nullptr) call_slot(old, 2);
}

void ZULN_CALL _IntfAddRef(void* Dest) {
  if (Dest != nullptr) call_slot(Dest, 1);
}

}  // namespace System

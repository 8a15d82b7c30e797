// Stand-ins for the weak-reference routines until the objects/ ones land:
// they store and clear the reference without counting and register nothing,
// so a destroyed target is not cleared from its weak fields. Not exported.

#include "internal.h"

namespace System {

void ZULN_CALL _IntfWeakCopy(void*& Dest, void* Source) { Dest = Source; }

void* ZULN_CALL _IntfWeakClear(void*& Dest) {
  Dest = nullptr;
  return &Dest;
}

}  // namespace System

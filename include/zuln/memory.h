// Memory manager: the front-end routines every allocation of compiled code
// and of the package goes through.
#pragma once

#include "abi.h"

namespace System {

// Size <= 0 gives nil; a failed allocation raises reOutOfMemory.
void* ZULN_CALL _GetMem(int32_t Size) ZULN_LINK(System, _GetMem);
// nil gives 0; a block the manager does not know raises reInvalidPtr.
int32_t ZULN_CALL _FreeMem(void* P) ZULN_LINK(System, _FreeMem);
// Resizes the block in P and stores its (possibly moved) address back into P;
// NewSize 0 frees it and sets P nil, a nil P allocates. Only P is to be
// relied on after the call.
void* ZULN_CALL _ReallocMem(void*& P, int32_t NewSize) ZULN_LINK(System, _ReallocMem);

}  // namespace System

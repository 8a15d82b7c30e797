// The memory manager's front end.
#pragma once

#include "abi.h"

namespace System {

void* ZULN_CALL _GetMem(int32_t Size) ZULN_LINK(System, _GetMem);
int32_t ZULN_CALL _FreeMem(void* P) ZULN_LINK(System, _FreeMem);
void* ZULN_CALL _ReallocMem(void*& P, int32_t NewSize) ZULN_LINK(System, _ReallocMem);

}  // namespace System

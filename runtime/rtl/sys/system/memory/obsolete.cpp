// Mark and Release belonged to a heap that the memory manager replaced;
// calls left in old programs end with reInvalidPtr.

#include "internal.h"

namespace System {

void ZULN_CALL Mark(void*&) { Error(reInvalidPtr); }
void ZULN_CALL Release(void*&) { Error(reInvalidPtr); }

}  // namespace System

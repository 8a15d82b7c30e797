// What the memory-manager files share with the rest of the System unit.
#pragma once

#include <zuln/zuln.h>

namespace System::detail {

// heap.cpp
void InitializeMemoryManager();
void FinalizeMemoryManager();

}  // namespace System::detail

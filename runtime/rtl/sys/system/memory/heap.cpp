// The memory manager's start-up and shutdown steps. The allocator itself is
// not in the package yet: nothing to set up or release.

#include "internal.h"

namespace System::detail {

void InitializeMemoryManager() {}
void FinalizeMemoryManager() {}

}  // namespace System::detail

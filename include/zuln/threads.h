// Threads and processor count (the part start-up needs).
#pragma once

#include "abi.h"

namespace System {

extern bool IsMultiThread ZULN_LINK(System, IsMultiThread);
extern int32_t CPUCount ZULN_LINK(System, CPUCount);

int32_t ZULN_CALL GetCPUCount() ZULN_LINK(System, GetCPUCount);

}  // namespace System

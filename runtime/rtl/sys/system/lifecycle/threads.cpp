// Threads: the multi-threading flag and the processor count.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

constinit bool IsMultiThread = false;
constinit int32_t CPUCount = 1;

int32_t ZULN_CALL GetCPUCount() {
  win::SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return static_cast<int32_t>(info.dwNumberOfProcessors);
}

}  // namespace System

// Waiting for a memory-manager lock; the protocol is described in locks.h.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System::detail {

bool sleep_initial() {
  if (NeverSleepOnMMThreadContention) return false;
  Sleep(InitialSleepTime);
  return true;
}

void sleep_additional() { Sleep(AdditionalSleepTime); }

__attribute__((noinline)) void ZULN_CALL lock_slow(bool* lock, bool spin) {
  for (;;) {
    if (try_lock(lock)) return;
    if (spin) spin_hint();
    if (!sleep_initial()) continue;
    if (try_lock(lock)) return;
    sleep_additional();
  }
}

}  // namespace System::detail

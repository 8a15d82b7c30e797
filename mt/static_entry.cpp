// The static form's thread notifications: a callback in the program's
// thread-local-storage directory, which the OS calls for every thread's
// attach and detach (threads of BeginThread and of the OS alike). Linked
// in by the call in ZulnMt::Install. See cache.cpp.

#include <windows.h>

#include "internal.h"

namespace {

void NTAPI thread_callback(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_DETACH) ZulnMt::detail::release_thread_cache();
}

}  // namespace

// The callback array of the image's TLS directory lies between the C
// run-time's markers in .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLM"), used))
const PIMAGE_TLS_CALLBACK zuln_mt_thread_callback = thread_callback;

namespace ZulnMt::detail {
void attach_form() {}
}  // namespace ZulnMt::detail

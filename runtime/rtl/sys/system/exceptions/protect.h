// The run-time's own try/finally (protect.cpp), on its own so that code
// below the exception layer (monitors) can clean up on an unwind without
// reaching the exception and object records. Includes nothing.
#pragma once

namespace System::detail {

// Runs body(arg); when an exception unwinds through the call, runs
// on_unwind(arg) during the unwind and lets the exception go on; on a normal
// return runs on_unwind(arg) too. The try/finally of the run-time's own C++.
void call_with_finally(void (*body)(void*), void (*on_unwind)(void*), void* arg);

}  // namespace System::detail

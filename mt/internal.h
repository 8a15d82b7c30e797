// What the module's files share. The design is described in cache.cpp.
#pragma once

#include <zuln/mt.h>

namespace ZulnMt::detail {

// ---- cache.cpp -----------------------------------------------------------
// Install and uninstall the table (see ZulnMt::Install, Uninstall).
bool install();
void uninstall();
bool is_installed();
// The calling thread's cache back to the package and its record freed: the
// thread ends.
void release_thread_cache();
// The calling thread's cached blocks and the depot's back to the package;
// the thread's record stays.
void flush();
// Takes the module's exit procedure out of the chain when it is still the
// first (a DLL unloaded before the program ends).
void unlink_exit_procedure();
void cache_totals(CacheTotals* totals);

// ---- dll_entry.cpp or static_entry.cpp -----------------------------------
// Whatever the form needs for thread detach beside installing: nothing for
// the DLL (its entry sees the notifications); the static form's object
// carries the thread callback that the call links in.
void attach_form();

}  // namespace ZulnMt::detail

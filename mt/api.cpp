// The module's public routines (zuln/mt.h); the DLL exports them under
// their link names (zuln-mt.def). See cache.cpp.

#include "internal.h"

namespace ZulnMt {

bool ZULN_CALL Install() {
  detail::attach_form();
  return detail::install();
}

void ZULN_CALL Uninstall() { detail::uninstall(); }

bool ZULN_CALL Installed() { return detail::is_installed(); }

void ZULN_CALL Flush() { detail::flush(); }

void ZULN_CALL GetCacheTotals(CacheTotals* totals) { detail::cache_totals(totals); }

}  // namespace ZulnMt

// What a kit library defines and may use. Kit libraries have no C runtime:
// their entry point is KitLibEntry (lib_entry.S), and they define the C
// symbols it passes to _StartLib and their main block.
#pragma once

#include <zuln/zuln.h>

extern "C" {
extern System::PackageInfoTable kit_library_units;
extern System::TLibModule kit_library_module;
extern System::TTlsProcTable kit_library_tls;
extern System::TDLLProcEx kit_library_hook;
extern Zuln::TProcedure kit_library_main;
}

namespace kit {
void lib_out(const char* text);
}

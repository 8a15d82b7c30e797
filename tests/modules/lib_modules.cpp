// A library built against the package with nothing of its own but a
// variable that tests locate through its export.

#include <kit/library.h>

extern "C" {
__declspec(dllexport) constinit int lib_modules_data = 42;
}
extern "C" __declspec(dllexport) int ZULN_CALL lib_modules_code() { return lib_modules_data; }

namespace {
void ZULN_CALL nothing() {}
constinit System::PackageUnitEntry units[] = {
    {SysInit::initialization, SysInit::Finalization},
    {System::initialization, System::Finalization},
};
}  // namespace

extern "C" {
constinit System::PackageInfoTable kit_library_units{2, units, {}};
constinit System::TLibModule kit_library_module{};
constinit System::TTlsProcTable kit_library_tls = {nothing, nothing, nothing, nothing};
constinit System::TDLLProcEx kit_library_hook = nullptr;
constinit Zuln::TProcedure kit_library_main = nothing;
}

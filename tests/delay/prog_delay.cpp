// A program with delayed imports of its own and its own copy of the
// delay-load helper; a unit of its own runs the helper's shutdown.
//   shutdown   calls dl_target once; the unit's finalisation unloads it
//   norva      a call whose descriptor lacks the RVA attribute, with a
//              handler that resumes the helper's exception

#include <kit/kit.h>

#include <windows.h>

#include <cstring>

#include "delay_shared.h"

extern "C" int bound_fake() { return 555; }

namespace {

const char* mode = "";

void ZULN_CALL delay_fini() {
  SysInit::ShutdownDelayHelp2();
  kit::out("after shutdown\n");
}
void ZULN_CALL nothing() {}

LONG WINAPI resume_invalid(EXCEPTION_POINTERS* p) {
  return p->ExceptionRecord->ExceptionCode == SysInit::kDelayInvalidParameter
             ? EXCEPTION_CONTINUE_EXECUTION
             : EXCEPTION_CONTINUE_SEARCH;
}

void main_block() {
  if (std::strcmp(mode, "shutdown") == 0) {
    kit::outf("std_mul=%d\n", std_mul_delayed(6, 7));
  } else if (std::strcmp(mode, "norva") == 0) {
    AddVectoredExceptionHandler(1, resume_invalid);
    kit::out("calling\n");
    without_rva();
    kit::out("returned\n");
  }
}

System::PackageUnitEntry units[] = {kit::kSysInitUnit, kit::kSystemUnit, {nothing, delay_fini}};
System::PackageInfoTable table{3, units, {}};
System::TLibModule module{};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) mode = argv[1];
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}

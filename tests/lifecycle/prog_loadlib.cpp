// A program built against the package that loads lib_units.dll: the library
// must leave IsLibrary and Default8087CW alone, get its thread
// notifications, and finalise its units when it is freed.

#include <kit/kit.h>

#include <windows.h>

#include <cstring>

namespace {

System::PackageUnitEntry units[] = {kit::kSysInitUnit, kit::kSystemUnit};
System::PackageInfoTable table{2, units, {}};
System::TLibModule module{};

DWORD WINAPI thread_body(void*) { return 0; }

void main_block() {
  uint16_t default_cw = System::Default8087CW;
  uint16_t other_cw = 0x127F;
  __asm__ volatile("fldcw %0" ::"m"(other_cw));
  HMODULE lib = LoadLibraryA("lib_units.dll");
  kit::outf("loaded %s\n", lib ? "yes" : "no");
  kit::outf("IsLibrary %d\n", System::IsLibrary ? 1 : 0);
  kit::outf("Default8087CW %s\n", System::Default8087CW == default_cw ? "kept" : "changed");
  kit::outf("ExitCode %d\n", static_cast<int>(System::ExitCode));
  System::TInitContext before = System::InitContext;
  HANDLE t = CreateThread(nullptr, 0, thread_body, nullptr, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  kit::outf("context clean %d\n", System::DLLThreadContext.ExcFrame == nullptr ? 1 : 0);
  kit::outf("main context untouched %d\n",
            std::memcmp(&before, &System::InitContext, sizeof before) == 0 ? 1 : 0);
  if (lib) FreeLibrary(lib);
  kit::out("freed\n");
}

}  // namespace

int main() {
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}

// A program built against the package whose main block calls the routine
// named on its command line; numbers_test.cpp checks how it ends.

#include <kit/kit.h>

#include <cstring>

namespace {

const char* scene = "";

System::PackageUnitEntry units[] = {kit::kSysInitUnit, kit::kSystemUnit};
System::PackageInfoTable table{2, units, {}};
System::TLibModule module{};

void main_block() {
  void* p = nullptr;
  if (std::strcmp(scene, "mark") == 0) System::Mark(p);
  if (std::strcmp(scene, "release") == 0) System::Release(p);
  kit::out("returned\n");
}

}  // namespace

int main(int argc, char** argv) {
  scene = argc > 1 ? argv[1] : "";
  System::IsConsole = true;  // the error report goes to standard output
  kit::run_program(&table, &module, main_block);
}

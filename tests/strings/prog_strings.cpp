// A program built against the package whose string operation fails with no
// ErrorProc installed, so the run-time error ends the program:
//   prog_strings intover       a UnicodeString too long for its block size
//   prog_strings limit         a concatenation of 2^30 units
//   prog_strings outofmemory   a size the allocator cannot give

#include <kit/kit.h>
#include <kit/strings.h>

#include <cstring>

namespace {

System::PackageUnitEntry units[] = {kit::kSysInitUnit, kit::kSystemUnit};
System::PackageInfoTable table{2, units, {}};
System::TLibModule module{};
const char* scene = "";

struct alignas(8) Fake {
  System::StrRec rec;
  char16_t chars[2];
};
Fake half{{1200, 2, -1, 1 << 29}, {u'x', 0}};

void main_block() {
  char16_t* d = nullptr;
  kit::out("main\n");
  if (std::strcmp(scene, "intover") == 0) System::_NewUnicodeString(1073741818);
  if (std::strcmp(scene, "limit") == 0) System::_UStrCat3(d, half.chars, half.chars);
  if (std::strcmp(scene, "outofmemory") == 0) System::_NewUnicodeString(1073741816);
  kit::out("not reached\n");
}

}  // namespace

int main(int argc, char** argv) {
  scene = argc > 1 ? argv[1] : "";
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}

// A program built against the package that ends with a run-time error of
// this file's routines, no ErrorProc installed:
//   prog_errors dyna        a dynamic method no class provides (210)
//   prog_errors marshal     TMarshal.Create (204)
//   prog_errors widestring  an OLE string the OS refuses (203)

#include <kit/classes.h>
#include <kit/kit.h>
#include <kit/tables.h>

#include <cstring>

namespace {

System::PackageUnitEntry units[] = {kit::kSysInitUnit, kit::kSystemUnit};
System::PackageInfoTable table{2, units, {}};
System::TLibModule module{};
const char* scene = "";

void main_block() {
  kit::out("main\n");
  if (std::strcmp(scene, "dyna") == 0) {
    static kit::ClassRecord c;
    kit::derive_class(c, "TNoDynamics", 8, &System::TObject);
    struct {
      System::TClass cls;
      void* monitor;
    } obj{c.ref(), nullptr};
    kit::CallDynaInst(&obj, 0, 0, 0, 0, 0x0123);
  }
  if (std::strcmp(scene, "marshal") == 0)
    System::TMarshal_Create(const_cast<System::TMarshalClass*>(&System::TMarshal), 1);
  if (std::strcmp(scene, "widestring") == 0) {
    char16_t* d = nullptr;
    System::_WStrFromPWCharLen(d, nullptr, 0x40000000);
  }
  kit::out("not reached\n");
}

}  // namespace

int main(int argc, char** argv) {
  scene = argc > 1 ? argv[1] : "";
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}

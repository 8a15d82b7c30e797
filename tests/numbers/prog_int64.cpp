// A program built against the package whose main block divides by zero with
// the 64-bit helper named on its command line ("lldiv small", "llumod
// large", ...); int64_test.cpp checks that it ends with run-time error 200.
// "valext" reads a text beyond the extended range (run-time error 205).

#include <kit/int64.h>
#include <kit/kit.h>

#include <cstring>

namespace {

const char* routine = "";
bool large = false;

System::PackageUnitEntry units[] = {kit::kSysInitUnit, kit::kSystemUnit};
System::PackageInfoTable table{2, units, {}};
System::TLibModule module{};

void main_block() {
  volatile int64_t zero = 0;
  int64_t a = large ? 0x123456789ABCDEF0 : 12345;
  int64_t r = 0;
  if (std::strcmp(routine, "lldiv") == 0) r = System::_lldiv(a, zero);
  if (std::strcmp(routine, "lldivo") == 0) kit::lldivo(a, zero, r);
  if (std::strcmp(routine, "lludiv") == 0)
    r = int64_t(System::_lludiv(uint64_t(a), uint64_t(zero)));
  if (std::strcmp(routine, "llmod") == 0) r = System::_llmod(a, zero);
  if (std::strcmp(routine, "llmodo") == 0) kit::llmodo(a, zero, r);
  if (std::strcmp(routine, "llumod") == 0)
    r = int64_t(System::_llumod(uint64_t(a), uint64_t(zero)));
  if (std::strcmp(routine, "muldiv") == 0) r = System::_MulDivInt64(a, a, zero);
  if (std::strcmp(routine, "muldivmod") == 0) r = System::_MulDivModInt64(a, 3, zero, &r);
  if (std::strcmp(routine, "valext") == 0) {
    // Beyond the extended range under the default control word.
    char16_t text[] = u"1E4933";
    char16_t* s = nullptr;
    System::_UStrFromPWChar(s, text);
    int32_t code;
    long double v = System::_ValExt(s, code);
    kit::outf("returned %d\n", int(v > 0));
  }
  kit::outf("returned %lld\n", static_cast<long long>(r));
}

}  // namespace

int main(int argc, char** argv) {
  routine = argc > 1 ? argv[1] : "";
  large = argc > 2 && std::strcmp(argv[2], "large") == 0;
  System::IsConsole = true;  // the error report goes to standard output
  kit::run_program(&table, &module, main_block);
}

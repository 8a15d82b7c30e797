// A program built against zuln.dll that publishes its memory manager in its
// first unit and loads lib_share.dll, a library built on zuln2.dll that
// joins it: strings and objects cross both ways, the library's expected
// leak is honoured by the program's leak report, and the library, still
// loaded when the program ends, frees its string in its own finalisation.

#include <kit/kit.h>

#include <windows.h>

#include <cstring>

namespace {

bool published = false;
void ZULN_CALL publish_init() { published = System::ShareMemoryManager(); }
void ZULN_CALL publish_fin() {}

System::PackageUnitEntry units[] = {
    kit::kSysInitUnit, kit::kSystemUnit, {publish_init, publish_fin}};
System::PackageInfoTable table{3, units, {}};
System::TLibModule module{};

void main_block() {
  System::ReportMemoryLeaksOnShutdown = true;
  kit::outf("published %d\n", published ? 1 : 0);
  HMODULE lib = LoadLibraryA("lib_share.dll");
  if (lib == nullptr) {
    kit::out("no library\n");
    return;
  }
  auto joined = reinterpret_cast<bool (*)()>(GetProcAddress(lib, "lib_joined"));
  auto answer = reinterpret_cast<char16_t* (*)(char16_t*)>(GetProcAddress(lib, "lib_answer"));
  auto make_object = reinterpret_cast<void* (*)(void*)>(GetProcAddress(lib, "lib_make_object"));
  auto free_object = reinterpret_cast<void (*)(void*)>(GetProcAddress(lib, "lib_free_object"));
  kit::outf("library joined %d\n", joined() ? 1 : 0);

  // A string made here, grown and released by the library; its answer,
  // made there, released here.
  char16_t* s = nullptr;
  System::_UStrFromPWChar(s, u"made by the program");
  char16_t* a = answer(s);
  const char16_t expected[] = u"made by the program, seen by the library";
  bool same = true;
  for (size_t i = 0; i < sizeof expected / 2; ++i) same = same && a[i] == expected[i];
  kit::outf("answer %d\n", same ? 1 : 0);
  System::_UStrClr(a);

  // An object made there and freed here, and one made here and freed there.
  void* theirs = make_object(const_cast<void*>(static_cast<const void*>(&System::TObject)));
  System::TObject_Free(theirs);
  void* ours =
      System::TObject_Create(const_cast<void*>(static_cast<const void*>(&System::TObject)), 1);
  free_object(ours);
  kit::out("objects crossed\n");
  // The library stays loaded: the OS detaches it after this program's end.
}

}  // namespace

int main() {
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}

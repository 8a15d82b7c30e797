// A kit library built on zuln2.dll, the second copy of the package (no C
// runtime). Its first unit joins the manager that the program published on
// zuln.dll, keeps a string alive as an expected leak, and frees it in its
// finalisation, which runs after the program's own shutdown.

#include <kit/library.h>
#include <kit/strings.h>

namespace {

bool joined = false;
constinit kit::UnicodeConstant suffix(u", seen by the library");
char16_t* kept = nullptr;

void ZULN_CALL join_init() {
  joined = System::AttemptToUseSharedMemoryManager();
  System::_UStrFromPWChar(kept, u"kept by the library until its finalisation");
  System::RegisterExpectedMemoryLeak(reinterpret_cast<char*>(kept) - sizeof(System::StrRec));
}

void ZULN_CALL join_fin() {
  // Frees into the publisher's heap, after the publisher's finalisation.
  System::_UStrClr(kept);
  kit::lib_out("library freed its string\n");
}

void ZULN_CALL nothing() {}

constinit System::PackageUnitEntry units[] = {
    {SysInit::initialization, SysInit::Finalization},
    {System::initialization, System::Finalization},
    {join_init, join_fin},
};

}  // namespace

extern "C" {
constinit System::PackageInfoTable kit_library_units{3, units, {}};
constinit System::TLibModule kit_library_module{};
constinit System::TTlsProcTable kit_library_tls = {nothing, nothing, nothing, nothing};
constinit System::TDLLProcEx kit_library_hook = nullptr;
constinit Zuln::TProcedure kit_library_main = nullptr;

__declspec(dllexport) bool lib_joined() { return joined && System::IsMemoryManagerSet(); }

// "<s>, seen by the library" in a new string; s is released.
__declspec(dllexport) char16_t* lib_answer(char16_t* s) {
  System::_UStrCat(s, suffix.value());
  char16_t* answer = nullptr;
  System::_UStrAsg(answer, s);
  System::_UStrClr(s);
  return answer;
}

__declspec(dllexport) void* lib_make_object(void* cls) { return System::TObject_Create(cls, 1); }
__declspec(dllexport) void lib_free_object(void* obj) { System::TObject_Free(obj); }
}

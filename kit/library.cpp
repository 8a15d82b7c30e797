// The part of a kit library's entry code written in C++: the module record
// of the library gets its handle and enters the module list at process
// attach. Kit libraries have no C runtime, so this file uses no C++ library.

#include <kit/library.h>

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(void*, const void*, unsigned long, unsigned long*,
                                              void*);

void ZULN_CALL kit_library_notify(uintptr_t instance, uint32_t reason) {
  if (reason != 1) return;
  kit_library_module.Instance = instance;
  System::RegisterModule(&kit_library_module);
}
}

namespace kit {
void lib_out(const char* text) {
  unsigned long n = 0;
  while (text[n] != 0) ++n;
  unsigned long written;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, n, &written, nullptr);
}
}  // namespace kit

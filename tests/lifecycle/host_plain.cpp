// A host that is not built against the package: it loads lib_units.dll or
// the package itself at run time.

#include <zuln/zuln.h>

#include <windows.h>

#include <cstdio>
#include <cstring>

// Plays the scene named by its first argument and prints what it finds as transcript lines for a
// test to compare. The "lib" scene loads and frees a library and prints the package state seen in
// between; the "package" scene looks up the package's entry points by name and calls Initialize,
// then Finalize. A known scene returns 0, an unknown one 99.
int main(int argc, char** argv) {
  const char* scene = argc > 1 ? argv[1] : "";
  if (std::strcmp(scene, "lib") == 0) {
    // Loaded before the library so that a Default8087CW of 127F can be traced back to this host.
    uint16_t cw = 0x127F;
    __asm__ volatile("fldcw %0" ::"m"(cw));
    HMODULE lib = LoadLibraryA("lib_units.dll");
    std::printf("loaded %s\n", lib ? "yes" : "no");
    std::printf("IsLibrary %d\n", System::IsLibrary ? 1 : 0);
    std::printf("Default8087CW %04X\n", System::Default8087CW);
    std::printf("MainInstance %u\n", static_cast<unsigned>(System::MainInstance));
    // The library writes its own lines while it is being freed, so buffered text must go out first
    // to keep the transcript in order.
    std::fflush(stdout);
    if (lib) FreeLibrary(lib);
    std::printf("freed\n");
    return 0;
  }
  if (std::strcmp(scene, "package") == 0) {
    HMODULE pkg = GetModuleHandleA("zuln.dll");
    auto get_table = reinterpret_cast<System::PackageInfoTable* (*)()>(
        GetProcAddress(pkg, "@GetPackageInfoTable"));
    auto initialize = reinterpret_cast<void (*)()>(GetProcAddress(pkg, "Initialize"));
    auto finalize = reinterpret_cast<void (*)()>(GetProcAddress(pkg, "Finalize"));
    // Compared byte by byte after each call: both must leave the context as they found it.
    System::TInitContext before = System::InitContext;
    std::printf("units %d\n", static_cast<int>(get_table()->UnitCount));
    std::printf("MainThreadID before %s\n", System::MainThreadID == 0 ? "0" : "set");
    initialize();
    std::printf("MainThreadID after %s\n",
                System::MainThreadID == GetCurrentThreadId() ? "this thread" : "wrong");
    std::printf("DefaultSystemCodePage %s\n",
                System::DefaultSystemCodePage == static_cast<int32_t>(GetACP()) ? "ACP" : "wrong");
    std::printf("FileMode %d\n", static_cast<int>(System::FileMode));
    std::printf("CPUCount %s\n", System::CPUCount >= 1 ? "ok" : "wrong");
    std::printf("context restored %d\n",
                std::memcmp(&before, &System::InitContext, sizeof before) == 0 ? 1 : 0);
    finalize();
    std::printf("context restored %d\n",
                std::memcmp(&before, &System::InitContext, sizeof before) == 0 ? 1 : 0);
    return 0;
  }
  return 99;
}

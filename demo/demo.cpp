// The sample program: a program built against the package whose units
// report their start and end, which runs its exit procedures and ends
// normally or, when asked on its command line, with a run-time error:
//   demo                 a normal run, which also shows the run-time strings
//   demo runerror N      ends with run-time error N
//   demo halt N          ends with exit code N
//   demo fault           an access violation (run-time error 216)

#include <kit/kit.h>
#include <zuln/ustring.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* scene = "";
int scene_arg = 0;

void ZULN_CALL greeting_init() { kit::out("[unit Greeting] initialised\n"); }
void ZULN_CALL greeting_fini() { kit::out("[unit Greeting] finalised\n"); }
void ZULN_CALL ledger_init() { kit::out("[unit Ledger] initialised\n"); }
void ZULN_CALL ledger_fini() { kit::out("[unit Ledger] finalised\n"); }

System::PackageUnitEntry units[] = {
    kit::kSysInitUnit, kit::kSystemUnit, {greeting_init, greeting_fini}, {ledger_init, ledger_fini}};
System::PackageInfoTable table{4, units, {}};
System::TLibModule module{};

void ZULN_CALL last_exit() { kit::out("[exit] second exit procedure\n"); }
void ZULN_CALL first_exit() {
  kit::out("[exit] first exit procedure, installing the next\n");
  System::ExitProc = last_exit;
}

// The run-time's strings through the C++ binding: shared on copy,
// concatenated, searched, and converted to UTF-8 for the console.
void show_strings() {
  zuln::UnicodeString greeting(u"Gr\u00FC\u00DF dich");
  zuln::UnicodeString copy = greeting;  // shares the block
  zuln::UnicodeString line = copy + zuln::UnicodeString(u", Welt");
  zuln::AnsiString utf8 = line.to_ansi(System::CP_UTF8);
  kit::outf("[main] strings: \"%s\" (%d units, %d UTF-8 bytes, \"Welt\" at %d, shared count %d)\n",
            utf8.c_str(), static_cast<int>(line.length()), static_cast<int>(utf8.length()),
            static_cast<int>(line.pos(zuln::UnicodeString(u"Welt"))),
            static_cast<int>(System::StringRefCount(greeting.get())));
}

void main_block() {
  kit::outf("[main] running on thread %lu, %d processor(s), code page %d\n",
            static_cast<unsigned long>(System::MainThreadID), static_cast<int>(System::CPUCount),
            static_cast<int>(System::DefaultSystemCodePage));
  System::ExitProc = first_exit;
  if (std::strcmp(scene, "runerror") == 0) {
    kit::outf("[main] ending with run-time error %d\n", scene_arg);
    System::_RunError(static_cast<uint8_t>(scene_arg));
  }
  if (std::strcmp(scene, "halt") == 0) {
    kit::outf("[main] halting with exit code %d\n", scene_arg);
    System::_Halt(scene_arg);
  }
  if (std::strcmp(scene, "fault") == 0) {
    kit::out("[main] writing through a nil pointer\n");
    *reinterpret_cast<volatile int*>(0) = 1;
  }
  show_strings();
  kit::out("[main] done\n");
}

}  // namespace

int main(int argc, char** argv) {
  scene = argc > 1 ? argv[1] : "";
  scene_arg = argc > 2 ? std::atoi(argv[2]) : 0;
  System::IsConsole = true;
  kit::run_program(&table, &module, main_block);
}

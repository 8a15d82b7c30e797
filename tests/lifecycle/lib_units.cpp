// A library built against the package (no C runtime). Its units report
// their initialisation and finalisation; ZULN_LIB_MODE chooses whether its
// initialisation halts ("halt0", "halt5").

#include <kit/library.h>

// Supplies the tables and routines that a library's entry code needs: units, thread-storage
// procedures, a hook and a main block, under plain C names. Each routine writes one line, so the
// transcript shows the order of the calls. The second unit can also halt, as the environment
// variable directs.
extern "C" __declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char*, char*,
                                                                                 unsigned long);

namespace {

bool mode_is(const char* want) {
  // An unset variable leaves the buffer zeroed, which matches neither halt mode.
  char mode[32] = {};
  GetEnvironmentVariableA("ZULN_LIB_MODE", mode, sizeof mode);
  for (int i = 0;; ++i) {
    // Testing for a difference before the end makes longer values fail too, and stops the scan at
    // the first terminator.
    if (mode[i] != want[i]) return false;
    if (want[i] == 0) return true;
  }
}

void ZULN_CALL init_l1() { kit::lib_out("lib init L1\n"); }
void ZULN_CALL fin_l1() { kit::lib_out("lib fin L1\n"); }
void ZULN_CALL init_l2() {
  kit::lib_out("lib init L2\n");
  if (mode_is("halt0")) System::_Halt(0);
  if (mode_is("halt5")) System::_Halt(5);
}
void ZULN_CALL fin_l2() { kit::lib_out("lib fin L2\n"); }

void ZULN_CALL tls_process_detach() { kit::lib_out("lib tls process detach\n"); }
void ZULN_CALL tls_process_attach() { kit::lib_out("lib tls process attach\n"); }
void ZULN_CALL tls_thread_attach() { kit::lib_out("lib tls thread attach\n"); }
void ZULN_CALL tls_thread_detach() { kit::lib_out("lib tls thread detach\n"); }

void ZULN_CALL hook(int32_t reason, void*) {
  char text[] = "lib hook 0\n";
  // Index 9 is the digit in the text; a single character is enough for the reasons 0 to 3.
  text[9] = static_cast<char>('0' + reason);
  kit::lib_out(text);
}

void ZULN_CALL library_main() { kit::lib_out("lib main\n"); }

// Units start in this order and finish in reverse, so the two runtime units must come before those
// that use them.
constinit System::PackageUnitEntry units[] = {
    {SysInit::initialization, SysInit::Finalization},
    {System::initialization, System::Finalization},
    {init_l1, fin_l1},
    {init_l2, fin_l2},
};

}  // namespace

extern "C" {
// The 4 must match the number of entries in units.
constinit System::PackageInfoTable kit_library_units{4, units, {}};
constinit System::TLibModule kit_library_module{};
constinit System::TTlsProcTable kit_library_tls = {tls_process_detach, tls_process_attach,
                                                   tls_thread_attach, tls_thread_detach};
constinit System::TDLLProcEx kit_library_hook = hook;
constinit Zuln::TProcedure kit_library_main = library_main;
}

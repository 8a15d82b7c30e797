// A plain library (no run-time, no C runtime) that tests import with delayed
// binding: a stdcall and a register-convention function by name, one
// function by ordinal only, one that answers the flags it was entered with,
// and an entry routine that reports its detach.

#include <zuln/abi.h>  // ZULN_CALL only: nothing of the package is linked

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(void*, const void*, unsigned long, unsigned long*,
                                              void*);

int __stdcall std_mul(int a, int b) { return a * b; }
int ZULN_CALL reg_sum(int a, int b, int c) { return a + 10 * b + 100 * c; }
int ord_seven() { return 7; }
// Answers the flags it was entered with.
__attribute__((naked)) unsigned flags_probe() { __asm__("pushfl\n\tpopl %eax\n\tret"); }

int __stdcall DllMain(void*, unsigned long reason, void*) {
  if (reason == 0) {
    static const char text[] = "dl_target detach\n";
    unsigned long written;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, sizeof text - 1, &written,
              nullptr);
  }
  return 1;
}
}

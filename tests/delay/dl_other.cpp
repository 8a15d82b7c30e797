// A second plain library for delayed imports: a value, and a function of
// the same name as dl_target's register-convention one that answers
// differently.

#include <zuln/abi.h>  // ZULN_CALL only: nothing of the package is linked

extern "C" {
__declspec(dllexport) int other_value() { return 99; }
__declspec(dllexport) int ZULN_CALL reg_sum(int a, int b, int c) { return 1000 + a + b + c; }
int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
}

// GetBcdBytes: the x87 packed-decimal store of an extended value (bcd.h).
// The digit generator does not call it: EmitDigits takes its 18 digits from
// two 64-by-32 divisions, which measured faster than the store.

#include "internal.h"

#include "num_hooks.h"

namespace System::detail {

PackedBcd ZULN_CALL GetBcdBytes(long double val) {
  PackedBcd r;
  // fbstp pops val; fwait delivers an unmasked invalid operation at the
  // store itself.
  __asm__ volatile("fbstp %0\n\tfwait" : "=m"(r) : "t"(val) : "st");
  return r;
}

#ifdef ZULN_TEST_HOOKS
// Kept by "used"; found by tests through the section name.
__attribute__((section(".znumhk"),
               used)) constinit const NumbersTestHooks zuln_numbers_test_hooks = {
    kNumbersHooksMagic, sizeof(NumbersTestHooks), GetBcdBytes};
#endif

}  // namespace System::detail

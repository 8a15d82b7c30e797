// kit::CallDynaInst / kit::CallDynaClass (kit/tables.h): the register convention (ZULN_CALL) with
// Self, A, B in EAX, EDX, ECX and C, D, Selector on the stack. Loads the
// selector into SI, pushes C and D as the method's stack arguments and calls
// the run-time's entry, as compiled code does.
//
// Stack after saving ESI:
//   [esp+16] Selector  [esp+12] D  [esp+8] C  [esp+4] return  [esp] ESI

#include <zuln/abi_asm.h>

    .text

ZULN_FUNCTION kit_call_dyna_inst
    pushl   %esi                    // ESI is the caller's: _CallDynaInst consumes it
    movl    16(%esp), %esi          // the selector
    pushl   12(%esp)                // D
    pushl   12(%esp)                // C (the push above moved it to [esp+12])
    call    _System$_CallDynaInst
    addl    $8, %esp                // drop C and D
    popl    %esi
    ret

ZULN_FUNCTION kit_call_dyna_class
    pushl   %esi
    movl    16(%esp), %esi
    pushl   12(%esp)
    pushl   12(%esp)
    call    _System$_CallDynaClass
    addl    $8, %esp
    popl    %esi
    ret

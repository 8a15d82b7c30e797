// kit::SetEq, kit::SetLe (include/kit/sets.h): register convention, the
// arguments (EAX, EDX, ECX) passed on unchanged to the package's routine,
// whose zero flag becomes the bool in AL (EAX zero-extended).
// Clobbers ECX, EDX and the flags; keeps EBX, ESI, EDI, EBP.

#include <zuln/abi_asm.h>

        .text

ZULN_FUNCTION kit_SetEq
        call    _System$_SetEq          // ZF := A = B
        setz    %al                     // AL := ZF
        movzbl  %al, %eax               // EAX := 0 or 1
        ret

ZULN_FUNCTION kit_SetLe
        call    _System$_SetLe          // ZF := A <= B
        setz    %al                     // AL := ZF
        movzbl  %al, %eax               // EAX := 0 or 1
        ret

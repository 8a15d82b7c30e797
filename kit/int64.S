// kit::llmulo, kit::llumulo, kit::lldivo, kit::llmodo (include/kit/int64.h):
// register convention, a in EDX:EAX, b and the result's address on the
// stack; b is passed on to the package's routine, whose EDX:EAX is stored
// through the address and whose overflow flag becomes the bool in AL (EAX
// zero-extended). Clobbers ECX, EDX and the flags; keeps EBX, ESI, EDI, EBP.
//
// Stack while calling the package's routine:
//   [esp+24] result address
//   [esp+20] b, high half
//   [esp+16] b, low half
//   [esp+12] return address
//   [esp+8]  saved EBX
//   [esp+4]  b, high half (copy)
//   [esp]    b, low half (copy)

#include <zuln/abi_asm.h>

        .text

.macro  KIT_CHECKED name, target
ZULN_FUNCTION \name
        pushl   %ebx
        pushl   12(%esp)                // b, high half
        pushl   12(%esp)                // b, low half
        call    \target                 // EDX:EAX = result, OF = overflow
        seto    %bl                     // BL := OF
        addl    $8, %esp                // drop the copies
        movl    16(%esp), %ecx          // the result's address
        movl    %eax, (%ecx)
        movl    %edx, 4(%ecx)
        movzbl  %bl, %eax               // EAX := 0 or 1
        popl    %ebx
        ret
.endm

        KIT_CHECKED kit_llmulo, _System$_llmulo
        KIT_CHECKED kit_llumulo, _System$_llumulo
        KIT_CHECKED kit_lldivo, _System$_lldivo
        KIT_CHECKED kit_llmodo, _System$_llmodo

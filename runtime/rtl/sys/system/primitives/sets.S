// The set comparisons, which answer compiled code in the zero flag: ZF set
// means true. Nothing else of the result is defined (EAX, ECX, EDX and the
// other flags are clobbered); EBX, ESI, EDI and EBP are kept.
//
//   void _SetEq(const void* A, const void* B, int32_t Size)  EAX, EDX, ECX
//   void _SetLe(const void* A, const void* B, int32_t Size)  EAX, EDX, ECX
//
// Both take their arguments in registers only; the stack holds just the
// return address. A Size of 0 or less compares nothing and answers true.

#include <zuln/abi_asm.h>

        .text

// A = B: every one of the Size bytes equal.
ZULN_ROUTINE System, _SetEq
        pushl   %esi                    // keep ESI, EDI for the caller
        pushl   %edi
        movl    %eax, %esi              // ESI -> A
        movl    %edx, %edi              // EDI -> B
        testl   %ecx, %ecx
        jg      2f
        xorl    %eax, %eax              // Size <= 0: ZF := 1
        jmp     1f
2:      cld
        repe cmpsb                      // ZF := 1 unless a byte differed
1:      popl    %edi                    // pops leave the flags alone
        popl    %esi
        ret

// A <= B: no byte of A has a bit that B lacks.
ZULN_ROUTINE System, _SetLe
        pushl   %ebx                    // keep EBX for the caller
        testl   %ecx, %ecx
        jle     3f                      // Size <= 0: nothing to compare
5:      movb    (%edx), %bl             // BL := byte of B
        notb    %bl                     // bits B lacks (not leaves flags)
        andb    (%eax), %bl             // ZF := no such bit in A's byte
        jnz     4f                      // found one: answer false
        incl    %eax
        incl    %edx
        decl    %ecx                    // ZF := 1 after the last byte
        jnz     5b
        jmp     4f
3:      xorl    %ebx, %ebx              // ZF := 1
4:      popl    %ebx
        ret

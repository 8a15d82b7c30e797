// _lldiv, _lludiv, _llmod, _llumod: the 64-bit divisions compiled code calls
// for div and mod. One body, made four times by the DIVIDE macro (signed or
// not, quotient or remainder). In C++ the same body kept every register and
// spilled on the fast path; here the one-divl path is nine instructions.
//
// Convention: a in EDX:EAX, b on the stack; result in EDX:EAX. Clobbers
// ECX and the flags; keeps EBX, ESI, EDI, EBP. C++ view (numerics.h):
//   int64_t _lldiv(int64_t a, int64_t b);
//
// Steps, on magnitudes (the signed forms negate first and fix the sign
// last: quotient negative when the signs differ, remainder with a's sign):
//   1. b below 2^32 and a's high half below b: one divl (both operands in
//      32 bits included; (-2^31, -1) is 2^31 / 1 here and never faults);
//   2. b below 2^32: two divl steps, a's high half first, its remainder
//      carried into the low half. b = 0 always lands here: the first divl
//      is a real division by zero, the processor's division fault;
//   3. b of 2^32 or more (the quotient fits in 32 bits): a's high half
//      below b's gives quotient 0 at once, and b >= 2^63 a quotient of 0
//      or 1 settled by one compare; otherwise divide a / 2 by
//      the top 32 bits of b (normalised, at least 2^31), shift the estimate
//      back and take one off (unless 0): that is the quotient or one below
//      it; one compare of a - q * b with b settles it.
//
// Stack after the two saves:      and in step 3:
//   [esp+16] b, high half           [esp+36] b, high half
//   [esp+12] b, low half            [esp+32] b, low half
//   [esp+8]  return address         [esp+28] return address
//   [esp+4]  saved EBX              [esp+24] EBX, [esp+20] ESI
//   [esp]    saved ESI              [esp+16] EDI, [esp+12] EBP
//                                   [esp+8]  the sign word
//                                   [esp+4]  b, high half (copy)
//                                   [esp]    b's top 32 bits, then a scratch

#include <zuln/abi_asm.h>

    .text

.macro DIVIDE name, signed, remainder
ZULN_ROUTINE System, \name
    // Fast paths first, with nothing saved: b on the stack at [esp+4].
.if \signed
    movl    %eax, %ecx
    sarl    $31, %ecx
    cmpl    %ecx, %edx
    jne     10f                     // a beyond 32 bits: the general path
    movl    4(%esp), %ecx           // ECX = b, low half
    movl    %ecx, %edx
    sarl    $31, %edx
    cmpl    8(%esp), %edx
    jne     11f                     // b beyond 32 bits
    cmpl    $-1, %ecx
    je      12f                     // b = -1: idivl would fault on -2^31
    cdq
    idivl   %ecx                    // b = 0: the real division by zero
.if \remainder
    movl    %edx, %eax              // remainder, with a's sign
.endif
    cdq
    ret
12:
.if \remainder
    xorl    %eax, %eax              // a mod -1 = 0
    xorl    %edx, %edx
.else
    cdq                             // a div -1 = -a, in 64 bits: -(-2^31) is 2^31
    negl    %eax
    adcl    $0, %edx
    negl    %edx
.endif
    ret
11: cdq                             // a's high half again (a fits in 32 bits)
10:
.else
    movl    8(%esp), %ecx
    testl   %ecx, %ecx
    jnz     10f                     // b of 2^32 or more: the general path
    cmpl    4(%esp), %edx
    jae     11f                     // a's high half >= b (or b = 0): two divl
    divl    4(%esp)                 // one divl: both in 32 bits among others
.if \remainder
    movl    %edx, %eax
.endif
    xorl    %edx, %edx
    ret
11: movl    %eax, %ecx              // ECX = a, low half
    movl    %edx, %eax
    xorl    %edx, %edx
    divl    4(%esp)                 // EAX = quotient's high half (b = 0 faults)
    xchgl   %eax, %ecx
    divl    4(%esp)                 // EAX = quotient's low half, EDX = remainder
.if \remainder
    movl    %edx, %eax
    xorl    %edx, %edx
.else
    movl    %ecx, %edx
.endif
    ret
10: cmpl    %ecx, %edx
    jae     13f                     // a's high half below b's: a < b
.if !\remainder
    xorl    %eax, %eax              // quotient 0; the remainder is a itself
    xorl    %edx, %edx
.endif
    ret
13:
.endif
    pushl   %ebx
    pushl   %esi
    movl    12(%esp), %ebx          // EBX = b, low half
    movl    16(%esp), %ecx          // ECX = b, high half
.if \signed
    movl    %edx, %esi              // ESI's sign bit: the result's sign
.if !\remainder
    xorl    %ecx, %esi              //   quotient: a's sign xor b's
.endif
    testl   %edx, %edx
    jns     1f
    negl    %eax                    // a := -a
    adcl    $0, %edx
    negl    %edx
1:  testl   %ecx, %ecx
    jns     2f
    negl    %ebx                    // b := -b
    adcl    $0, %ecx
    negl    %ecx
2:
.endif
    testl   %ecx, %ecx
    jnz     5f                      // b of 2^32 or more: step 3
    cmpl    %ebx, %edx
    jae     3f                      // a's high half >= b (or b = 0): step 2
    divl    %ebx                    // step 1: EAX = quotient, EDX = remainder
.if \remainder
    movl    %edx, %eax
.endif
    xorl    %edx, %edx
    jmp     8f
3:  movl    %eax, %ecx              // ECX = a, low half
    movl    %edx, %eax
    xorl    %edx, %edx
    divl    %ebx                    // EAX = quotient's high half (b = 0 faults)
    xchgl   %eax, %ecx              // ECX = quotient's high half, EAX = a low
    divl    %ebx                    // EAX = quotient's low half, EDX = remainder
.if \remainder
    movl    %edx, %eax
    xorl    %edx, %edx
.else
    movl    %ecx, %edx
.endif
    jmp     8f
5:  cmpl    %ecx, %edx
    jb      7f                      // a's high half below b's: a < b
    pushl   %edi
    pushl   %ebp
    pushl   %esi                    // the sign word
    pushl   %ecx                    // [esp] = b, high half
    movl    %eax, %esi              // EDI:ESI = a
    movl    %edx, %edi
    bsrl    %ecx, %ebp              // EBP = top bit of b's high half (0..31)
    cmpl    $31, %ebp
    je      4f                      // b >= 2^63: the quotient is 0 or 1
    movl    %ecx, %edx
    movl    %ebx, %eax
    shrdl   $1, %edx, %eax
    shrl    $1, %edx                // EDX:EAX = b / 2
    movl    %ebp, %ecx
    shrdl   %cl, %edx, %eax         // EAX = b >> (EBP + 1): b's top 32 bits
    pushl   %eax                    // [esp] = top, [esp+4] = b high
    movl    %esi, %eax
    movl    %edi, %edx
    shrdl   $1, %edx, %eax
    shrl    $1, %edx                // EDX:EAX = a / 2; EDX < 2^31 <= top
    divl    (%esp)                  // EAX = estimate
    shrl    %cl, %eax               // undo the normalisation
    subl    $1, %eax
    adcl    $0, %eax                // q := estimate - 1, or 0 when it was 0
    movl    %eax, %ebp              // EBP = q
    mull    %ebx                    // EDX:EAX = q * b low
    movl    %eax, %ecx
    movl    %edx, (%esp)            // (the top is no longer needed)
    movl    %ebp, %eax
    mull    4(%esp)                 // EAX = low half of q * b high
    addl    (%esp), %eax            // EAX:ECX = q * b (fits: q * b <= a)
    subl    %ecx, %esi
    sbbl    %eax, %edi              // EDI:ESI = a - q * b, below 2 * b
    jmp     41f
4:  pushl   %ecx                    // the scratch slot; q = 0, EDI:ESI = a
    xorl    %ebp, %ebp
41: cmpl    %ebx, %esi
    movl    %edi, %eax
    sbbl    4(%esp), %eax
    jb      6f                      // below b: q is the quotient
    incl    %ebp
    subl    %ebx, %esi
    sbbl    4(%esp), %edi
6:
.if \remainder
    movl    %esi, %eax
    movl    %edi, %edx
.else
    movl    %ebp, %eax
    xorl    %edx, %edx
.endif
    addl    $8, %esp
    popl    %esi                    // the sign word
    popl    %ebp
    popl    %edi
    jmp     8f
7:
.if !\remainder
    xorl    %eax, %eax              // quotient 0 (the remainder is a itself)
    xorl    %edx, %edx
.endif
8:
.if \signed
    testl   %esi, %esi
    jns     9f
    negl    %eax                    // negative result
    adcl    $0, %edx
    negl    %edx
9:
.endif
    popl    %esi
    popl    %ebx
    ret
.endm

    DIVIDE _lldiv, 1, 0
    DIVIDE _llmod, 1, 1
    DIVIDE _lludiv, 0, 0
    DIVIDE _llumod, 0, 1

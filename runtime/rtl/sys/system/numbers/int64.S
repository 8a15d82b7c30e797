// The checking forms of the 64-bit helpers, whose answer is in the
// processor's overflow flag: compiled code tests it right after the call
// (jo to a call of _IntOver). See int64.cpp for the arithmetic.
//
// Convention (regparm(3) with two 64-bit operands): a in EDX:EAX, b on the
// stack; result in EDX:EAX, OF = 1 when it does not fit, OF = 0 otherwise.
// Clobbers ECX and the other flags; keeps EBX, ESI, EDI, EBP. C++ view:
//   int64_t _llmulo(int64_t a, int64_t b);   (and OF)
// and the C++-callable forms in kit/int64.S.
//
// Stack on entry:            _llmulo/_llumulo while calling the body:
//   [esp+8]  b, high half      [esp+24] b, high half
//   [esp+4]  b, low half       [esp+20] b, low half
//   [esp]    return address    [esp+16] return address
//                              [esp+12] overflow word (0 or 1)
//                              [esp+8]  its address
//                              [esp+4]  b, high half (copy)
//                              [esp]    b, low half (copy)

#include <zuln/abi_asm.h>

    .text

// _llmulo: signed product; -2^63 counts as an overflow.
ZULN_ROUTINE System, _llmulo
    subl    $4, %esp                // the overflow word
    pushl   %esp                    // its address (ESP before the push)
    pushl   16(%esp)                // b, high half
    pushl   16(%esp)                // b, low half
    call    _zuln_checked_mul       // EDX:EAX = low 64 bits of a * b
    addl    $12, %esp               // drop the copies and the address
    popl    %ecx                    // ECX = overflow, 0 or 1
    addl    $0x7FFFFFFF, %ecx       // OF = 1 exactly when ECX was 1
    ret

// _llumulo: unsigned product.
ZULN_ROUTINE System, _llumulo
    subl    $4, %esp
    pushl   %esp
    pushl   16(%esp)
    pushl   16(%esp)
    call    _zuln_checked_umul
    addl    $12, %esp
    popl    %ecx
    addl    $0x7FFFFFFF, %ecx       // OF = overflow
    ret

// _lldivo: the only quotient that does not fit is -2^63 / -1; it answers
// the wrapped value -2^63 (a unchanged) with OF = 1.
ZULN_ROUTINE System, _lldivo
    cmpl    $-1, 4(%esp)            // b = -1?
    jne     1f
    cmpl    $-1, 8(%esp)
    jne     1f
    cmpl    $0x80000000, %edx       // a = -2^63?
    jne     1f
    testl   %eax, %eax
    jne     1f
    movl    $1, %ecx
    addl    $0x7FFFFFFF, %ecx       // OF = 1
    ret
1:  pushl   8(%esp)                 // b, high half
    pushl   8(%esp)                 // b, low half
    call    _System$_lldiv          // EDX:EAX = a / b (faults on b = 0)
    addl    $8, %esp
    xorl    %ecx, %ecx              // OF = 0
    ret

// _llmodo: -2^63 mod -1 is 0, reported with OF = 1 like the quotient.
ZULN_ROUTINE System, _llmodo
    cmpl    $-1, 4(%esp)
    jne     1f
    cmpl    $-1, 8(%esp)
    jne     1f
    cmpl    $0x80000000, %edx
    jne     1f
    testl   %eax, %eax
    jne     1f
    xorl    %eax, %eax              // remainder 0
    xorl    %edx, %edx
    movl    $1, %ecx
    addl    $0x7FFFFFFF, %ecx       // OF = 1
    ret
1:  pushl   8(%esp)
    pushl   8(%esp)
    call    _System$_llmod          // EDX:EAX = a mod b (faults on b = 0)
    addl    $8, %esp
    xorl    %ecx, %ecx              // OF = 0
    ret

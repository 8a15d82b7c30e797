// void iotest_probe(const Registers* in /*EAX*/, Registers* out /*EDX*/)
// Loads every general register and EFLAGS from *in, calls __IOTest, and
// stores what came back into *out. Registers layout: eax, ebx, ecx, edx,
// esi, edi, ebp, eflags (8 words).
#include <zuln/abi_asm.h>

    .text
ZULN_FUNCTION iotest_probe
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushl   %edx                    // [esp] -> out
    pushl   28(%eax)                // in->eflags
    movl    4(%eax), %ebx
    movl    8(%eax), %ecx
    movl    12(%eax), %edx
    movl    16(%eax), %esi
    movl    20(%eax), %edi
    movl    24(%eax), %ebp
    movl    0(%eax), %eax
    popfl                           // flags from in
    call    _System$__IOTest
    pushfl                          // flags as they came back
    pushl   %eax
    movl    8(%esp), %eax           // out
    popl    0(%eax)                 // out->eax
    popl    28(%eax)                // out->eflags
    movl    %ebx, 4(%eax)
    movl    %ecx, 8(%eax)
    movl    %edx, 12(%eax)
    movl    %esi, 16(%eax)
    movl    %edi, 20(%eax)
    movl    %ebp, 24(%eax)
    cld
    addl    $4, %esp                // drop out
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

// void call_probe(void (*fn)() /*[esp+4]*/, uint32_t out[5] /*[esp+8]*/)  (cdecl)
// Calls fn with EBX, ESI, EDI, EBP holding known values and stores what
// they hold afterwards, and ESP after minus ESP before, into out[0..4].
#include <zuln/abi_asm.h>

    .text
ZULN_FUNCTION call_probe
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    20(%esp), %eax          // fn
    movl    24(%esp), %ecx          // out
    pushl   %ecx                    // keep out across the call
    movl    $0x11111111, %ebx
    movl    $0x22222222, %esi
    movl    $0x33333333, %edi
    movl    $0x44444444, %ebp
    movl    %esp, probe_esp
    call    *%eax
    movl    %esp, %eax
    subl    probe_esp, %eax         // 0 when ESP is kept
    movl    (%esp), %ecx            // out (from the stack, not a register)
    movl    %ebx, 0(%ecx)
    movl    %esi, 4(%ecx)
    movl    %edi, 8(%ecx)
    movl    %ebp, 12(%ecx)
    movl    %eax, 16(%ecx)
    addl    $4, %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret
    .data
probe_esp:
    .long   0

// The kit's calls of the register-level managed routines.

#include <zuln/abi_asm.h>

    .text

// void kit_dyn_set_length(void** a /*EAX*/, PTypeInfo ti /*EDX*/,
//                         int32_t dims /*ECX*/, const int32_t* lengths /*stack*/)
// Pushes lengths[dims-1] .. lengths[0], calls _DynArraySetLength as compiled
// code does, and removes them.
ZULN_FUNCTION kit_dyn_set_length
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    movl    8(%ebp), %esi           // lengths
    movl    %ecx, %ebx              // dims
1:  testl   %ebx, %ebx
    jz      2f
    decl    %ebx
    pushl   (%esi,%ebx,4)           // last first: the first ends on top
    jmp     1b
2:  call    _System$_DynArraySetLength
    leal    -8(%ebp), %esp          // drop the lengths
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

// uint32_t kit_intf_disp_call(eax, edx, ecx, s1, s2)   (cdecl)
ZULN_FUNCTION kit_intf_disp_call
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    $0x0B0B0B0B, %ebx       // kDispSentinels
    movl    $0x05105105, %esi
    movl    $0x0D10D10D, %edi
    pushl   24(%ebp)                // s2
    pushl   20(%ebp)                // s1
    movl    8(%ebp), %eax
    movl    12(%ebp), %edx
    movl    16(%ebp), %ecx
    movl    %esp, _kit_disp_esp_at_call
    call    _System$_IntfDispCall
ZULN_LABEL kit_disp_return_site
    addl    $8, %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

// The dispatcher the tests install: records every register and the stack.
ZULN_FUNCTION kit_disp_probe
    movl    %eax, _kit_disp_seen
    movl    %edx, _kit_disp_seen+4
    movl    %ecx, _kit_disp_seen+8
    movl    %ebx, _kit_disp_seen+12
    movl    %esi, _kit_disp_seen+16
    movl    %edi, _kit_disp_seen+20
    movl    %ebp, _kit_disp_seen+24
    movl    (%esp), %eax
    movl    %eax, _kit_disp_seen+28 // return address
    movl    4(%esp), %eax
    movl    %eax, _kit_disp_seen+32
    movl    8(%esp), %eax
    movl    %eax, _kit_disp_seen+36
    movl    %esp, _kit_disp_seen+40
    ret

    .data
    .globl _kit_disp_seen
_kit_disp_seen:
    .fill 11, 4, 0
    .globl _kit_disp_esp_at_call
_kit_disp_esp_at_call:
    .long 0

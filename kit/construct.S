// void* kit_construct(TClass /*EAX*/, ConstructorBody /*EDX*/, void* arg /*ECX*/)
// An outer-most constructor: the body is a C++ callback (cdecl).
//   [ebp-16] body   [ebp-20] arg   [esp] the four-word constructor frame
#include <zuln/abi_asm.h>

    .text
ZULN_FUNCTION kit_construct
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushl   %edx
    pushl   %ecx
    subl    $FRAME4_SIZE, %esp      // the constructor frame
    movl    $1, %edx                // outer-most
    call    _System$_ClassCreate    // EAX = the new instance
    movl    %eax, %esi
    pushl   -20(%ebp)               // body(self, arg)
    pushl   %esi
    call    *-16(%ebp)
    addl    $8, %esp
    movl    %esi, %eax
    call    _System$_AfterConstruction
    popl    %edx                    // unlink and release the frame
    movl    %edx, %fs:0
    addl    $12, %esp
    movl    %esi, %eax
    leal    -12(%ebp), %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

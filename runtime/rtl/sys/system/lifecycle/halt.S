// __IOTest: placed by compiled code after every I/O call when I/O checking
// is on, so it must leave everything of its caller alone when there is no
// error: all general registers and EFLAGS come back unchanged.
//
// Stack while testing:
//   [esp+16] return into compiled code   <- the reported error address
//   [esp+12] EFLAGS
//   [esp+8]  EAX   [esp+4] ECX   [esp] EDX
// C++ view: void __IOTest();  calls SysInit::_GetTls (clobbers EAX, ECX, EDX).

#include <zuln/abi_asm.h>

    .text
ZULN_ROUTINE System, __IOTest
    pushfl                          // the caller's flags, direction included
    pushl   %eax
    pushl   %ecx
    pushl   %edx
    cld                             // C++ code below expects DF = 0
    call    _SysInit$_GetTls        // EAX -> this thread's variables
    cmpl    $0, TLS_IN_OUT_RES(%eax) // TThreadVars.InOutRes
    jne     1f
    popl    %edx
    popl    %ecx
    popl    %eax
    popfl
    ret
1:  movl    16(%esp), %edx          // ErrorAt(reNone, the caller's address)
    xorl    %eax, %eax
    call    _System$ErrorAt         // does not return

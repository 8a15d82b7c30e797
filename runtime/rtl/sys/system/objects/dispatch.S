// _CallDynaInst, _CallDynaClass: a dynamic method called through its
// selector. The method is reached with EAX, EDX, ECX and the stack exactly
// as the caller left them, so it sees its own arguments and returns
// straight to the caller.
//
// Convention: EAX = Self (an object, or for _CallDynaClass a class
// reference), EDX and ECX the method's next arguments, the rest on the
// stack; the selector in SI (ESI's low 16 bits), a register no argument
// uses. ESI is consumed: the method is entered with ESI holding its own
// address. EBX, EDI, EBP are kept. A selector that no class in the chain
// provides: _AbstractError (run-time error 210), reached as if from the
// caller.
//
// Stack around the lookup (the three argument registers saved):
//   [esp+12] return address   [esp+8] EAX   [esp+4] EDX   [esp] ECX
//
// C++ view: none (kit::CallDynaInst, kit::CallDynaClass load SI and call).

#include <zuln/abi_asm.h>

    .text

ZULN_ROUTINE System, _CallDynaInst
    pushl   %eax                    // the argument registers, for after the lookup
    pushl   %edx
    pushl   %ecx
    movl    (%eax), %eax            // Self's class
    jmp     1f

ZULN_ROUTINE System, _CallDynaClass
    pushl   %eax
    pushl   %edx
    pushl   %ecx                    // EAX already is the class
1:  movzwl  %si, %edx               // the selector
    call    _System$GetDynaMethod   // EAX = the method or nil; EBX, ESI, EDI, EBP kept
    movl    %eax, %esi              // ESI = the method
    popl    %ecx                    // the arguments as they came
    popl    %edx
    popl    %eax
    testl   %esi, %esi
    jz      2f
    jmp     *%esi                   // into the method, the caller's return address on top
2:  jmp     _System$_AbstractError  // reports the caller's call site

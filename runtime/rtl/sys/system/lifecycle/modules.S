// The protected call of one unload routine (see modules.cpp).

#include <zuln/abi_asm.h>

    .text

// void call_unload_proc(TModuleUnloadProcLW proc /*EAX*/, uintptr_t hinst /*EDX*/)
// try proc(hinst) except end - the frame as compiled code builds it, with
// _HandleAnyException as its handler. A language exception (or a foreign
// one that ExceptObjProc turns into an object) is taken, its object freed
// by _DoneExcept, and the call returns normally; an exception no block takes
// goes on. Keeps EBX, ESI, EDI, EBP; clobbers EAX, ECX, EDX and flags.
//      [ebp-4..-12] saved EBX, ESI, EDI
//      [ebp-24..-13] TExcFrame {next, desc, hEBP}
ZULN_FUNCTION zuln_call_unload_proc
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx                    // the except block may come back with
    pushl   %esi                    //   any values in these
    pushl   %edi
    pushl   %ebp                    // TExcFrame.hEBP
    pushl   $unload_desc            // .desc
    pushl   %fs:0                   // .next
    movl    %esp, %fs:0             // link the frame
    xchgl   %eax, %edx              // EAX = hinst, EDX = proc
    call    *%edx                   // proc(hinst)
    popl    %edx                    // unlink the frame
    movl    %edx, %fs:0
unload_done:
    leal    -12(%ebp), %esp         // drop whatever lies above the saves
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret
unload_desc:
    DESC_JMP(_System$_HandleAnyException)
    call    _System$_DoneExcept     // the except block: end the handling
    jmp     unload_done

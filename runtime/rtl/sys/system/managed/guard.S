// The managed-data walks' try/except: the frame and except block a
// compiler emits, around two register-convention callbacks.
//
// bool zuln_try_except(GuardProc body /*EAX*/, GuardProc handler /*EDX*/,
//                      void* arg /*ECX*/)           (managed/internal.h)
// Keeps EBX, ESI, EDI, EBP; clobbers EAX, ECX, EDX. Stack while the body runs:
//
//   [ebp+4]      return address
//   [ebp]        caller's EBP
//   [ebp-4..-12] saved EBX, ESI, EDI (the except block arrives with them lost)
//   [ebp-16]     handler
//   [ebp-20]     arg
//   [ebp-24]     hEBP   \
//   [ebp-28]     desc    | the TExcFrame, linked at fs:0
//   [ebp-32]     next   /

#include <zuln/abi_asm.h>

    .text

ZULN_FUNCTION zuln_try_except
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushl   %edx                    // handler
    pushl   %ecx                    // arg
    pushl   %ebp                    // hEBP: this frame
    pushl   $guard_desc             // desc
    pushl   %fs:0                   // next
    movl    %esp, %fs:0             // linked (FRAME_NEXT at the stack top)
    movl    %eax, %edx
    movl    %ecx, %eax              // body(arg)
    call    *%edx
    popl    %edx                    // unlink the frame
    movl    %edx, %fs:0
    xorl    %eax, %eax              // false: the body returned
guard_done:
    leal    -12(%ebp), %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret
guard_desc:
    DESC_JMP(_System$_HandleAnyException)
    movl    -20(%ebp), %eax         // the except block: handler(arg)
    call    *-16(%ebp)
    call    _System$_DoneExcept     // the exception is handled
    movl    $1, %eax
    jmp     guard_done

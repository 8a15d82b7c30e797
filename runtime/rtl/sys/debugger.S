// The debugger's call-evaluation entry points of SysInit. Nothing in the
// package calls them: a debugger that evaluates a call finds the wrapper by
// its plain export name, rewrites part of the 200-call run of _dbkFCallArgs
// into the call it wants, and runs the wrapper, so that the call happens
// inside this module under a run-time exception frame. Only the shape is
// fixed: 30 argument slots reserved on every call, 200 identical call sites
// in one contiguous run, and a wrapper that lets no exception out.

#include <zuln/abi_asm.h>

    .text

// void _dbkDummyProc() - does nothing; the target of the 200 call sites.
ZULN_ROUTINE SysInit, _dbkDummyProc
    ret

// void _dbkFCallArgs(30 pointer-sized arguments, all ignored)
// The language's register convention with callee clean-up: three
// arguments in EAX, EDX, ECX, 27 on the stack, removed by the return.
//      [esp+4 .. esp+108]  arguments 4 to 30     [esp]  return address
// Keeps every register but EIP and ESP (the dummy procedure touches none).
ZULN_ROUTINE SysInit, _dbkFCallArgs
    .rept 200
    call    _SysInit$_dbkDummyProc  // one of 200 separate call sites
    .endr
    ret     $108                    // 27 stacked arguments

// void __dbk_fcall_wrapper()
// try _dbkFCallArgs(nil x 30) except _dbkFCallArgs(nil x 30) end, the frame
// as compiled code builds it with _HandleAnyException. Keeps EBX, ESI, EDI,
// EBP and ESP; clobbers EAX, ECX, EDX and flags.
//      [ebp-4..-12]  saved EBX, ESI, EDI     [ebp-16] the nil local
//      [ebp-28..-17] TExcFrame {next, desc, hEBP}
ZULN_ROUTINE SysInit, __dbk_fcall_wrapper
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx                    // the except block may come back with
    pushl   %esi                    //   any values in these
    pushl   %edi
    pushl   $0                      // the local passed as every argument
    pushl   %ebp                    // TExcFrame.hEBP
    pushl   $dbk_desc               // .desc
    pushl   %fs:0                   // .next
    movl    %esp, %fs:0             // link the frame
    call    dbk_call_args           // the protected call
    popl    %edx                    // unlink the frame
    movl    %edx, %fs:0
dbk_done:
    leal    -12(%ebp), %esp         // drop the frame and the local
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret
dbk_desc:
    DESC_JMP(_System$_HandleAnyException)
    call    dbk_call_args           // the except block: the call once more,
    call    _System$_DoneExcept     //   then end the handling
    jmp     dbk_done

// Calls _dbkFCallArgs with the wrapper's local (EBP = the wrapper's frame)
// as all 30 arguments; the callee removes the 27 it finds on the stack.
dbk_call_args:
    movl    -16(%ebp), %eax         // arguments 1 to 3
    movl    %eax, %edx
    movl    %eax, %ecx
    .rept 27
    pushl   %eax                    // arguments 4 to 30
    .endr
    call    _SysInit$_dbkFCallArgs
    ret

// The word a debugger may fill; the package never reads or writes it.
    .bss
    .balign 4
    .globl _SysInit$dbkFCallWrapperAddr
_SysInit$dbkFCallWrapperAddr:
    .space  4

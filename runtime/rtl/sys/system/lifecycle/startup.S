// The register-level halves of the module entries. Each is entered from a
// module's entry routine (docs/abi.md) and needs that routine's EBP and
// callee-saved registers exactly as they were at the call.

#include <zuln/abi_asm.h>

    .text

// void _StartExe(PackageInfoTable* InitTable /*EAX*/, TLibModule* Module /*EDX*/)
// Keeps EBP (the program entry's frame) for the C++ half; clobbers EAX, ECX,
// EDX. Stack at entry:  [esp] return into the entry routine.
ZULN_ROUTINE System, _StartExe
    movl    %ebp, %ecx              // third argument: the entry routine's frame
    jmp     _zuln_start_exe         // tail call; returns to the entry routine

// void _StartLib(T /*EAX*/, M /*EDX*/, S /*ECX*/, H /*[esp+4]*/)
// Captures the library entry's EBP, EBX, ESI, EDI (they are the values the
// OS gave the entry, because the entry routine saves nothing before the
// call) and passes them to the C++ half. Returns only for process attach.
//      [esp+4]  H          [esp]  return into the entry routine
ZULN_ROUTINE System, _StartLib
    pushl   %edi                    // SavedEntryState, built downwards:
    pushl   %esi                    //   edi, esi, ebx, ebp
    pushl   %ebx
    pushl   %ebp
    movl    %esp, %ebx              // ebx -> SavedEntryState (callee-saved)
    pushl   20(%ebx)                // 5th argument: hook H
    pushl   %ecx                    // 4th argument: TLS table S
    movl    %ebx, %ecx              // 3rd argument: saved state
    call    _zuln_start_lib         // EAX = T, EDX = M
    addl    $8, %esp                // drop the two stack arguments
    popl    %ebp                    // restore what the C++ half may have used
    popl    %ebx
    popl    %esi
    popl    %edi
    ret

// void ExitDll(TInitContext* Context /*EAX*/) - never returns to its caller.
// Restores the library entry's frame and callee-saved registers from
// Context and returns from the entry call (stdcall, three arguments) with
// EAX = 1 when ExitCode was 0, else 0.
ZULN_ROUTINE System, ExitDll
    subl    $16, %esp               // room for the saved EBP, EBX, ESI, EDI
    movl    %esp, %edx              // second argument: where to put them
    call    _zuln_exit_dll_prepare  // EAX = the entry's result
    movl    4(%esp), %ebx
    movl    8(%esp), %esi
    movl    12(%esp), %edi
    movl    0(%esp), %ebp           // the entry routine's frame
    movl    %ebp, %esp              // drop everything above it
    popl    %ebp                    // the OS's frame pointer
    ret     $12                     // return from the entry routine

// void walk_protected(void (*walk)() /*EAX*/)
// try walk() except FinalizeUnits; raise end - the frame as compiled code
// builds it, so that InitUnits and FinalizeUnits finalise every remaining
// unit before an exception goes on.
ZULN_FUNCTION zuln_walk_protected
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebp                    // TExcFrame.hEBP
    pushl   $walk_desc              // .desc
    pushl   %fs:0                   // .next
    movl    %esp, %fs:0
    call    *%eax
    popl    %edx                    // unlink the frame
    movl    %edx, %fs:0
    addl    $8, %esp
    popl    %ebp
    ret
walk_desc:
    DESC_JMP(_System$_HandleAnyException)
    call    _System$FinalizeUnits   // the except block
    call    _System$_RaiseAgain

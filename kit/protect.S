// The kit's protected blocks: the frames, descriptors and block code that a
// compiler emits for try/except, try/finally, on clauses and safecall
// bodies, around C++ callbacks.
//
// Every kit frame function keeps this layout (EBP-based):
//   [ebp-4..-12]  saved EBX, ESI, EDI
//   [ebp-16]      handler / table      [ebp-20] arg
//   [ebp-32..-21] TExcFrame {next, desc, hEBP} (safecall: [ebp-36] too)
// The block code runs with EBP = this frame and reads its callbacks there.
// The callbacks are plain C++ functions (cdecl): arguments on the stack.

#include <zuln/abi_asm.h>

    .text

// Common exit: EAX is the result.
kit_frame_done:
    leal    -12(%ebp), %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

// Prologue shared by the frame functions: EAX body, EDX handler, ECX arg.
#define FRAME_PROLOGUE(desc)          \
    pushl   %ebp;                     \
    movl    %esp, %ebp;               \
    pushl   %ebx;                     \
    pushl   %esi;                     \
    pushl   %edi;                     \
    pushl   %edx;                     \
    pushl   %ecx;                     \
    pushl   %ebp;                     \
    pushl   desc;                     \
    pushl   %fs:0;                    \
    movl    %esp, %fs:0;              \
    movl    %eax, %edx;               \
    pushl   -20(%ebp)

// Normal end of the protected part: drop the body's argument, pop the
// frame and unlink it.
#define FRAME_POP                     \
    addl    $4, %esp;                 \
    popl    %edx;                     \
    movl    %edx, %fs:0;              \
    addl    $8, %esp

// bool kit_try_except(Body /*EAX*/, Handler /*EDX*/, void* arg /*ECX*/)
ZULN_FUNCTION kit_try_except
    FRAME_PROLOGUE($kit_any_desc)
    call    *%edx                   // the protected body
    FRAME_POP
    xorl    %eax, %eax
    jmp     kit_frame_done
kit_any_desc:
    DESC_JMP(_System$_HandleAnyException)
ZULN_LABEL kit_except_block
    pushl   -20(%ebp)               // the except block: handler(arg)
    call    *-16(%ebp)
    call    _System$_DoneExcept
ZULN_LABEL kit_except_continuation
    movl    $1, %eax
    jmp     kit_frame_done

// void kit_try_finally(Body /*EAX*/, Handler /*EDX*/, void* arg /*ECX*/)
ZULN_FUNCTION kit_try_finally
    FRAME_PROLOGUE($kit_finally_desc)
    call    *%edx
    FRAME_POP
    call    kit_finally_block       // the normal path runs the finally code
    jmp     kit_frame_done
kit_finally_desc:
    DESC_JMP(_System$_HandleFinally)
ZULN_LABEL kit_finally_block
kit_finally_block:                  // a subroutine, EBP = the kit frame
    pushl   -20(%ebp)
    call    *-16(%ebp)
    addl    $4, %esp
    ret

// void kit_try_finally_exit(ExitingBody /*EAX*/, Handler /*EDX*/, arg /*ECX*/)
ZULN_FUNCTION kit_try_finally_exit
    FRAME_PROLOGUE($kit_finally_desc)
    call    *%edx
    addl    $4, %esp
    testb   %al, %al
    jz      1f
    call    _System$_TryFinallyExit // the jump out: frame at the stack top
    jmp     kit_frame_done
1:  subl    $4, %esp                // FRAME_POP drops the argument slot
    FRAME_POP
    call    kit_finally_block
    jmp     kit_frame_done

// int kit_try_on(Body /*EAX*/, OnTable* /*EDX*/, void* arg /*ECX*/)
// The descriptor is the table's generated code (protect.cpp), whose entry
// stubs push their clause index and jump to kit_on_block.
ZULN_FUNCTION kit_try_on
    FRAME_PROLOGUE((%edx))          // desc: the table's descriptor, word 0
    call    *%edx
    FRAME_POP
    movl    $-1, %eax
    jmp     kit_frame_done
// EAX the exception object; [esp] the clause index.
ZULN_LABEL kit_on_block
    popl    %ebx                    // index (EBX is restored at the end)
    movl    %eax, %ecx              // object
    pushl   -20(%ebp)               // arg
    movl    %ebx, %edx
    movl    -16(%ebp), %eax         // table
    call    _kit_on_call            // (table, index, object, arg)
    movl    %ebx, -16(%ebp)         // _DoneExcept cuts the stack: keep the
    call    _System$_DoneExcept     //   index in the frame
    movl    -16(%ebp), %eax         // the result
    jmp     kit_frame_done

// int32_t kit_safecall(SafeBody /*EAX*/, void* self /*EDX*/, void* arg /*ECX*/)
// Frame: {next, desc, hEBP, SelfOfMethod} at [ebp-36].
ZULN_FUNCTION kit_safecall
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushl   %edx                    // [ebp-16] self
    pushl   %ecx                    // [ebp-20] arg
    pushl   %edx                    // SelfOfMethod
    pushl   %ebp                    // hEBP
    pushl   $kit_safecall_desc
    pushl   %fs:0
    movl    %esp, %fs:0
    pushl   -20(%ebp)               // body(self, arg)
    pushl   -16(%ebp)
    call    *%eax
    addl    $8, %esp
    popl    %edx                    // unlink the frame
    movl    %edx, %fs:0
    addl    $12, %esp
    jmp     kit_frame_done
kit_safecall_desc:
    DESC_JMP(_System$_HandleAutoException)
    jmp     kit_frame_done          // the epilogue: EAX is the HRESULT

// The clause stubs of generated on tables jump here (the address is read by
// protect.cpp when it generates them).

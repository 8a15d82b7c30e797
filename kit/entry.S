// Entry code of programs and libraries built against the package.
//
// The run-time's agreement with an entry routine (docs/abi.md): a standard
// EBP frame; the 12 bytes right below the saved EBP hold the top-level
// registration record; a library's routine also reserves a saved
// TInitContext (48 bytes) below that. EBX, ESI and EDI keep the values the
// caller gave the routine until _StartLib has been called.

#include <zuln/abi_asm.h>

    .text

// void kit_program_entry(PackageInfoTable* /*EAX*/, TLibModule* /*EDX*/,
//                        void (*main_block)() /*ECX*/) - never returns.
//   [ebp-12..ebp-1]  registration record      [ebp-16]  main block
ZULN_FUNCTION kit_program_entry
    pushl   %ebp
    movl    %esp, %ebp
    subl    $ENTRY_REG_OFFSET, %esp // the top-level registration record
    pushl   %ecx                    // keep the main block across the call
    call    _System$_StartExe       // initialise every unit of the table
    call    *-16(%ebp)              // the program's main block
    call    _System$_Halt0          // the end of the program

// uint32_t kit_seh_try(void (*fn)(void*) /*EAX*/, void* arg /*EDX*/)
// A registration {next, handler, frame EBP, resume ESP} that takes every OS
// exception in the search phase, unwinds the frames above it and resumes
// here with EAX = the exception code. The resume point resets ESP from the
// record, which also drops fn's argument.
ZULN_FUNCTION kit_seh_try
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    subl    $4, %esp                // [ebp-16] resume ESP
    pushl   %ebp                    // [ebp-20] frame
    pushl   $_kit_seh_handler       // [ebp-24] handler
    pushl   %fs:0                   // [ebp-28] next
    movl    %esp, %fs:0             // link the registration
    movl    %esp, -16(%ebp)
    xchgl   %eax, %edx              // EAX = arg, EDX = fn
    pushl   %eax                    // fn is a plain C++ function: arg on the stack
    call    *%edx                   // fn(arg) (EAX holds arg as well)
    xorl    %eax, %eax              // returned normally: 0
ZULN_LABEL kit_seh_resume
    movl    -16(%ebp), %esp         // back to the registration
    popl    %fs:0                   // unlink it
    addl    $12, %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

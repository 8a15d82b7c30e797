// The handler frames' routines. The OS dispatcher calls each as
//   int handler(TExceptionRecord*, TExcFrame* frame, CONTEXT*, void* dispatcher)
// (cdecl; 1 = continue the search, 0 = continue execution). The decisions
// are in handlers.cpp; here is the stack work.
//
// Taking an exception (take_exception below) leaves this activation, on
// which raise.S relies:
//
//   [R+44] frame   [R+40] record   [R+36] return into the dispatcher
//   [R+20..R+32] saved EBP, EDI, ESI, EBX
//   [R+16] the registration-chain head when the handler began
//   [R]    TRaiseFrame {NextRaise, ExceptAddr, ExceptObject, ExceptionRecord}
//
// and jumps into the block with EBP = frame.hEBP, EAX = the object.

#include <zuln/abi_asm.h>

    .text

// The clean-up stub that replaces a taken frame's descriptor: during a later
// unwind _HandleFinallyInternal runs the code after the jump, which pops the
// innermost raise frame and frees its object.
ZULN_FUNCTION zuln_cleanup_stub
    DESC_JMP(_System$_HandleFinallyInternal)
    call    _SysInit$_GetTls
    movl    TLS_RAISE_LIST(%eax), %edx // R
    movl    RAISE_NEXT(%edx), %ecx
    movl    %ecx, TLS_RAISE_LIST(%eax) // pop it
    movl    RAISE_OBJECT(%edx), %eax // its object
    jmp     _zuln_free_object

// In: EAX object, ECX address, EDX the block's code; the stack as the
// dispatcher called the handler. Never returns.
take_exception:
    pushl   %ebx                    // the handler's callee-saved state
    pushl   %esi
    pushl   %edi
    pushl   %ebp
    movl    %eax, %ebx              // object
    movl    %ecx, %esi              // address
    movl    %edx, %edi              // where the block starts
    movl    20(%esp), %eax          // record
    orl     $UNWINDING, REC_FLAGS(%eax) // cUnwinding
    pushl   %fs:0                   // the chain head when the handler began
    pushl   $0                      // RTLUnwindProc(frame, continuation,
    pushl   28(%esp)                //   record, 0): run the finally blocks
    pushl   $1f                     //   of every frame above ours
    pushl   40(%esp)
    call    *_System$RTLUnwindProc
1:  pushl   24(%esp)                // TRaiseFrame.ExceptionRecord
    pushl   %ebx                    // .ExceptObject
    pushl   %esi                    // .ExceptAddr
    call    _SysInit$_GetTls
    pushl   TLS_RAISE_LIST(%eax)    // .NextRaise
    movl    %esp, TLS_RAISE_LIST(%eax) // the new raise-list head
    movl    ACT_FRAME(%esp), %eax   // frame
    movl    $_zuln_cleanup_stub, FRAME_DESC(%eax)
    movl    %edi, %eax
    call    _zuln_notify_except     // cOstralExcept with the block's address
    movl    ACT_FRAME(%esp), %eax
    movl    FRAME_HEBP(%eax), %ebp  // the protected function's frame
    movl    %ebx, %eax              // the object, for on clauses
    jmp     *%edi

// try ... except without on clauses: the block is at desc + 5.
ZULN_ROUTINE System, _HandleAnyException
    movl    4(%esp), %eax
    testl   $UNWIND_IN_PROGRESS, REC_FLAGS(%eax) // unwinding: not ours
    jnz     9f
    subl    $4, %esp                // [esp] address out
    movl    %esp, %ecx
    movl    16(%esp), %edx          // context
    call    _zuln_take_any          // EAX = object or nil
    popl    %ecx
    testl   %eax, %eax
    jz      9f
    movl    8(%esp), %edx
    movl    FRAME_DESC(%edx), %edx
    addl    $DESC_CODE, %edx        // the except block
    jmp     take_exception
9:  movl    $1, %eax
    ret

// try ... except with on clauses: desc + 5 holds the clause table.
ZULN_ROUTINE System, _HandleOnException
    movl    4(%esp), %eax
    testl   $UNWIND_IN_PROGRESS, REC_FLAGS(%eax)
    jnz     9f
    subl    $8, %esp                // [esp] OnChoice {address, handler}
    movl    %esp, %ecx
    pushl   24(%esp)                // context (fourth argument)
    movl    16(%esp), %eax          // record
    movl    20(%esp), %edx          // frame
    call    _zuln_take_on
    addl    $4, %esp
    popl    %ecx                    // address
    popl    %edx                    // the clause's code
    testl   %eax, %eax
    jz      9f
    jmp     take_exception
9:  movl    $1, %eax
    ret

// try ... finally: runs the finally block (desc + 5) during an unwind, with
// a raise frame for the exception being unwound and a nested registration
// whose clean-up frees that exception's object if the finally block is
// left by a new exception.
ZULN_ROUTINE System, _HandleFinally
    movl    4(%esp), %eax
    testl   $UNWIND_IN_PROGRESS, REC_FLAGS(%eax)
    jz      9f                      // only during an unwind
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushl   %ebp
    pushl   %ebp                    // nested registration: hEBP,
    pushl   $_zuln_cleanup_stub     //   desc,
    pushl   %fs:0                   //   next
    movl    %esp, %fs:0
    movl    32(%esp), %eax          // record
    pushl   %eax                    // TRaiseFrame.ExceptionRecord
    cmpl    $OSTRAL_EXCEPTION, REC_CODE(%eax)
    jne     1f
    pushl   REC_EXCEPT_OBJECT(%eax) // .ExceptObject
    pushl   REC_EXCEPT_ADDR(%eax)   // .ExceptAddr
    jmp     2f
1:  pushl   $0                      // a foreign exception has no object here
    pushl   REC_ADDRESS(%eax)       // its ExceptionAddress
2:  call    _SysInit$_GetTls
    pushl   TLS_RAISE_LIST(%eax)    // .NextRaise
    movl    %esp, TLS_RAISE_LIST(%eax)
    movl    52(%esp), %edx          // the protected frame
    movl    FRAME_DESC(%edx), %ebx  // its descriptor
    movl    $_zuln_cleanup_stub, FRAME_DESC(%edx) // the finally block runs once
    movl    FRAME_HEBP(%edx), %ebp  // the protected function's frame
    addl    $DESC_CODE, %ebx        // the finally block
    movl    %ebx, %eax
    call    _zuln_notify_finally
    call    *%ebx                   // the finally block, a subroutine
    call    _SysInit$_GetTls
    movl    (%esp), %ecx
    movl    %ecx, TLS_RAISE_LIST(%eax) // pop the raise frame (object lives on)
    addl    $16, %esp
    popl    %fs:0                   // unlink the nested registration
    addl    $8, %esp
    popl    %ebp
    popl    %edi
    popl    %esi
    popl    %ebx
9:  movl    $1, %eax
    ret

// The handler of a clean-up stub: during an unwind, runs the code after the
// stub's jump once (the descriptor then only answers continue-search).
ZULN_ROUTINE System, _HandleFinallyInternal
    movl    4(%esp), %eax
    testl   $UNWIND_IN_PROGRESS, REC_FLAGS(%eax)
    jz      9f
    movl    8(%esp), %edx           // frame
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushl   %ebp
    movl    FRAME_DESC(%edx), %ebx
    movl    $_zuln_return_one, FRAME_DESC(%edx)
    movl    FRAME_HEBP(%edx), %ebp
    addl    $DESC_CODE, %ebx        // the clean-up code
    movl    %ebx, %eax
    call    _zuln_notify_finally
    call    *%ebx
    popl    %ebp
    popl    %edi
    popl    %esi
    popl    %ebx
9:  movl    $1, %eax
    ret

// safecall bodies: any exception becomes the method's HRESULT. The frame
// has four words (next, desc, hEBP, SelfOfMethod); the method's epilogue is
// at desc + 5 and receives the HRESULT in EAX, with the frame unlinked and
// ESP just past the frame's four words.
ZULN_ROUTINE System, _HandleAutoException
    movl    4(%esp), %eax
    testl   $UNWIND_IN_PROGRESS, REC_FLAGS(%eax)
    jnz     9f
    movl    12(%esp), %edx          // context
    call    _zuln_auto_takes
    testb   %al, %al
    jz      9f
    movl    4(%esp), %eax
    orl     $UNWINDING, REC_FLAGS(%eax) // cUnwinding
    pushl   $0
    pushl   %eax
    pushl   $1f
    pushl   20(%esp)                // frame (8 + 12)
    call    *_System$RTLUnwindProc
1:  movl    4(%esp), %eax           // record
    movl    8(%esp), %edx           // frame
    call    _zuln_auto_result       // EAX = HRESULT; object freed
    movl    8(%esp), %edx
    movl    FRAME_NEXT(%edx), %ecx
    movl    %ecx, %fs:0             // unlink the frame
    movl    FRAME_HEBP(%edx), %ebp
    movl    FRAME_DESC(%edx), %ecx
    addl    $DESC_CODE, %ecx        // the epilogue
    leal    FRAME4_SIZE(%edx), %esp
    jmp     *%ecx
9:  movl    $1, %eax
    ret

// Raising, re-raising and ending except blocks. These routines work on the
// activation that a handler builds when it enters a block (handlers.S):
//
//   R+44  establisher frame (the block's TExcFrame)   \ the handler's
//   R+40  exception record                             | incoming arguments
//   R+36  return into the OS dispatcher               /
//   R+20  saved EBP, EDI, ESI, EBX (R+20 .. R+32)
//   R+16  the registration-chain head when the handler began
//   R     TRaiseFrame {NextRaise, ExceptAddr, ExceptObject, ExceptionRecord}
//         <- the thread's raise-list head; the block's code runs below it
//
// The raise-list head is word 0 of the thread block (SysInit::_GetTls,
// which clobbers EAX, ECX and EDX only).

#include <zuln/abi_asm.h>

    .text

// void _RaiseExcept(void* Obj /*EAX*/) - never returns.
// [esp] is the raise address. Builds the seven parameters (raise address,
// object, EDI, ESI, EBX, EBP, ESP of the raiser), offers a full copy of the
// record to RaiseExceptObjProc, and raises cOstralException through
// RaiseExceptionProc with the raise address as the service's return address.
ZULN_ROUTINE System, _RaiseExcept
    testl   %eax, %eax
    jz      9f                      // raising nil: run-time error 216
    movl    (%esp), %ecx            // the raise address
    leal    4(%esp), %edx           // the raiser's ESP after the call
    pushl   %edx                    // param 7: ESP
    pushl   %ebp                    // param 6: EBP
    pushl   %ebx                    // param 5
    pushl   %esi                    // param 4
    pushl   %edi                    // param 3
    pushl   %eax                    // param 2: ExceptObject
    pushl   %ecx                    // param 1: ExceptAddr
    movl    %esp, %ebx              // EBX -> the parameter block
    cmpl    $0, _System$RaiseExceptObjProc
    je      2f
    // A complete record for the hook: 20 header bytes + 15 parameters.
    subl    $REC_SIZE, %esp
    movl    $OSTRAL_EXCEPTION, REC_CODE(%esp) // ExceptionCode
    movl    $NON_CONTINUABLE, REC_FLAGS(%esp) // cNonContinuable
    call    _SysInit$_GetTls        // the record being handled, if any
    movl    TLS_RAISE_LIST(%eax), %eax // raise-list head
    testl   %eax, %eax
    jz      1f
    movl    RAISE_RECORD(%eax), %eax // its ExceptionRecord
1:  movl    %eax, REC_OUTER(%esp)   // ExceptionRecord: the enclosing one
    movl    0(%ebx), %eax
    movl    %eax, REC_ADDRESS(%esp) // ExceptionAddress: the raise address
    movl    $7, REC_PARAM_COUNT(%esp) // NumberParameters
    xorl    %ecx, %ecx
1:  movl    (%ebx,%ecx,4), %eax     // the seven parameters
    movl    %eax, REC_PARAMS(%esp,%ecx,4)
    incl    %ecx
    cmpl    $7, %ecx
    jb      1b
1:  movl    $0, REC_PARAMS(%esp,%ecx,4) // the rest zero
    incl    %ecx
    cmpl    $REC_MAX_PARAMS, %ecx
    jb      1b
    movl    %esp, %eax
    call    *_System$RaiseExceptObjProc
    movl    %ebx, %esp              // drop the copy
2:  pushl   %ebx                    // RaiseExceptionProc(code, flags, 7, params)
    pushl   $7
    pushl   $NON_CONTINUABLE
    pushl   $OSTRAL_EXCEPTION
    pushl   0(%ebx)                 // seen as the service's return address
    jmp     *_System$RaiseExceptionProc
9:  movl    (%esp), %edx            // RunErrorAt(216, the raise address)
    movl    $216, %eax
    call    _System$RunErrorAt

// void _RaiseAgain() - called from an except block; never returns to it.
// Makes the block's frame answer continue-search, pops the raise frame,
// clears cUnwinding, frees the object of a foreign exception, takes the
// frame out of the chain by linking the dispatcher's registration past it,
// and returns 1 (continue search) to the dispatcher from the handler.
ZULN_ROUTINE System, _RaiseAgain
    call    _SysInit$_GetTls
    movl    TLS_RAISE_LIST(%eax), %edx // R
    movl    ACT_FRAME(%edx), %ecx   // the block's frame
    movl    $_zuln_return_one, FRAME_DESC(%ecx)
    movl    RAISE_NEXT(%edx), %ecx
    movl    %ecx, TLS_RAISE_LIST(%eax) // pop R
    movl    %edx, %esp              // back to the handler's activation
    movl    ACT_RECORD(%esp), %eax  // the record
    andl    $~UNWINDING, REC_FLAGS(%eax) // a fresh search
    cmpl    $OSTRAL_EXCEPTION, REC_CODE(%eax)
    je      1f
    movl    RAISE_OBJECT(%esp), %eax // a foreign exception's object is not
    call    _zuln_free_object       //   carried by its record: free it
    call    _zuln_notify_reraise
1:  movl    ACT_CHAIN_HEAD(%esp), %eax // the dispatcher's registration
    movl    ACT_FRAME(%esp), %edx
    movl    FRAME_NEXT(%edx), %edx  // the frame's successor
    movl    %edx, REG_NEXT(%eax)
    movl    %eax, %fs:0
    addl    $ACT_SAVED, %esp        // drop R and the saved chain head
    popl    %ebp
    popl    %edi
    popl    %esi
    popl    %ebx
    movl    $1, %eax
    ret

// void _DoneExcept() - the normal end of an except block.
// Pops the raise frame, frees its object, cuts the stack back to just past
// the block's frame (as the protected code's own pop would leave it),
// unlinks the frame, restores EBP from it and continues after the call.
ZULN_ROUTINE System, _DoneExcept
    call    _SysInit$_GetTls
    movl    TLS_RAISE_LIST(%eax), %edx // R
    movl    RAISE_NEXT(%edx), %ecx
    movl    %ecx, TLS_RAISE_LIST(%eax) // pop R
    pushl   ACT_FRAME(%edx)         // the block's frame
    movl    RAISE_OBJECT(%edx), %eax // ExceptObject (nil if taken over)
    call    _zuln_free_object
    popl    %edx                    // frame
    popl    %ecx                    // the continuation
    movl    FRAME_NEXT(%edx), %eax
    movl    %eax, %fs:0             // unlink the frame
    movl    FRAME_HEBP(%edx), %ebp  // hEBP
    leal    FRAME_SIZE(%edx), %esp  // the stack as after the frame's pop
    pushl   %ecx
    movl    %ecx, %eax
    call    _zuln_notify_terminate
    ret                             // to the continuation

// void _TryFinallyExit() - a jump leaves a try/finally block whose frame
// is at the top of the stack:  [esp+4] next  [esp+8] desc  [esp+12] hEBP.
// Unlinks the frame, runs the finally code (desc + 5) and returns with the
// frame's three words removed.
ZULN_ROUTINE System, _TryFinallyExit
    movl    4+FRAME_NEXT(%esp), %eax
    movl    %eax, %fs:0             // chain head := the frame's successor
    movl    4+FRAME_DESC(%esp), %eax
    addl    $DESC_CODE, %eax
    call    *%eax                   // the finally block, a subroutine
    ret     $FRAME_SIZE

// The descriptor word of a frame whose handling is over: the OS calls it as
// a handler and it answers continue-search.
ZULN_FUNCTION zuln_return_one
    movl    $1, %eax
    ret

// constructor TMarshal.Create(Self /*EAX*/, Alloc /*DL*/): the protocol of
// TObject.Create (objects/object.S) around a body that raises reInvalidPtr.
// The error is raised inside the constructor frame, so its failure handler
// destroys and frees the instance that _ClassCreate allocated and passes
// the exception on; nothing comes back.
//
// Stack in the body of an outer-most call:
//   [ebp]    saved EBP
//   [ebp-16] the four-word constructor frame (_ClassCreate fills it)

#include <zuln/abi_asm.h>

    .text

ZULN_ROUTINE System, TMarshal$Create
    pushl   %ebp
    movl    %esp, %ebp
    testb   %dl, %dl
    jz      1f
    subl    $FRAME4_SIZE, %esp      // the constructor frame
    call    _System$_ClassCreate
1:  movl    $2, %eax                // reInvalidPtr
    call    _System$Error           // never returns

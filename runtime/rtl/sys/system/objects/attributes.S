// The attribute classes' constructors: the construction protocol of
// TObject.Create (object.S) around a body in attributes.cpp.
//
// Convention: EAX = Self (a class reference when DL > 0, else the
// instance), DL = the outer-most flag, the first argument in ECX, a second
// one on the stack at [esp+4] (the caller removes it). The body is called
// as body(Self /*EAX*/, first /*EDX*/, second /*ECX*/); a constructor
// without a second argument hands the body whatever word lies there, which
// the body ignores. Returns the instance.
//
// Stack in the body of an outer-most call:
//   [ebp+8]  the second argument   [ebp+4] return   [ebp] saved EBP
//   [ebp-16] the constructor frame (_ClassCreate fills it)
//   then the flag and Self, saved around the body

#include <zuln/abi_asm.h>

    .text

.macro ZULN_CONSTRUCTOR name, body
ZULN_ROUTINE System, \name
    pushl   %ebp
    movl    %esp, %ebp
    testb   %dl, %dl
    jz      1f
    subl    $FRAME4_SIZE, %esp      // the constructor frame
    call    _System$_ClassCreate    // EAX = the instance; EDX, ECX kept
1:  pushl   %edx                    // the flag
    pushl   %eax                    // Self
    movl    %ecx, %edx              // the first argument
    movl    8(%ebp), %ecx           // the second argument
    call    \body
    popl    %eax
    popl    %edx
    testb   %dl, %dl
    jz      2f
    call    _System$_AfterConstruction
    popl    %edx                    // unlink and release the frame
    movl    %edx, %fs:0
    addl    $12, %esp
2:  popl    %ebp
    ret
.endm

ZULN_CONSTRUCTOR StoredAttribute$Create$, _zuln_stored_create
ZULN_CONSTRUCTOR StoredAttribute$Create$Boolean, _zuln_stored_create_flag
ZULN_CONSTRUCTOR StoredAttribute$Create$UnicodeString, _zuln_stored_create_name
ZULN_CONSTRUCTOR HPPGENAttribute$Create$UnicodeString, _zuln_inherited_create
ZULN_CONSTRUCTOR HPPGENAttribute$Create$Integer$UnicodeString, _zuln_inherited_create
ZULN_CONSTRUCTOR HFAAttribute$Create, _zuln_hfa_create
ZULN_CONSTRUCTOR AlignAttribute$Create, _zuln_align_create

// The construction and destruction frames of compiled code (object.cpp has
// the rest of TObject).
//
// An outer-most constructor call reserves four words right before it calls
// _ClassCreate, which fills them as the constructor frame and links it:
//
//   [esp+16] ConstructedObject \
//   [esp+12] hEBP               | the frame, right above
//   [esp+8]  desc               | _ClassCreate's return address
//   [esp+4]  next              /
//   [esp]    return into the constructor

#include <zuln/abi_asm.h>

    .text

// void* _ClassCreate(void* InstanceOrVMT /*EAX*/, int8_t Alloc /*DL*/)
// Keeps EDX and ECX (the constructor's flag and argument).
ZULN_ROUTINE System, _ClassCreate
    pushl   %edx
    pushl   %ecx
    testb   %dl, %dl
    jl      1f                      // negative: EAX already is the instance
    call    *VMT_NEW_INSTANCE(%eax) // the class's NewInstance (vmtNewInstance)
1:  leal    12(%esp), %ecx          // the reserved frame
    movl    %fs:0, %edx
    movl    %edx, FRAME_NEXT(%ecx)  // next
    movl    $ctor_failure_desc, FRAME_DESC(%ecx)
    movl    %ebp, FRAME_HEBP(%ecx)  // hEBP: the constructor's frame
    movl    %eax, FRAME_OBJECT(%ecx) // ConstructedObject
    movl    %ecx, %fs:0
    popl    %ecx
    popl    %edx
    ret

// The constructor-failure handler: destroy with the flag 0x81 (no
// BeforeDestruction, no freeing), free the instance, re-raise.
ctor_failure_desc:
    DESC_JMP(_System$_HandleAnyException)
    call    _SysInit$_GetTls
    movl    TLS_RAISE_LIST(%eax), %eax // the raise frame
    movl    ACT_FRAME(%eax), %eax   // the constructor frame
    movl    FRAME_OBJECT(%eax), %eax // ConstructedObject
    testl   %eax, %eax
    jz      1f
    pushl   %eax
    movl    $0xFFFFFF81, %edx       // outer-most flag 0x81
    movl    (%eax), %ecx
    call    *VMT_DESTROY(%ecx)      // Destroy (vmtDestroy)
    popl    %eax
    call    _System$_ClassDestroy   // FreeInstance
1:  call    _System$_RaiseAgain

// void* _AfterConstruction(void* Instance /*EAX*/) -> Instance
// AfterConstruction inside a try/except whose block runs BeforeDestruction
// and re-raises.
ZULN_ROUTINE System, _AfterConstruction
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %eax                    // [ebp-4] the instance
    pushl   %ebp
    pushl   $after_construction_desc
    pushl   %fs:0
    movl    %esp, %fs:0
    movl    (%eax), %edx
    call    *VMT_AFTER_CONSTRUCTION(%edx) // AfterConstruction (vmtAfterConstruction)
    popl    %edx
    movl    %edx, %fs:0
    addl    $8, %esp
    popl    %eax
    popl    %ebp
    ret
after_construction_desc:
    DESC_JMP(_System$_HandleAnyException)
    movl    -4(%ebp), %eax
    movl    $1, %edx
    call    _System$_BeforeDestruction
    call    _System$_RaiseAgain

// void* _BeforeDestruction(void* Instance /*EAX*/, int8_t OuterMost /*DL*/)
// Keeps EDX (the destructor body reads the flag afterwards) and ECX.
ZULN_ROUTINE System, _BeforeDestruction
    testb   %dl, %dl
    jle     1f
    pushl   %eax
    pushl   %edx
    pushl   %ecx
    movl    (%eax), %ecx
    call    *VMT_BEFORE_DESTRUCTION(%ecx) // BeforeDestruction (vmtBeforeDestruction)
    popl    %ecx
    popl    %edx
    popl    %eax
1:  ret

// constructor TObject.Create(Self /*EAX*/, Alloc /*DL*/) - the protocol
// around an empty body.
ZULN_ROUTINE System, TObject$Create
    pushl   %ebp
    movl    %esp, %ebp
    testb   %dl, %dl
    jz      1f
    subl    $FRAME4_SIZE, %esp      // the constructor frame
    call    _System$_ClassCreate
1:  testb   %dl, %dl                // (the body: nothing)
    jz      2f
    call    _System$_AfterConstruction
    popl    %edx                    // unlink and release the frame
    movl    %edx, %fs:0
    addl    $12, %esp
2:  popl    %ebp
    ret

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

    .text

#define DESC_JMP(target) .byte 0xE9; .long target - (. + 4)

// void* _ClassCreate(void* InstanceOrVMT /*EAX*/, int8_t Alloc /*DL*/)
// Keeps EDX and ECX (the constructor's flag and argument).
    .globl _System$_ClassCreate
_System$_ClassCreate:
    pushl   %edx
    pushl   %ecx
    testb   %dl, %dl
    jl      1f                      // negative: EAX already is the instance
    call    *-12(%eax)              // the class's NewInstance (vmtNewInstance)
1:  leal    12(%esp), %ecx          // the reserved frame
    movl    %fs:0, %edx
    movl    %edx, 0(%ecx)           // next
    movl    $ctor_failure_desc, 4(%ecx)
    movl    %ebp, 8(%ecx)           // hEBP: the constructor's frame
    movl    %eax, 12(%ecx)          // ConstructedObject
    movl    %ecx, %fs:0
    popl    %ecx
    popl    %edx
    ret

// The constructor-failure handler: destroy with the flag 0x81 (no
// BeforeDestruction, no freeing), free the instance, re-raise.
ctor_failure_desc:
    DESC_JMP(_System$_HandleAnyException)
    call    _SysInit$_GetTls
    movl    (%eax), %eax            // the raise frame
    movl    44(%eax), %eax          // the constructor frame
    movl    12(%eax), %eax          // ConstructedObject
    testl   %eax, %eax
    jz      1f
    pushl   %eax
    movl    $0xFFFFFF81, %edx       // outer-most flag 0x81
    movl    (%eax), %ecx
    call    *-4(%ecx)               // Destroy (vmtDestroy)
    popl    %eax
    call    _System$_ClassDestroy   // FreeInstance
1:  call    _System$_RaiseAgain

// void* _AfterConstruction(void* Instance /*EAX*/) -> Instance
// AfterConstruction inside a try/except whose block runs BeforeDestruction
// and re-raises.
    .globl _System$_AfterConstruction
_System$_AfterConstruction:
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %eax                    // [ebp-4] the instance
    pushl   %ebp
    pushl   $after_construction_desc
    pushl   %fs:0
    movl    %esp, %fs:0
    movl    (%eax), %edx
    call    *-28(%edx)              // AfterConstruction (vmtAfterConstruction)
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
    .globl _System$_BeforeDestruction
_System$_BeforeDestruction:
    testb   %dl, %dl
    jle     1f
    pushl   %eax
    pushl   %edx
    pushl   %ecx
    movl    (%eax), %ecx
    call    *-24(%ecx)              // BeforeDestruction (vmtBeforeDestruction)
    popl    %ecx
    popl    %edx
    popl    %eax
1:  ret

// constructor TObject.Create(Self /*EAX*/, Alloc /*DL*/) - the protocol
// around an empty body.
    .globl _System$TObject$Create
_System$TObject$Create:
    pushl   %ebp
    movl    %esp, %ebp
    testb   %dl, %dl
    jz      1f
    subl    $16, %esp               // the constructor frame
    call    _System$_ClassCreate
1:  testb   %dl, %dl                // (the body: nothing)
    jz      2f
    call    _System$_AfterConstruction
    popl    %edx                    // unlink and release the frame
    movl    %edx, %fs:0
    addl    $12, %esp
2:  popl    %ebp
    ret

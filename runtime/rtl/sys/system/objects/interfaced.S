// The IInterface adjustment stubs of the package's counted classes, and the
// two constructors with an argument (interfaced.cpp has the rest).
//
// A stub receives the interface reference where the slot's convention puts
// Self: for IInterface's three stdcall methods on the stack, right above the
// return address. It subtracts the entry's IOffset, which turns the
// reference into the object, and continues in the implementation; the
// caller's arguments and return address stay untouched, so the
// implementation returns straight to the caller and pops what it declares.
//
//   [esp+4]  Self: the interface reference, then the object
//   [esp]    return into the caller

#include <zuln/abi_asm.h>

    .text

// ---- TInterfacedObject: the IInterface slot at offset 8 ----
ZULN_FUNCTION zuln_tinterfacedobject_qi
    subl    $8, 4(%esp)             // reference - IOffset = the object
    jmp     _System$TInterfacedObject$QueryInterface
ZULN_FUNCTION zuln_tinterfacedobject_addref
    subl    $8, 4(%esp)
    jmp     _System$TInterfacedObject$_AddRef
ZULN_FUNCTION zuln_tinterfacedobject_release
    subl    $8, 4(%esp)
    jmp     _System$TInterfacedObject$_Release

// ---- TClassHelperBase: its own IInterface slot at offset 16 ----
ZULN_FUNCTION zuln_tclasshelperbase_qi
    subl    $16, 4(%esp)
    jmp     _System$TInterfacedObject$QueryInterface
ZULN_FUNCTION zuln_tclasshelperbase_addref
    subl    $16, 4(%esp)
    jmp     _System$TInterfacedObject$_AddRef
ZULN_FUNCTION zuln_tclasshelperbase_release
    subl    $16, 4(%esp)
    jmp     _System$TInterfacedObject$_Release

// ---- TContainedObject: the IInterface slot at offset 8 ----
// QueryInterface is virtual: it continues through the class record's first
// slot (behind the class reference), so descendants that override it answer.
ZULN_FUNCTION zuln_tcontainedobject_qi
    subl    $8, 4(%esp)
    movl    4(%esp), %eax           // the object (EAX is free in stdcall)
    movl    (%eax), %eax            // its class reference
    jmp     *(%eax)                 // slot 0: QueryInterface
ZULN_FUNCTION zuln_tcontainedobject_addref
    subl    $8, 4(%esp)
    jmp     _System$TAggregatedObject$_AddRef
ZULN_FUNCTION zuln_tcontainedobject_release
    subl    $8, 4(%esp)
    jmp     _System$TAggregatedObject$_Release

// A constructor with one argument whose body stores it into a field:
// (Self /*EAX*/, Alloc /*DL*/, Argument /*ECX*/) -> the instance.
// _ClassCreate and _AfterConstruction frame the body as for TObject.Create
// (object.S); _ClassCreate keeps EDX and ECX.
#define STORING_CONSTRUCTOR(name, offset) \
ZULN_ROUTINE System, name;                \
    pushl   %ebp;                         \
    movl    %esp, %ebp;                   \
    testb   %dl, %dl;                     \
    jz      1f;                           \
    subl    $16, %esp;                    \
    call    _System$_ClassCreate;         \
1:  movl    %ecx, offset(%eax);           \
    testb   %dl, %dl;                     \
    jz      2f;                           \
    call    _System$_AfterConstruction;   \
    popl    %edx;                         \
    movl    %edx, %fs:0;                  \
    addl    $12, %esp;                    \
2:  popl    %ebp;                         \
    ret

// constructor TAggregatedObject.Create(Controller): FController, uncounted.
STORING_CONSTRUCTOR(TAggregatedObject$Create, 4)
// constructor TClassHelperBase.Create(Instance): FInstance (the inherited
// constructor's body is empty).
STORING_CONSTRUCTOR(TClassHelperBase$Create, 12)

// _DynArraySetLength: the lengths travel on the stack behind the three
// register arguments, as many as DimCnt; the caller removes them. (A C++
// variadic function would lose the register convention, hence assembly.)
//
// void _DynArraySetLength(void*& A /*EAX*/, PTypeInfo TypeInfo /*EDX*/,
//                         int32_t DimCnt /*ECX*/, lengths... /*stack*/)
// Keeps EBX, ESI, EDI, EBP; clobbers EAX, ECX, EDX.
//
//   [esp]     return address
//   [esp+4]   length of the outermost dimension
//   [esp+8]   the next one, and so on
//
// Calls DynArraySetLength(A, TypeInfo, DimCnt, address of the first length)
// (include/zuln/managed.h); kit::dyn_array_set_length calls it from C++.

#include <zuln/abi_asm.h>

    .text
ZULN_ROUTINE System, _DynArraySetLength
    pushl   %esp                    // the address of our return address ...
    addl    $4, (%esp)              // ... plus 4: the first length (4th argument)
    call    _System$DynArraySetLength
    addl    $4, %esp                // drop our stack argument
    ret

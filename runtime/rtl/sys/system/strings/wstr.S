// _WStrCatN: as _UStrCatN (ustr.S), for WideStrings.
//
// Convention: EAX = address of Dest, EDX = ArgCnt (0 or less: Dest cleared); the ArgCnt
// strings on the stack in argument order, removed by the caller:
//   [esp+4*ArgCnt] last string ... [esp+4] first string, [esp] return
// C++ view: detail::wstr_cat_n(char16_t*& dest, int32_t count,
//                              const char16_t* const* strings)  (wstr.cpp)
// Clobbers EAX, ECX, EDX.

#include <zuln/abi_asm.h>

    .text
ZULN_ROUTINE System, _WStrCatN
    leal    4(%esp), %ecx           // ECX = address of the first string
    jmp     _zuln_wstr_cat_n        // returns straight to our caller

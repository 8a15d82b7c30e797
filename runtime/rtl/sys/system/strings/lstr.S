// _LStrCatN: as _UStrCatN (see ustr.S), for AnsiStrings.
// C++ view: detail::lstr_cat_n(char*& dest, int32_t count,
//                              const char* const* strings)  (lstr.cpp)

#include <zuln/abi_asm.h>

    .text
ZULN_ROUTINE System, _LStrCatN
    leal    4(%esp), %ecx           // ECX = address of the first string
    jmp     _zuln_lstr_cat_n        // returns straight to our caller

// Numbers: integer text (Str and Val on integers) and the 64-bit integer
// helpers that compiled code calls for every 64-bit multiplication, division,
// remainder and shift.
//
// A ShortString result is its length byte followed by the characters; the
// caller supplies room for 255. Parsers take a UnicodeString (or AnsiString)
// value and report a 1-based error position in Code: 0 for success, the
// position just past the last character (length + 1) for "the end".
//
// 64-bit operands travel as GCC's regparm(3) puts them: a first 64-bit
// operand in EDX:EAX (low half in EAX), the next one on the stack; a 32-bit
// argument after a first 64-bit one takes ECX. docs/abi.md pictures each
// helper.
#pragma once

#include "abi.h"

namespace System {

// ---- integer text ------------------------------------------------------------

// Width is clamped to 255; a wider field is left-filled with spaces, a
// narrower one is ignored (no truncation).
void ZULN_CALL _StrLong(int32_t val, int32_t width, uint8_t* result) ZULN_LINK(System, _StrLong);
void ZULN_CALL _Str0Long(int32_t val, uint8_t* result) ZULN_LINK(System, _Str0Long);
void ZULN_CALL _StrInt64(int64_t val, int32_t width, uint8_t* result) ZULN_LINK(System, _StrInt64);
void ZULN_CALL _Str0Int64(int64_t val, uint8_t* result) ZULN_LINK(System, _Str0Int64);
void ZULN_CALL _StrUInt64(uint64_t val, int32_t width, uint8_t* result)
    ZULN_LINK(System, _StrUInt64);
void ZULN_CALL _Str0UInt64(uint64_t val, uint8_t* result) ZULN_LINK(System, _Str0UInt64);
// The shared body: val's digits, after a "-" when sign is true.
void ZULN_CALL _StrUInt64Digits(uint64_t val, int32_t width, bool sign, uint8_t* result)
    ZULN_LINK(System, _StrUInt64Digits);

int32_t ZULN_CALL _ValLong(const char16_t* S, int32_t& Code) ZULN_LINK(System, _ValLong);
int32_t ZULN_CALL _ValLongL(const char* s, int32_t& code) ZULN_LINK(System, _ValLongL);
int64_t ZULN_CALL _ValInt64(const char16_t* S, int32_t& Code) ZULN_LINK(System, _ValInt64);
uint64_t ZULN_CALL _ValUInt64(const char16_t* s, int32_t& code) ZULN_LINK(System, _ValUInt64);

// ---- 64-bit arithmetic -----------------------------------------------------------

// A zero divisor raises the processor's division fault (run-time error 200)
// in every division and remainder routine.
int64_t ZULN_CALL _llmul(int64_t a, int64_t b) ZULN_LINK(System, _llmul);
int64_t ZULN_CALL _lldiv(int64_t a, int64_t b) ZULN_LINK(System, _lldiv);
uint64_t ZULN_CALL _lludiv(uint64_t a, uint64_t b) ZULN_LINK(System, _lludiv);
int64_t ZULN_CALL _llmod(int64_t a, int64_t b) ZULN_LINK(System, _llmod);
uint64_t ZULN_CALL _llumod(uint64_t a, uint64_t b) ZULN_LINK(System, _llumod);
// The count is taken modulo 64.
int64_t ZULN_CALL _llshl(int64_t a, int32_t count) ZULN_LINK(System, _llshl);
uint64_t ZULN_CALL _llushr(uint64_t a, int32_t count) ZULN_LINK(System, _llushr);

// The checking forms answer the result in EDX:EAX and overflow in the
// processor's overflow flag (OF = 1: compiled code calls _IntOver), which C++
// cannot read: call them from C++ through the kit (kit/int64.h).
int64_t ZULN_CALL _llmulo(int64_t a, int64_t b) ZULN_LINK(System, _llmulo);
uint64_t ZULN_CALL _llumulo(uint64_t a, uint64_t b) ZULN_LINK(System, _llumulo);
int64_t ZULN_CALL _lldivo(int64_t a, int64_t b) ZULN_LINK(System, _lldivo);
int64_t ZULN_CALL _llmodo(int64_t a, int64_t b) ZULN_LINK(System, _llmodo);

// AValue * AMul / ADiv through a 128-bit product, exact for every divisor;
// the remainder (sign of AValue) is stored when Remainder is not nil.
int64_t ZULN_CALL _MulDivModInt64(int64_t AValue, int64_t AMul, int64_t ADiv, int64_t* Remainder)
    ZULN_LINK(System, _MulDivModInt64);
int64_t ZULN_CALL _MulDivInt64(int64_t AValue, int64_t AMul, int64_t ADiv)
    ZULN_LINK(System, _MulDivInt64);

}  // namespace System

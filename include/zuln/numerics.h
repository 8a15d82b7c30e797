// Numbers: integer text (Str and Val on integers), the 64-bit integer
// helpers that compiled code calls for every 64-bit multiplication, division,
// remainder and shift, and the floating-point records (bit-level access to
// single, double and extended values) and floating-point text (Str and
// Val on reals, the decimal scaling primitive, the 6-byte real).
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

// ---- floating-point records ------------------------------------------------------

// Classification of a value (SpecialType).
enum TFloatSpecial : uint8_t {
  fsZero,
  fsNZero,
  fsDenormal,
  fsNDenormal,
  fsPositive,
  fsNegative,
  fsInf,
  fsNInf,
  fsNaN
};
static_assert(fsNaN == 8);

constexpr int32_t DoubleBias = 1023;
constexpr int32_t ExtBias = 16383;

// IEEE single: sign bit 31, exponent bits 23-30 (bias 127), fraction 0-22.
struct TSingleRec {
  float aSingle;
  // Byte and word access, little-endian; an index past the record is
  // run-time error 201 (reRangeError) in the checked forms.
  uint8_t ZULN_CALL GetBytes(uint32_t Index) const ZULN_LINK(System, TSingleRec$GetBytes);
  void ZULN_CALL SetBytes(uint32_t Index, uint8_t Value) ZULN_LINK(System, TSingleRec$SetBytes);
  uint8_t ZULN_CALL InternalGetBytes(uint32_t Index) const
      ZULN_LINK(System, TSingleRec$InternalGetBytes);
  void ZULN_CALL InternalSetBytes(uint32_t Index, uint8_t Value)
      ZULN_LINK(System, TSingleRec$InternalSetBytes);
  uint16_t ZULN_CALL GetWords(uint32_t Index) const ZULN_LINK(System, TSingleRec$GetWords);
  void ZULN_CALL SetWords(uint32_t Index, uint16_t Value) ZULN_LINK(System, TSingleRec$SetWords);
  uint16_t ZULN_CALL InternalGetWords(uint32_t Index) const
      ZULN_LINK(System, TSingleRec$InternalGetWords);
  void ZULN_CALL InternalSetWords(uint32_t Index, uint16_t Value)
      ZULN_LINK(System, TSingleRec$InternalSetWords);
  bool ZULN_CALL GetSign() const ZULN_LINK(System, TSingleRec$GetSign);
  void ZULN_CALL SetSign(bool NewSign) ZULN_LINK(System, TSingleRec$SetSign);
  // The biased exponent field; SetExp masks NewExp to the field.
  uint64_t ZULN_CALL GetExp() const ZULN_LINK(System, TSingleRec$GetExp);
  void ZULN_CALL SetExp(uint64_t NewExp) ZULN_LINK(System, TSingleRec$SetExp);
  // The fraction field (the extended record: the whole mantissa, unmasked).
  uint64_t ZULN_CALL GetFrac() const ZULN_LINK(System, TSingleRec$GetFrac);
  void ZULN_CALL SetFrac(uint64_t NewFrac) ZULN_LINK(System, TSingleRec$SetFrac);
  // Unbiased exponent: 0 for zero and for an all-ones field (infinity, NaN).
  int32_t ZULN_CALL Exponent() const ZULN_LINK(System, TSingleRec$Exponent);
  // 1.f (f alone for zero and denormals); +infinity for either infinity,
  // the negative quiet NaN for a NaN.
  long double ZULN_CALL Fraction() const ZULN_LINK(System, TSingleRec$Fraction);
  uint64_t ZULN_CALL Mantissa() const ZULN_LINK(System, TSingleRec$Mantissa);
  TFloatSpecial ZULN_CALL SpecialType() const ZULN_LINK(System, TSingleRec$SpecialType);
  void ZULN_CALL BuildUp(bool SignFlag, uint64_t Mantissa, int32_t Exponent)
      ZULN_LINK(System, TSingleRec$BuildUp);
  // From extended (rounded under the current control word; the extended
  // record copies) and to extended (exact).
  void ZULN_CALL FromExtended(long double Value) ZULN_LINK(System, TSingleRec$FromExtended);
  long double ZULN_CALL ToExtended() const ZULN_LINK(System, TSingleRec$ToExtended);
};
static_assert(sizeof(TSingleRec) == 4 && offsetof(TSingleRec, aSingle) == 0);

// IEEE double: sign bit 63, exponent bits 52-62 (bias 1023), fraction 0-51.
struct TDoubleRec {
  double aDouble;
  // Byte and word access, little-endian; an index past the record is
  // run-time error 201 (reRangeError) in the checked forms.
  uint8_t ZULN_CALL GetBytes(uint32_t Index) const ZULN_LINK(System, TDoubleRec$GetBytes);
  void ZULN_CALL SetBytes(uint32_t Index, uint8_t Value) ZULN_LINK(System, TDoubleRec$SetBytes);
  uint8_t ZULN_CALL InternalGetBytes(uint32_t Index) const
      ZULN_LINK(System, TDoubleRec$InternalGetBytes);
  void ZULN_CALL InternalSetBytes(uint32_t Index, uint8_t Value)
      ZULN_LINK(System, TDoubleRec$InternalSetBytes);
  uint16_t ZULN_CALL GetWords(uint32_t Index) const ZULN_LINK(System, TDoubleRec$GetWords);
  void ZULN_CALL SetWords(uint32_t Index, uint16_t Value) ZULN_LINK(System, TDoubleRec$SetWords);
  uint16_t ZULN_CALL InternalGetWords(uint32_t Index) const
      ZULN_LINK(System, TDoubleRec$InternalGetWords);
  void ZULN_CALL InternalSetWords(uint32_t Index, uint16_t Value)
      ZULN_LINK(System, TDoubleRec$InternalSetWords);
  bool ZULN_CALL GetSign() const ZULN_LINK(System, TDoubleRec$GetSign);
  void ZULN_CALL SetSign(bool NewSign) ZULN_LINK(System, TDoubleRec$SetSign);
  // The biased exponent field; SetExp masks NewExp to the field.
  uint64_t ZULN_CALL GetExp() const ZULN_LINK(System, TDoubleRec$GetExp);
  void ZULN_CALL SetExp(uint64_t NewExp) ZULN_LINK(System, TDoubleRec$SetExp);
  // The fraction field (the extended record: the whole mantissa, unmasked).
  uint64_t ZULN_CALL GetFrac() const ZULN_LINK(System, TDoubleRec$GetFrac);
  void ZULN_CALL SetFrac(uint64_t NewFrac) ZULN_LINK(System, TDoubleRec$SetFrac);
  // Unbiased exponent: 0 for zero and for an all-ones field (infinity, NaN).
  int32_t ZULN_CALL Exponent() const ZULN_LINK(System, TDoubleRec$Exponent);
  // 1.f (f alone for zero and denormals); +infinity for either infinity,
  // the negative quiet NaN for a NaN.
  long double ZULN_CALL Fraction() const ZULN_LINK(System, TDoubleRec$Fraction);
  uint64_t ZULN_CALL Mantissa() const ZULN_LINK(System, TDoubleRec$Mantissa);
  TFloatSpecial ZULN_CALL SpecialType() const ZULN_LINK(System, TDoubleRec$SpecialType);
  void ZULN_CALL BuildUp(bool SignFlag, uint64_t Mantissa, int32_t Exponent)
      ZULN_LINK(System, TDoubleRec$BuildUp);
  // From extended (rounded under the current control word; the extended
  // record copies) and to extended (exact).
  void ZULN_CALL FromExtended(long double Value) ZULN_LINK(System, TDoubleRec$FromExtended);
  long double ZULN_CALL ToExtended() const ZULN_LINK(System, TDoubleRec$ToExtended);
};
static_assert(sizeof(TDoubleRec) == 8 && offsetof(TDoubleRec, aDouble) == 0);

// x87 extended, 10 bytes: mantissa bits 0-63 (integer bit 63 explicit),
// exponent bits 64-78 (bias 16383), sign bit 79. C++ has no 10-byte type,
// so the value is its bytes; FromExtended/ToExtended convert.
struct TExtended80Rec {
  uint8_t aExtended80[10];
  // Byte and word access, little-endian; an index past the record is
  // run-time error 201 (reRangeError) in the checked forms.
  uint8_t ZULN_CALL GetBytes(uint32_t Index) const ZULN_LINK(System, TExtended80Rec$GetBytes);
  void ZULN_CALL SetBytes(uint32_t Index, uint8_t Value) ZULN_LINK(System, TExtended80Rec$SetBytes);
  uint8_t ZULN_CALL InternalGetBytes(uint32_t Index) const
      ZULN_LINK(System, TExtended80Rec$InternalGetBytes);
  void ZULN_CALL InternalSetBytes(uint32_t Index, uint8_t Value)
      ZULN_LINK(System, TExtended80Rec$InternalSetBytes);
  uint16_t ZULN_CALL GetWords(uint32_t Index) const ZULN_LINK(System, TExtended80Rec$GetWords);
  void ZULN_CALL SetWords(uint32_t Index, uint16_t Value)
      ZULN_LINK(System, TExtended80Rec$SetWords);
  uint16_t ZULN_CALL InternalGetWords(uint32_t Index) const
      ZULN_LINK(System, TExtended80Rec$InternalGetWords);
  void ZULN_CALL InternalSetWords(uint32_t Index, uint16_t Value)
      ZULN_LINK(System, TExtended80Rec$InternalSetWords);
  bool ZULN_CALL GetSign() const ZULN_LINK(System, TExtended80Rec$GetSign);
  void ZULN_CALL SetSign(bool NewSign) ZULN_LINK(System, TExtended80Rec$SetSign);
  // The biased exponent field; SetExp masks NewExp to the field.
  uint64_t ZULN_CALL GetExp() const ZULN_LINK(System, TExtended80Rec$GetExp);
  void ZULN_CALL SetExp(uint64_t NewExp) ZULN_LINK(System, TExtended80Rec$SetExp);
  // The fraction field (the extended record: the whole mantissa, unmasked).
  uint64_t ZULN_CALL GetFrac() const ZULN_LINK(System, TExtended80Rec$GetFrac);
  void ZULN_CALL SetFrac(uint64_t NewFrac) ZULN_LINK(System, TExtended80Rec$SetFrac);
  // Unbiased exponent: 0 for zero and for an all-ones field (infinity, NaN).
  int32_t ZULN_CALL Exponent() const ZULN_LINK(System, TExtended80Rec$Exponent);
  // 1.f (f alone for zero and denormals); +infinity for either infinity,
  // the negative quiet NaN for a NaN.
  long double ZULN_CALL Fraction() const ZULN_LINK(System, TExtended80Rec$Fraction);
  uint64_t ZULN_CALL Mantissa() const ZULN_LINK(System, TExtended80Rec$Mantissa);
  TFloatSpecial ZULN_CALL SpecialType() const ZULN_LINK(System, TExtended80Rec$SpecialType);
  void ZULN_CALL BuildUp(bool SignFlag, uint64_t Mantissa, int32_t Exponent)
      ZULN_LINK(System, TExtended80Rec$BuildUp);
  // From extended (rounded under the current control word; the extended
  // record copies) and to extended (exact).
  void ZULN_CALL FromExtended(long double Value) ZULN_LINK(System, TExtended80Rec$FromExtended);
  long double ZULN_CALL ToExtended() const ZULN_LINK(System, TExtended80Rec$ToExtended);
  // The whole sign-and-exponent word (word 4), unchanged.
  uint16_t ZULN_CALL Get_Exp() const ZULN_LINK(System, TExtended80Rec$Get_Exp);
  void ZULN_CALL Set_Exp(uint16_t NewExp) ZULN_LINK(System, TExtended80Rec$Set_Exp);
};
static_assert(sizeof(TExtended80Rec) == 10 && offsetof(TExtended80Rec, aExtended80) == 0);

// ---- floating-point text -----------------------------------------------------------

// The 6-byte real: byte 0 the exponent biased by RealBias (0: the value 0),
// bytes 1-5 39 fraction bits (least significant first), the sign in bit 7 of
// byte 5.
struct Real48 {
  uint8_t bytes[6];
};
static_assert(sizeof(Real48) == 6);
constexpr int32_t RealBias = 129;

// Powers of ten, each the exactly rounded extended: 10^0..10^31,
// 10^32..10^480 by 32 (entry k is 10^(32 k), k = 1..15), 10^512..10^4608 by
// 512 (entry k is 10^(512 k), k = 1..9). Ten is the double 10.0.
extern const TExtended80Rec Pow10Tab0[32] ZULN_LINK(System, Pow10Tab0);
extern const TExtended80Rec Pow10Tab1[15] ZULN_LINK(System, Pow10Tab1);
extern const TExtended80Rec Pow10Tab2[9] ZULN_LINK(System, Pow10Tab2);
extern const double Ten ZULN_LINK(System, Ten);

// Precision >= 0: fixed-point form with that many decimals (when |val| <=
// 2^119 and its decimal exponent is within 35); otherwise exponent form,
// exactly max(Width, 10) characters.
void ZULN_CALL _Str2Ext(long double val, int32_t Width, int32_t Precision, uint8_t* Result)
    ZULN_LINK(System, _Str2Ext);
void ZULN_CALL _Str1Ext(long double val, int32_t Width, uint8_t* Result)
    ZULN_LINK(System, _Str1Ext);
void ZULN_CALL _Str0Ext(long double val, uint8_t* Result) ZULN_LINK(System, _Str0Ext);
// The nearest extended to the text (ties to even); see docs/numbers.md for
// the Double and Single halfway rule and the range.
long double ZULN_CALL _ValExt(const char16_t* S, int32_t& Code) ZULN_LINK(System, _ValExt);

// x * 10^n with at most three multiplications or divisions by the tables.
long double ZULN_CALL _Pow10(long double x, int32_t n) ZULN_LINK(System, _Pow10);
long double ZULN_CALL FPower10(long double x, int32_t n) ZULN_LINK(System, FPower10);
long double ZULN_CALL Power10(long double val, int32_t power) ZULN_LINK(System, Power10);
// Divides val by powers of ten until 1 <= |val| < 16; answers the decimal
// exponent removed.
int32_t ZULN_CALL ScaleExt(long double& val) ZULN_LINK(System, ScaleExt);
// digBuf: 20 characters; [0] a carry digit "0" or "1", [1..18] digits,
// [19] zero. Rounded (half up) to digCnt significant digits when digCnt <= 18.
void ZULN_CALL EmitDigits(long double val, int32_t digCnt, char* digBuf, int32_t& Exponent)
    ZULN_LINK(System, EmitDigits);
// Rounds half up at position; 1 when the carry reached digBuf[-1].
int32_t ZULN_CALL RoundDigits(char* digBuf, int32_t position) ZULN_LINK(System, RoundDigits);

long double ZULN_CALL _Real2Ext(const Real48& r) ZULN_LINK(System, _Real2Ext);
// Run-time error 205 (reOverflow) above the 6-byte range; nothing is stored.
void ZULN_CALL _Ext2Real(long double val, Real48& r) ZULN_LINK(System, _Ext2Real);

}  // namespace System

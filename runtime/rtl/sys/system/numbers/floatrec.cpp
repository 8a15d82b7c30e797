// The floating-point records: TSingleRec, TDoubleRec and TExtended80Rec give
// bit-level access to the three binary formats. Every method is a direct
// bit-field operation; nothing normalises, rounds or validates except the
// conversion from extended, which rounds under the current control word.
//
// The two IEEE records share one body (ieee<R>, by the record's format
// traits); the extended record has an explicit integer bit and its own
// rules: its classification reads the sign-and-exponent word alone for
// finite non-zero values, and infinity needs the mantissa 2^63 exactly.
//
// For every record an all-ones exponent field has Exponent 0 (as zero does),
// so a caller that scales by Exponent until it reaches 0 stops on infinity
// and NaN too.

#include "internal.h"

namespace System {

namespace {

// Bytes and words of a record by index; the checked forms end with
// run-time error 201 at the caller's address.
template <class R>
inline uint8_t byte_of(const R* r, uint32_t i) {
  // The index must already be in range here: GetBytes and GetWords check it first, while the
  // Internal forms leave that to their caller. Byte access may alias the record's floating-point
  // field, which a wider integer pointer may not.
  return reinterpret_cast<const uint8_t*>(r)[i];
}
template <class R>
inline void set_byte(R* r, uint32_t i, uint8_t v) {
  reinterpret_cast<uint8_t*>(r)[i] = v;
}
template <class R>
inline uint16_t word_of(const R* r, uint32_t i) {
  // The low byte comes first, so bytes 0x34, 0x12 read as 0x1234. Going byte by byte needs no
  // alignment.
  return uint16_t(byte_of(r, 2 * i) | byte_of(r, 2 * i + 1) << 8);
}
template <class R>
inline void set_word(R* r, uint32_t i, uint16_t v) {
  set_byte(r, 2 * i, uint8_t(v));
  set_byte(r, 2 * i + 1, uint8_t(v >> 8));
}

// Left undefined on purpose of the lookup: ieee<R> compiles only for a record that has a
// specialisation below.
template <class R>
struct Format;
template <>
struct Format<TSingleRec> {
  using Bits = uint32_t;
  static constexpr int frac_bits = 23, exp_bits = 8;
};
template <>
struct Format<TDoubleRec> {
  using Bits = uint64_t;
  static constexpr int frac_bits = 52, exp_bits = 11;
};

template <class R>
struct ieee {
  using Bits = typename Format<R>::Bits;
  static constexpr int frac_bits = Format<R>::frac_bits;
  // The sign sits just above the exponent field: bit 31 for single (23 + 8), bit 63 for double (52
  // + 11).
  static constexpr int sign_bit = frac_bits + Format<R>::exp_bits;
  static constexpr Bits frac_mask = (Bits(1) << frac_bits) - 1;
  static constexpr uint32_t exp_max = (1u << Format<R>::exp_bits) - 1;
  // Half the all-ones exponent, rounded down: 255 gives 127, 2047 gives 1023.
  static constexpr int32_t bias = int32_t(exp_max >> 1);

  static Bits bits(const R* r) {
    Bits b;
    // Copying the bits avoids reading a float or double through an integer pointer, which the
    // aliasing rules forbid.
    __builtin_memcpy(&b, r, sizeof b);
    return b;
  }
  static void set_bits(R* r, Bits b) { __builtin_memcpy(r, &b, sizeof b); }
  static bool sign(const R* r) { return (bits(r) >> sign_bit) != 0; }
  // The shift leaves the sign above the exponent, so the mask is needed to drop it.
  static uint32_t exp(const R* r) { return uint32_t(bits(r) >> frac_bits) & exp_max; }
  static Bits frac(const R* r) { return bits(r) & frac_mask; }

  static void set_sign(R* r, bool s) {
    Bits b = bits(r) & ~(Bits(1) << sign_bit);
    set_bits(r, b | Bits(s) << sign_bit);
  }
  // Bits of e above the field are dropped, so they cannot spill into the sign: 0x1FF on a single
  // stores 0xFF.
  static void set_exp(R* r, uint64_t e) {
    Bits b = bits(r) & ~(Bits(exp_max) << frac_bits);
    set_bits(r, b | Bits(e & exp_max) << frac_bits);
  }
  // The implicit leading 1 may be present in f; it lies just above the fraction and is masked off.
  static void set_frac(R* r, uint64_t f) {
    set_bits(r, (bits(r) & ~frac_mask) | (Bits(f) & frac_mask));
  }

  static int32_t exponent(const R* r) {
    uint32_t e = exp(r);
    // A subnormal has no implicit 1 and is scaled as if its field were 1, so a single gives -126,
    // not -127.
    if (e == 0) return frac(r) != 0 ? 1 - bias : 0;
    if (e == exp_max) return 0;
    return int32_t(e) - bias;
  }
  static uint64_t mantissa(const R* r) {
    uint32_t e = exp(r);
    // Only a normal number gets the implicit bit, so 1.0 as a single gives 0x800000. Zero,
    // subnormals, infinity and NaN return the bare fraction.
    return e != 0 && e != exp_max ? uint64_t(frac(r)) + (uint64_t(1) << frac_bits) : frac(r);
  }
  static TFloatSpecial special(const R* r) {
    uint32_t e = exp(r);
    bool s = sign(r);
    if (e == 0) return frac(r) == 0 ? (s ? fsNZero : fsZero) : (s ? fsNDenormal : fsDenormal);
    if (e == exp_max) return frac(r) == 0 ? (s ? fsNInf : fsInf) : fsNaN;
    return s ? fsNegative : fsPositive;
  }
  // The implicit bit of m is discarded and the biased exponent wraps to its field. For a single, m
  // = 0xC00000 and e = 1 give field 128 and fraction 0x400000, that is 0x40400000 or 3.0. Field 0,
  // for zero and subnormals, needs e = -bias; the 1 - bias that exponent() reports for a subnormal
  // gives field 1, a normal number.
  static void build_up(R* r, bool s, uint64_t m, int32_t e) {
    set_bits(r, (Bits(s) << sign_bit) | (Bits(uint32_t(e + bias) & exp_max) << frac_bits) |
                    (Bits(m) & frac_mask));
  }
};

// m * 2^e as an extended, built from its bits: exact whatever precision
// the control word asks for (a division by 2^52 would round under a 53- or
// 24-bit precision setting).
long double ext_scaled(uint64_t m, int32_t e) {
  // Zero has no leading bit to move up, and __builtin_clzll(0) is undefined.
  if (m == 0) return 0.0L;
  int z = __builtin_clzll(m);
  TExtended80Rec x;
  // The shift puts the leading 1 in bit 63, the explicit integer bit, and the exponent makes up
  // for it. For 1.5 from a double, m = 3 * 2^51 and e = -52: z is 11, the mantissa becomes
  // 0xC000000000000000 and the exponent 63 - 11 - 52 = 0.
  x.BuildUp(false, m << z, 63 - z + e);
  return x.ToExtended();
}

// The answers of Fraction for an all-ones exponent field.
inline long double all_ones_exponent(bool sign, uint64_t mantissa) {
  TExtended80Rec x;
  // BuildUp adds ExtBias back, which leaves 0x7FFF in the exponent field.
  x.BuildUp(sign, mantissa, 0x7FFF - ExtBias);
  return x.ToExtended();
}
inline long double positive_infinity() { return all_ones_exponent(false, 0x8000000000000000ull); }
inline long double negative_quiet_nan() { return all_ones_exponent(true, 0xC000000000000000ull); }

// The sign is never consulted: -1.5 gives 1.5, and negative infinity gives positive infinity. A
// normal number lands in [1, 2), a subnormal below 1, so Fraction times 2^Exponent is the
// magnitude of a finite value.
template <class R>
long double fraction_of(const R* r) {
  using F = ieee<R>;
  uint32_t e = F::exp(r);
  if (e == F::exp_max) return F::frac(r) == 0 ? positive_infinity() : negative_quiet_nan();
  uint64_t m = e == 0 ? uint64_t(F::frac(r)) : uint64_t(F::frac(r)) | uint64_t(1) << F::frac_bits;
  return ext_scaled(m, -F::frac_bits);
}

inline uint64_t ext_mantissa(const TExtended80Rec* r) {
  uint64_t m;
  __builtin_memcpy(&m, r->aExtended80, 8);
  return m;
}
inline void set_ext_mantissa(TExtended80Rec* r, uint64_t m) {
  __builtin_memcpy(r->aExtended80, &m, 8);
}
// Word 4 is bytes 8 and 9, just past the mantissa: the sign in bit 15, the exponent in the low 15
// bits.
inline uint16_t ext_word(const TExtended80Rec* r) { return word_of(r, 4); }

// The caller's address has to be taken in the accessor itself, as the macro below does; taken here
// it would not reliably name the accessor's caller.
[[noreturn]] inline void range_error(void* caller) { ErrorAt(reRangeError, caller); }

}  // namespace

// ---- the methods, one block per record --------------------------------------------

#define ZULN_RECORD_ACCESS(R)                                                               \
  uint8_t R::GetBytes(uint32_t Index) const {                                               \
    if (Index >= sizeof(R)) range_error(__builtin_return_address(0));                       \
    return byte_of(this, Index);                                                            \
  }                                                                                         \
  void R::SetBytes(uint32_t Index, uint8_t Value) {                                         \
    if (Index >= sizeof(R)) range_error(__builtin_return_address(0));                       \
    set_byte(this, Index, Value);                                                           \
  }                                                                                         \
  uint8_t R::InternalGetBytes(uint32_t Index) const { return byte_of(this, Index); }        \
  void R::InternalSetBytes(uint32_t Index, uint8_t Value) { set_byte(this, Index, Value); } \
  uint16_t R::GetWords(uint32_t Index) const {                                              \
    if (Index >= sizeof(R) / 2) range_error(__builtin_return_address(0));                   \
    return word_of(this, Index);                                                            \
  }                                                                                         \
  void R::SetWords(uint32_t Index, uint16_t Value) {                                        \
    if (Index >= sizeof(R) / 2) range_error(__builtin_return_address(0));                   \
    set_word(this, Index, Value);                                                           \
  }                                                                                         \
  uint16_t R::InternalGetWords(uint32_t Index) const { return word_of(this, Index); }       \
  void R::InternalSetWords(uint32_t Index, uint16_t Value) { set_word(this, Index, Value); }

// FromExtended is the one member here that can round, in the narrowing cast to the field's own
// type. ToExtended widens, which is exact for finite values.
#define ZULN_IEEE_RECORD(R, field)                                                         \
  ZULN_RECORD_ACCESS(R)                                                                    \
  bool R::GetSign() const { return ieee<R>::sign(this); }                                  \
  void R::SetSign(bool NewSign) { ieee<R>::set_sign(this, NewSign); }                      \
  uint64_t R::GetExp() const { return ieee<R>::exp(this); }                                \
  void R::SetExp(uint64_t NewExp) { ieee<R>::set_exp(this, NewExp); }                      \
  uint64_t R::GetFrac() const { return ieee<R>::frac(this); }                              \
  void R::SetFrac(uint64_t NewFrac) { ieee<R>::set_frac(this, NewFrac); }                  \
  int32_t R::Exponent() const { return ieee<R>::exponent(this); }                          \
  long double R::Fraction() const { return fraction_of(this); }                            \
  uint64_t R::Mantissa() const { return ieee<R>::mantissa(this); }                         \
  TFloatSpecial R::SpecialType() const { return ieee<R>::special(this); }                  \
  void R::BuildUp(bool SignFlag, uint64_t Mantissa, int32_t Exponent) {                    \
    ieee<R>::build_up(this, SignFlag, Mantissa, Exponent);                                 \
  }                                                                                        \
  void R::FromExtended(long double Value) { field = static_cast<decltype(field)>(Value); } \
  long double R::ToExtended() const { return field; }

ZULN_IEEE_RECORD(TSingleRec, aSingle)
ZULN_IEEE_RECORD(TDoubleRec, aDouble)
ZULN_RECORD_ACCESS(TExtended80Rec)

bool TExtended80Rec::GetSign() const { return (ext_word(this) & 0x8000) != 0; }
void TExtended80Rec::SetSign(bool NewSign) {
  set_word(this, 4, uint16_t((ext_word(this) & 0x7FFF) | (NewSign ? 0x8000 : 0)));
}
uint64_t TExtended80Rec::GetExp() const { return ext_word(this) & 0x7FFF; }
void TExtended80Rec::SetExp(uint64_t NewExp) {
  set_word(this, 4, uint16_t((ext_word(this) & 0x8000) | (NewExp & 0x7FFF)));
}
// Unlike GetExp, this keeps the sign bit: -1.0 gives 0xBFFF here and 0x3FFF there. Set_Exp
// likewise overwrites the sign.
uint16_t TExtended80Rec::Get_Exp() const { return ext_word(this); }
void TExtended80Rec::Set_Exp(uint16_t NewExp) { set_word(this, 4, NewExp); }
// All 64 bits, integer bit included, so 1.0 gives 0x8000000000000000 where the IEEE records give
// 0.
uint64_t TExtended80Rec::GetFrac() const { return ext_mantissa(this); }
void TExtended80Rec::SetFrac(uint64_t NewFrac) { set_ext_mantissa(this, NewFrac); }

int32_t TExtended80Rec::Exponent() const {
  uint32_t e = ext_word(this) & 0x7FFF;
  if (e == 0) return ext_mantissa(this) != 0 ? 1 - ExtBias : 0;
  if (e == 0x7FFF) return 0;
  return int32_t(e) - ExtBias;
}

// The mantissa over 2^63: the integer bit gives the 1 of a normal number.
long double TExtended80Rec::Fraction() const {
  uint64_t m = ext_mantissa(this);
  if ((ext_word(this) & 0x7FFF) == 0x7FFF)
    return m == 0x8000000000000000ull ? positive_infinity() : negative_quiet_nan();
  // No case for exponent field 0 is needed, because no implicit bit is added. A mantissa with bit
  // 63 clear is normalised on the way: 2^62 gives 0.5.
  return ext_scaled(m, -63);
}

uint64_t TExtended80Rec::Mantissa() const { return ext_mantissa(this); }

TFloatSpecial TExtended80Rec::SpecialType() const {
  uint16_t w = ext_word(this);
  uint64_t m = ext_mantissa(this);
  bool s = (w & 0x8000) != 0;
  switch (w & 0x7FFF) {
    case 0:
      return m == 0 ? (s ? fsNZero : fsZero) : (s ? fsNDenormal : fsDenormal);
    case 0x7FFF:
      // Any other mantissa counts as NaN, zero included.
      return m == 0x8000000000000000ull ? (s ? fsNInf : fsInf) : fsNaN;
    default:
      return s ? fsNegative : fsPositive;
  }
}

// The mantissa is stored whole and no integer bit is supplied, so the caller must set bit 63 for a
// normal number: 1.0 is mantissa 0x8000000000000000 with exponent 0. The exponent wraps to 15
// bits.
void TExtended80Rec::BuildUp(bool SignFlag, uint64_t Mantissa, int32_t Exponent) {
  set_ext_mantissa(this, Mantissa);
  set_word(this, 4, uint16_t((SignFlag ? 0x8000 : 0) | (uint32_t(Exponent + ExtBias) & 0x7FFF)));
}

// Ten bytes are the whole value; the rest of a long double is padding and must not be written past
// the array. As a bit copy it does not round.
void TExtended80Rec::FromExtended(long double Value) { __builtin_memcpy(aExtended80, &Value, 10); }

long double TExtended80Rec::ToExtended() const {
  // The copy fills only the ten value bytes, so v is initialised first.
  long double v = 0;
  __builtin_memcpy(&v, aExtended80, 10);
  return v;
}

}  // namespace System

// The 64-bit integer helpers: compiled code calls them for every 64-bit
// multiplication, division, remainder and shift, because the processor has
// no 64-bit integer instructions. The checking forms, which answer in the
// overflow flag, are in int64.S; _lldiv, _lludiv, _llmod and _llumod are in
// divide.S, which does the steps below in registers (this C++ form of them,
// udivmod64, serves _MulDivModInt64 and measured about 1.7 times slower
// as the exported routines).
//
// Division (udivmod64), fast path first:
//   1. divisor below 2^32 and dividend's high half below it: one divl (this
//      covers "both operands in 32 bits");
//   2. divisor below 2^32: two divl steps, high half first, its remainder
//      carried into the low half;
//   3. divisor of 2^32 or more (quotient below 2^32): normalise the divisor's
//      top 32 bits, divide half the dividend by them, and correct the
//      estimate by at most one (the estimate is never more than one too
//      large after the decrement, nor too small by more than one).
// A zero divisor reaches a divl in step 1 or 2, so every path raises the
// processor's division fault (run-time error 200). The signed forms work on
// magnitudes, so (-2^31, -1) and (-2^63, -1) never meet idiv.
//
// Not done: the Part-style 64-step shift-and-subtract loop; any exact method
// gives the same results and this one is a handful of instructions.

#include "internal.h"

namespace System {

namespace detail {

uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t& r) {
  uint32_t nh = uint32_t(n >> 32), nl = uint32_t(n);
  uint32_t dh = uint32_t(d >> 32), dl = uint32_t(d);
  if (dh == 0) {
    uint32_t rem;
    if (nh < dl) {
      uint32_t q = divl(nh, nl, dl, rem);
      r = rem;
      return q;
    }
    uint32_t qh = divl(0, nh, dl, rem);  // dl = 0 faults here
    uint32_t ql = divl(rem, nl, dl, rem);
    r = rem;
    return uint64_t(qh) << 32 | ql;
  }
  if (n < d) {
    r = n;
    return 0;
  }
  int s = __builtin_clz(dh);
  uint32_t top = uint32_t((d << s) >> 32);  // at least 2^31
  uint64_t half = n >> 1;                   // its high half is below 2^31 <= top
  uint32_t rem;
  uint32_t est = divl(uint32_t(half >> 32), uint32_t(half), top, rem);
  uint32_t q = uint32_t((uint64_t(est) << s) >> 31);
  if (q != 0) --q;
  uint64_t left = n - uint64_t(q) * d;
  if (left >= d) {
    ++q;
    left -= d;
  }
  r = left;
  return q;
}

namespace {

inline uint64_t magnitude(int64_t v) { return v < 0 ? 0 - uint64_t(v) : uint64_t(v); }

}  // namespace

// Overflow when both high halves are non-zero, or the cross product does not
// fit in 32 bits, or adding it to the low product carries out of 64 bits.
uint64_t ZULN_CALL checked_umul(uint64_t a, uint64_t b, uint32_t& overflow) {
  uint32_t ah = uint32_t(a >> 32), bh = uint32_t(b >> 32);
  uint64_t low = uint64_t(uint32_t(a)) * uint32_t(b);
  uint64_t cross = ah != 0 ? uint64_t(ah) * uint32_t(b) : uint64_t(bh) * uint32_t(a);
  uint32_t top = uint32_t(low >> 32);
  uint32_t sum = top + uint32_t(cross);
  overflow = (ah != 0 && bh != 0) || (cross >> 32) != 0 || sum < top;
  return a * b;
}

// On the magnitudes: overflow when both high halves are non-zero, when the
// cross product needs more than 31 bits, or when the magnitude of the product
// reaches 2^63. A product of exactly -2^63 is therefore an overflow too.
int64_t ZULN_CALL checked_mul(int64_t a, int64_t b, uint32_t& overflow) {
  uint64_t ma = magnitude(a), mb = magnitude(b);
  uint32_t ah = uint32_t(ma >> 32), bh = uint32_t(mb >> 32);
  uint64_t low = uint64_t(uint32_t(ma)) * uint32_t(mb);
  uint64_t cross = ah != 0 ? uint64_t(ah) * uint32_t(mb) : uint64_t(bh) * uint32_t(ma);
  uint64_t product = low + (cross << 32);
  overflow = (ah != 0 && bh != 0) || cross >= 0x80000000u || product < low || (product >> 63) != 0;
  return int64_t(uint64_t(a) * uint64_t(b));
}

}  // namespace detail

using detail::magnitude;
using detail::udivmod64;

int64_t ZULN_CALL _llmul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

int64_t ZULN_CALL _llshl(int64_t a, int32_t count) { return int64_t(uint64_t(a) << (count & 63)); }

uint64_t ZULN_CALL _llushr(uint64_t a, int32_t count) { return a >> (count & 63); }

// The 128-bit product as four 32-by-32 products, then the quotient. A
// divisor below 2^32 divides 32-bit digit by digit (the remainder of the high
// 64 bits, then two divl steps; the first division faults on zero). A larger
// divisor, rare in practice, goes through a 128-step shift-and-subtract. The
// result is the low 64 bits of the exact quotient in both cases.
int64_t ZULN_CALL _MulDivModInt64(int64_t AValue, int64_t AMul, int64_t ADiv, int64_t* Remainder) {
  bool quotient_negative = ((AValue ^ AMul ^ ADiv) < 0);
  uint64_t v = magnitude(AValue), m = magnitude(AMul), d = magnitude(ADiv);
  uint64_t ll = uint64_t(uint32_t(v)) * uint32_t(m);
  uint64_t lh = uint64_t(uint32_t(v)) * uint32_t(m >> 32);
  uint64_t hl = uint64_t(uint32_t(v >> 32)) * uint32_t(m);
  uint64_t hh = uint64_t(uint32_t(v >> 32)) * uint32_t(m >> 32);
  uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);  // at most 3 * (2^32 - 1)
  uint64_t lo = (mid << 32) | uint32_t(ll);
  uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  uint64_t q, r;
  if ((d >> 32) == 0) {
    uint32_t dl = uint32_t(d), rem;
    udivmod64(hi, d, r);  // only the remainder matters; faults on zero
    rem = uint32_t(r);
    uint32_t q1 = detail::divl(rem, uint32_t(lo >> 32), dl, rem);
    uint32_t q2 = detail::divl(rem, uint32_t(lo), dl, rem);
    q = uint64_t(q1) << 32 | q2;
    r = rem;
  } else {
    // Restoring division of hi:lo by d, 128 steps; the partial remainder
    // stays below d < 2^64 before each shift, so one carry bit suffices.
    q = 0;
    r = 0;
    for (int i = 127; i >= 0; --i) {
      uint64_t bit = i >= 64 ? (hi >> (i - 64)) & 1 : (lo >> i) & 1;
      bool carry = (r >> 63) != 0;
      r = (r << 1) | bit;
      q <<= 1;
      if (carry || r >= d) {
        r -= d;
        q |= 1;
      }
    }
  }
  if (Remainder != nullptr) *Remainder = int64_t(AValue < 0 ? 0 - r : r);
  return int64_t(quotient_negative ? 0 - q : q);
}

int64_t ZULN_CALL _MulDivInt64(int64_t AValue, int64_t AMul, int64_t ADiv) {
  return _MulDivModInt64(AValue, AMul, ADiv, nullptr);
}

}  // namespace System

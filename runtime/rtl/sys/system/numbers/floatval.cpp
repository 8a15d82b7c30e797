// Floating-point text, input side: _ValExt, Val on reals.
//
// The grammar, codes and stop results are the language's (see _ValExt);
// the value is correctly rounded: the nearest extended, ties to even.
// Accumulating digits in extended and scaling by rounded powers misses the
// nearest value for about a third of 17-digit texts, and a long text of
// zeros overflowed the accumulator; instead:
//   1. the significant digits (leading zeros skipped, at most kMaxDigits,
//      a sticky digit standing for any non-zero beyond) give an integer D
//      and a decimal exponent E: the text is D * 10^E;
//   2. fast path: D below 10^19 and |E| <= 27, where 10^|E| is exact: one
//      multiplication or division in the x87 unit at 64-bit precision,
//      rounding to nearest, is the answer;
//   3. wide path, exponents -342..308 (every double's text): D (up to 19
//      digits; with more, both ends D and D + 1 of the interval) times a
//      128-bit truncated power of ten in integer arithmetic; the 64 bits
//      below the mantissa, known to within 4 units, settle the rounding
//      unless they lie that close to the halfway point;
//   4. otherwise an estimate (the first 19 digits scaled by _Pow10) is
//      corrected by exact comparisons of D * 10^E with the halfway points
//      around it, in big integers, one ulp at a time (one or two steps).
// Compiled code stores the result into Double and Single, which rounds a
// second time: when the text is inexact and the extended result lies
// exactly halfway between two doubles (or singles), the result is its
// extended neighbour on the text's side, so that the store rounds the way
// the text lies.
//
// kMaxDigits: every halfway point between two extendeds has at most about
// 11,520 significant digits, so digits beyond 12,000 can only be a sticky
// "more than this".

#include "internal.h"

#include "../strings/internal.h"
#include "pow10_wide.h"

namespace System {

namespace {

constexpr int32_t kMaxDigits = 12000;
// Enough for D * 5^E and the halfway points scaled to the same power of 2
// (about 83,000 bits at the extremes).
constexpr uint32_t kWords = 2700;

struct Big {
  uint32_t n;  // words in use; w[n - 1] != 0 unless n = 0
  uint32_t w[kWords];
};

void big_set(Big& b, uint64_t v) {
  b.n = 0;
  if (v != 0) b.w[b.n++] = uint32_t(v);
  if (v >> 32) b.w[b.n++] = uint32_t(v >> 32);
}

void big_mul_add(Big& b, uint32_t m, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t i = 0; i < b.n; ++i) {
    uint64_t t = uint64_t(b.w[i]) * m + carry;
    b.w[i] = uint32_t(t);
    carry = t >> 32;
  }
  if (carry != 0) b.w[b.n++] = uint32_t(carry);
}

void big_mul_pow5(Big& b, uint32_t e) {
  constexpr uint32_t p13 = 1220703125;  // 5^13
  for (; e >= 13; e -= 13) big_mul_add(b, p13, 0);
  uint32_t rest = 1;
  for (; e > 0; --e) rest *= 5;
  if (rest != 1) big_mul_add(b, rest, 0);
}

// dst := src * h, h up to three words (a 65-bit halfway multiplier).
void big_mul_words(Big& dst, const Big& src, const uint32_t* h, uint32_t hn) {
  dst.n = src.n + hn;
  for (uint32_t i = 0; i < dst.n; ++i) dst.w[i] = 0;
  for (uint32_t j = 0; j < hn; ++j) {
    uint64_t carry = 0;
    for (uint32_t i = 0; i < src.n; ++i) {
      uint64_t t = uint64_t(src.w[i]) * h[j] + dst.w[i + j] + carry;
      dst.w[i + j] = uint32_t(t);
      carry = t >> 32;
    }
    for (uint32_t k = src.n + j; carry != 0; ++k) {
      uint64_t t = uint64_t(dst.w[k]) + carry;
      dst.w[k] = uint32_t(t);
      carry = t >> 32;
    }
  }
  while (dst.n > 0 && dst.w[dst.n - 1] == 0) --dst.n;
}

void big_shl(Big& b, uint32_t bits) {
  if (b.n == 0) return;
  uint32_t words = bits / 32, s = bits % 32;
  uint32_t n = b.n + words + 1;
  for (uint32_t i = n; i-- > 0;) {
    int64_t src = int64_t(i) - words;
    uint32_t hi = src >= 0 && uint32_t(src) < b.n ? b.w[src] : 0;
    uint32_t lo = src >= 1 && uint32_t(src - 1) < b.n ? b.w[src - 1] : 0;
    b.w[i] = s == 0 ? hi : (hi << s | lo >> (32 - s));
  }
  b.n = n;
  while (b.n > 0 && b.w[b.n - 1] == 0) --b.n;
}

void big_copy(Big& dst, const Big& src) {
  dst.n = src.n;
  for (uint32_t i = 0; i < src.n; ++i) dst.w[i] = src.w[i];
}

int big_cmp(const Big& a, const Big& b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (uint32_t i = a.n; i-- > 0;)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

// An extended as m * 2^k: m the 64-bit mantissa field, k from the exponent
// field (denormals share the k of the smallest normal).
struct Binary {
  uint64_t m;
  int32_t k;
};
constexpr int32_t kMinK = 1 - ExtBias - 63;       // -16445
constexpr int32_t kMaxK = 0x7FFE - ExtBias - 63;  // 16320

// Read and built in place (the record's methods are out of line).
Binary binary_of(long double x) {
  uint64_t m;
  uint16_t w;
  __builtin_memcpy(&m, &x, 8);
  __builtin_memcpy(&w, reinterpret_cast<const uint8_t*>(&x) + 8, 2);
  int32_t f = w & 0x7FFF;
  return {m, f == 0 ? kMinK : f - ExtBias - 63};
}

long double extended_of(bool negative, Binary b) {
  bool normal = (b.m >> 63) != 0;
  uint16_t w = uint16_t((negative ? 0x8000 : 0) | (normal ? b.k + 63 + ExtBias : 0));
  long double v = 0;
  __builtin_memcpy(&v, &b.m, 8);
  __builtin_memcpy(reinterpret_cast<uint8_t*>(&v) + 8, &w, 2);
  return v;
}

Binary next_up(Binary b) {
  if (++b.m == 0) return {0x8000000000000000ull, b.k + 1};
  return b;
}
Binary next_down(Binary b) {
  if (b.m == 0x8000000000000000ull && b.k > kMinK) return {~0ull, b.k - 1};
  return {b.m - 1, b.k};
}

// The text D * 10^E against h * 2^j, exactly: with A = D * 5^max(E, 0) and
// B = 5^max(-E, 0), compare A * 2^E with h * B * 2^j.
struct Exact {
  const Big* a;
  const Big* b;  // nullptr for 1
  int32_t e;
  Big* left;
  Big* right;

  int compare(uint64_t h_lo, uint32_t h_hi, int32_t j) const {
    uint32_t h[3] = {uint32_t(h_lo), uint32_t(h_lo >> 32), h_hi};
    uint32_t hn = h_hi != 0 ? 3 : (h[1] != 0 ? 2 : 1);
    if (b != nullptr) {
      big_mul_words(*right, *b, h, hn);
    } else {
      right->n = 0;
      for (uint32_t i = 0; i < hn; ++i) right->w[right->n++] = h[i];
      while (right->n > 0 && right->w[right->n - 1] == 0) --right->n;
    }
    big_copy(*left, *a);
    if (e >= j)
      big_shl(*left, uint32_t(e - j));
    else
      big_shl(*right, uint32_t(j - e));
    return big_cmp(*left, *right);
  }
  // Against the extended b itself and the halfway points around it.
  int against(Binary x) const { return compare(x.m, 0, x.k); }
  int against_half_above(Binary x) const {
    return compare(x.m << 1 | 1, uint32_t(x.m >> 63), x.k - 1);
  }
  // The multipliers 2m - 1 and 4m - 1 have up to 66 bits: the borrow of
  // the low half's "- 1" comes out of the high word.
  int against_half_below(Binary x) const {
    if (x.m == 0x8000000000000000ull && x.k > kMinK)  // the neighbour below is finer
      return compare(~0ull, 1, x.k - 2);              // 4m - 1 = 2^65 - 1
    uint64_t twice = x.m << 1;
    return compare(twice - 1, uint32_t(x.m >> 63) - (twice == 0 ? 1 : 0), x.k - 1);
  }
};

// Whether a store of x into a format that keeps the bits of weight 2^lsb
// and above (at most `bits` of the mantissa) and holds values below
// 2^limit would be exactly halfway between two of its values.
bool halfway_for(Binary x, int32_t lsb, int32_t bits, int32_t limit) {
  if (x.k + 64 > limit) return false;
  int32_t drop = lsb - x.k;
  if (drop < 64 - bits) drop = 64 - bits;
  if (drop < 1 || drop > 64) return false;
  uint64_t mask = drop == 64 ? ~0ull : (1ull << drop) - 1;
  return (x.m & mask) == 1ull << (drop - 1);
}

bool double_or_single_halfway(Binary x) {
  return halfway_for(x, -1074, 53, 1024) || halfway_for(x, -149, 24, 128);
}

// The x87 environment for the work: every exception masked, 64-bit
// precision, rounding to nearest. fldenv brings back the caller's control
// word, flags and tag word; no x87 register may be live across it, so the
// result goes through memory.
inline void enter_work_environment(uint8_t (&saved)[28]) {
  static constexpr uint16_t work = 0x137F;
  __asm__ volatile("fnstenv %0\n\tfldcw %1" : "=m"(saved) : "m"(work) : "memory");
}
inline void leave_work_environment(const uint8_t (&saved)[28]) {
  __asm__ volatile("fldenv %0" : : "m"(saved) : "memory");
}

struct Digits {
  const char16_t* s;  // the text
  int32_t int_begin, int_end, frac_begin, frac_end;
};

enum class Range { finite, overflow, infinity, zero };

// The digits of the text as D * 10^E (count significant digits in D, and
// sticky when non-zero digits were cut).
struct Decimal {
  int64_t e;
  int32_t count;
};

// D into d and its decimal exponent and digit count into out.
void decimal_of(const Digits& t, int64_t exponent, Decimal& out, Big& d) {
  big_set(d, 0);
  out.count = 0;
  int64_t e = exponent - (t.frac_end - t.frac_begin);
  bool sticky = false;
  uint32_t chunk = 0, chunk_digits = 0;
  int32_t zeros = 0;  // trailing zeros not yet taken into D
  auto flush = [&] {
    big_mul_add(d, 1000000000u, chunk);
    chunk = 0;
    chunk_digits = 0;
  };
  auto take = [&](uint32_t digit) {
    if (out.count == 0 && digit == 0) return;  // a leading zero
    if (out.count >= kMaxDigits) {
      sticky |= digit != 0;
      ++e;
      return;
    }
    if (digit == 0) {
      ++zeros;
      return;
    }
    for (; zeros > 0; --zeros) {  // zeros followed by a digit belong to D
      chunk = chunk * 10;
      if (++chunk_digits == 9) flush();
      ++out.count;
      if (out.count >= kMaxDigits) {
        e += zeros - 1;
        zeros = 0;
        sticky = true;  // the digit that ends the zeros is cut off
        return;
      }
    }
    chunk = chunk * 10 + digit;
    if (++chunk_digits == 9) flush();
    ++out.count;
  };
  for (int32_t i = t.int_begin; i < t.int_end; ++i) take(uint32_t(t.s[i] - '0'));
  for (int32_t i = t.frac_begin; i < t.frac_end; ++i) take(uint32_t(t.s[i] - '0'));
  e += zeros;  // trailing zeros scale instead
  if (chunk_digits != 0) {
    uint32_t scale = 1;
    for (uint32_t i = 0; i < chunk_digits; ++i) scale *= 10;
    big_mul_add(d, scale, chunk);
  }
  if (sticky) {  // a final 1 stands for "a little more than D"
    big_mul_add(d, 10, 1);
    ++out.count;
    --e;
  }
  out.e = e;
}

// Exact steps from the estimate (the first 19 digits scaled by _Pow10);
// out of line, so that the fast path does not pay for the big integers'
// stack.
__attribute__((noinline)) long double nearest_slow(const Digits& t, int64_t exponent, uint64_t d19,
                                                   int32_t e19, Range& range) {
  static_assert(sizeof(Big) * 4 < 64 * 1024, "the stack frame stays small enough");
  Big a, b, left, right;
  Decimal dec;
  decimal_of(t, exponent, dec, a);
  int32_t e = int32_t(dec.e);
  long double estimate = _Pow10(static_cast<long double>(d19), e19);
  TExtended80Rec er;
  er.FromExtended(estimate);
  Binary x = er.SpecialType() == fsInf ? Binary{~0ull, kMaxK} : binary_of(estimate);
  if (e >= 0)
    big_mul_pow5(a, uint32_t(e));
  else
    big_set(b, 1), big_mul_pow5(b, uint32_t(-e));
  Exact exact{&a, e < 0 ? &b : nullptr, e, &left, &right};
  for (;;) {
    int c = exact.against_half_above(x);
    if (c > 0 || (c == 0 && (x.m & 1))) {  // above, or a tie to the even neighbour
      x = next_up(x);
      if (c == 0) break;
      continue;
    }
    if (c == 0 || x.m == 0) break;
    c = exact.against_half_below(x);
    if (c < 0 || (c == 0 && (x.m & 1))) {
      x = next_down(x);
      if (c == 0) break;
      continue;
    }
    break;
  }
  if (x.m != 0 && x.k <= kMaxK && double_or_single_halfway(x)) {
    int side = exact.against(x);
    if (side > 0) x = next_up(x);
    if (side < 0) x = next_down(x);
  }
  if (x.k > kMaxK) {
    range = Range::overflow;
    return 0.0L;
  }
  return extended_of(false, x);
}

struct U128 {
  uint64_t hi, lo;
};
inline U128 mul64(uint64_t a, uint64_t b) {
  uint64_t a0 = uint32_t(a), a1 = a >> 32, b0 = uint32_t(b), b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t mid = (p00 >> 32) + uint32_t(p01) + uint32_t(p10);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | uint32_t(p00)};
}

// d * 10^e rounded to nearest when the wide product decides it; side is the
// text against the result (-1, +1, or 2 when it may be exact).
bool round_wide(uint64_t d, int32_t e, Binary& x, int& side) {
  if (e < detail::kWideMin || e > detail::kWideMax || d == 0) return false;
  const detail::WidePower& t = detail::kWidePowers[e - detail::kWideMin];
  int lz = __builtin_clzll(d);
  uint64_t dn = d << lz;
  U128 a = mul64(dn, t.hi), b = mul64(dn, t.lo);
  uint64_t lo = a.lo + b.hi, hi = a.hi + (lo < a.lo);  // the top 128 of 192 bits
  int32_t k = t.q - lz + 128;
  uint64_t err = 2;  // the truncated power and the dropped low bits
  if ((hi >> 63) == 0) {
    hi = hi << 1 | lo >> 63;
    lo <<= 1;
    --k;
    err = 4;
  }
  // The text is (hi + r / 2^64) * 2^k with r in [lo, lo + err).
  const uint64_t half = 1ull << 63;
  if (lo > half) {
    x = hi == ~0ull ? Binary{half, k + 1} : Binary{hi + 1, k};
    side = -1;
    return true;
  }
  if (lo > half - err) return false;  // too close to the halfway point
  x = {hi, k};
  side = lo != 0 ? 1 : 2;
  return true;
}

// The first 19 significant digits as an integer d, the text being about
// d * 10^e; exact when every later digit is 0; count significant digits in
// all (10^(top - 1) <= text < 10^top).
struct Leading {
  uint64_t d;
  int64_t e;
  int64_t top;
  int32_t count;
  bool exact;
};

Leading leading_of(const Digits& t, int64_t exponent) {
  Leading r{0, exponent - (t.frac_end - t.frac_begin), 0, 0, true};
  int32_t taken = 0;
  auto scan = [&](int32_t begin, int32_t end) {
    for (int32_t i = begin; i < end; ++i) {
      uint32_t c = uint32_t(t.s[i] - '0');
      if (r.count == 0 && c == 0) continue;  // a leading zero
      ++r.count;
      if (taken < 19) {
        r.d = r.d * 10 + c;
        ++taken;
      } else {
        ++r.e;
        r.exact &= c == 0;
      }
    }
  };
  scan(t.int_begin, t.int_end);
  scan(t.frac_begin, t.frac_end);
  r.top = exponent - (t.frac_end - t.frac_begin) + r.count;
  return r;
}

// The correctly rounded magnitude of the digits times 10^exponent.
long double nearest(const Digits& t, int64_t exponent, Range& range) {
  range = Range::finite;
  Leading l = leading_of(t, exponent);
  if (l.count == 0) return 0.0L;
  if (l.top - 1 >= 5120) {
    range = Range::infinity;
    return 0.0L;
  }
  if (l.top - 1 >= 4933) {
    range = Range::overflow;
    return 0.0L;
  }
  if (l.top < -4951) {
    range = Range::zero;
    return 0.0L;
  }
  int32_t e = int32_t(l.e);
  bool fast = l.exact && e >= -27 && e <= 27;
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // Fast path under the caller's own control word when it already asks for
  // 64-bit precision and rounding to nearest (the default does): the one
  // operation can only be inexact, as the language's own scaling was.
  if (fast && (cw & 0x0F00) == 0x0300) {
    long double d = static_cast<long double>(l.d);
    long double p = Pow10Tab0[e < 0 ? -e : e].ToExtended();
    long double x = e < 0 ? d / p : d * p;
    if (!double_or_single_halfway(binary_of(x))) return x;
    fast = false;
  }
  Binary x;
  int side;
  if (l.exact && round_wide(l.d, e, x, side) && !(double_or_single_halfway(x) && side == 2)) {
    if (double_or_single_halfway(x)) x = side > 0 ? next_up(x) : next_down(x);
    return extended_of(false, x);
  }
  uint8_t env[28];
  enter_work_environment(env);
  volatile long double out;
  bool done = false;
  if (fast) {
    long double d = static_cast<long double>(l.d);
    long double p = Pow10Tab0[e < 0 ? -e : e].ToExtended();
    long double v = e < 0 ? d / p : d * p;
    out = v;
    done = !double_or_single_halfway(binary_of(v));
  }
  if (!done) out = nearest_slow(t, exponent, l.d, e, range);
  leave_work_environment(env);
  return out;
}

// Beyond the extended range: the processor's overflow, raised under the
// caller's control word (a trap under the default one, infinity when
// masked).
long double overflow(bool negative) {
  TExtended80Rec r;
  r.BuildUp(negative, ~0ull, 0x7FFE - ExtBias);
  volatile long double largest = r.ToExtended();
  volatile long double result = largest * 2.0L;
  __asm__ volatile("fwait");  // an unmasked overflow traps here, not in the caller
  return result;
}

// Signed infinity or zero.
long double limit(bool negative, bool infinity) {
  TExtended80Rec r;
  r.BuildUp(negative, infinity ? 0x8000000000000000ull : 0, infinity ? 0x7FFF - ExtBias : -ExtBias);
  return r.ToExtended();
}

}  // namespace

// Grammar: spaces (32 only), one optional sign, digits, an optional "."
// with digits, an optional "E"/"e" with an optional sign and at least one
// digit; nothing may follow. Neither the integer nor the fraction part is
// required ("." and "E5" are 0). Exponent digits saturate, so a long
// exponent never wraps. A stop answers the digits read so far as an
// unsigned, unscaled value.
long double ZULN_CALL _ValExt(const char16_t* S, int32_t& Code) {
  if (S == nullptr) {
    Code = 1;
    return 0.0L;
  }
  int32_t len = detail::length_of(S);
  int32_t i = 0;
  while (i < len && S[i] == ' ') ++i;
  bool negative = false;
  if (i < len && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
  if (i >= len) {
    Code = len + 1;
    return 0.0L;
  }
  Digits t{S, i, i, i, i};
  while (i < len && S[i] >= '0' && S[i] <= '9') ++i;
  t.int_end = t.frac_begin = t.frac_end = i;
  if (i < len && S[i] == '.') {
    t.frac_begin = ++i;
    while (i < len && S[i] >= '0' && S[i] <= '9') ++i;
    t.frac_end = i;
  }
  int64_t exponent = 0;
  bool stopped = false;
  if (i < len && (S[i] == 'E' || S[i] == 'e')) {
    ++i;
    bool exp_negative = false;
    if (i < len && (S[i] == '+' || S[i] == '-')) exp_negative = S[i++] == '-';
    if (i >= len || S[i] < '0' || S[i] > '9') {
      stopped = true;
    } else {
      while (i < len && S[i] >= '0' && S[i] <= '9') {
        if (exponent < 100000000) exponent = exponent * 10 + (S[i] - '0');
        ++i;
      }
      if (exp_negative) exponent = -exponent;
    }
  }
  if (!stopped && i < len) stopped = true;
  Range range;
  if (stopped) {
    Code = i + 1;
    // Unscaled: the digits read so far as an integer, without the sign.
    long double v = nearest(t, t.frac_end - t.frac_begin, range);
    if (range == Range::overflow) return overflow(false);
    return range == Range::infinity ? limit(false, true) : v;
  }
  Code = 0;
  long double v = nearest(t, exponent, range);
  if (range == Range::overflow) return overflow(negative);
  if (range != Range::finite) return limit(negative, range == Range::infinity);
  return negative ? -v : v;
}

}  // namespace System

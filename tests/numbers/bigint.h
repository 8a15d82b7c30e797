// Test-side big integers, for oracles the package's code has no part in:
// exact decimal expansions and the nearest extended of a decimal text by
// long division.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbig {

struct Big {
  std::vector<uint32_t> w;  // little-endian, no high zero words

  static Big of(uint64_t v) {
    Big b;
    if (v) b.w.push_back(uint32_t(v));
    if (v >> 32) b.w.push_back(uint32_t(v >> 32));
    return b;
  }
  bool zero() const { return w.empty(); }
  void trim() {
    while (!w.empty() && w.back() == 0) w.pop_back();
  }
  void mul_add(uint32_t m, uint32_t a) {
    uint64_t c = a;
    for (uint32_t& x : w) {
      uint64_t t = uint64_t(x) * m + c;
      x = uint32_t(t);
      c = t >> 32;
    }
    if (c) w.push_back(uint32_t(c));
  }
  void mul_pow10(int n) {
    for (; n > 0; --n) mul_add(10, 0);
  }
  void shl(int bits) {
    if (zero() || bits == 0) return;
    std::vector<uint32_t> r(bits / 32, 0);
    uint32_t carry = 0;
    int s = bits % 32;
    for (uint32_t x : w) {
      r.push_back(s ? (x << s | carry) : x);
      carry = s ? x >> (32 - s) : 0;
    }
    r.push_back(carry);
    w = r;
    trim();
  }
  int bits() const {
    if (zero()) return 0;
    return int(32 * (w.size() - 1)) + 32 - __builtin_clz(w.back());
  }
  friend int cmp(const Big& a, const Big& b) {
    if (a.w.size() != b.w.size()) return a.w.size() < b.w.size() ? -1 : 1;
    for (size_t i = a.w.size(); i-- > 0;)
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
  }
  void sub(const Big& b) {  // requires *this >= b
    int64_t borrow = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      int64_t t = int64_t(w[i]) - (i < b.w.size() ? b.w[i] : 0) - borrow;
      borrow = t < 0;
      w[i] = uint32_t(t);
    }
    trim();
  }
  // Divides by small d, answers the remainder.
  uint32_t divmod(uint32_t d) {
    uint64_t r = 0;
    for (size_t i = w.size(); i-- > 0;) {
      uint64_t t = r << 32 | w[i];
      w[i] = uint32_t(t / d);
      r = t % d;
    }
    trim();
    return uint32_t(r);
  }
  std::string decimal() const {
    if (zero()) return "0";
    Big t = *this;
    std::string s;
    while (!t.zero()) s.insert(0, 1, char('0' + t.divmod(10)));
    return s;
  }
};

// The exact decimal text of m * 2^k (no exponent: digits and a point).
inline std::string exact_decimal(uint64_t m, int k) {
  Big b = Big::of(m);
  if (k >= 0) {
    b.shl(k);
    return b.decimal();
  }
  for (int i = 0; i < -k; ++i) b.mul_add(5, 0);  // m * 5^-k / 10^-k
  std::string d = b.decimal();
  if (int(d.size()) <= -k) d.insert(0, size_t(-k - int(d.size()) + 1), '0');
  d.insert(d.size() - size_t(-k), ".");
  return d;
}

struct Extended {
  uint64_t m;
  int k;  // value m * 2^k; k = -16445 with m < 2^63 for denormals
  bool overflow;
  int side;  // the text against the result: -1 below, 0 equal, +1 above
};

// The nearest extended (ties to even) to digits * 10^e, by long division.
inline Extended nearest_extended(const std::string& digits, int e) {
  Big n, q = Big::of(1);
  for (char c : digits) n.mul_add(10, uint32_t(c - '0'));
  if (n.zero()) return {0, -16445, false};
  if (e >= 0)
    n.mul_pow10(e);
  else
    q.mul_pow10(-e);
  // Compare n with q * 2^s.
  auto cmp_scaled = [&](int s) {
    Big a = n, b = q;
    if (s >= 0)
      b.shl(s);
    else
      a.shl(-s);
    return cmp(a, b);
  };
  int k = n.bits() - q.bits() - 64;
  while (cmp_scaled(k + 64) >= 0) ++k;
  while (cmp_scaled(k + 63) < 0) --k;
  if (k < -16445) k = -16445;
  Big num = n, den = q;
  if (k >= 0)
    den.shl(k);
  else
    num.shl(-k);
  uint64_t m = 0;
  for (int b = 63; b >= 0; --b) {
    Big t = den;
    t.shl(b);
    if (cmp(num, t) >= 0) {
      num.sub(t);
      m |= 1ull << b;
    }
  }
  int side = num.zero() ? 0 : 1;
  num.shl(1);
  int c = cmp(num, den);
  if (c > 0 || (c == 0 && (m & 1))) {
    side = -1;
    if (++m == 0) {
      m = 1ull << 63;
      ++k;
    }
  }
  return {m, k, k > 16320, side};
}

}  // namespace testbig

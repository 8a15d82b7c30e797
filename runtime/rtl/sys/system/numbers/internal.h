// What the numbers files share with the rest of the System unit.
#pragma once

#include <zuln/lifecycle.h>
#include <zuln/numbers.h>
#include <zuln/numerics.h>

#include "bcd.h"

namespace System::detail {

// ---- int64.cpp -------------------------------------------------------------

// The processor's 64-by-32 division: hi:lo / d with the remainder in r. The
// quotient must fit in 32 bits (hi < d); a zero divisor is the division
// fault, which the exception mapping turns into run-time error 200. Kept
// volatile so that the fault is never optimised away or moved.
inline uint32_t divl(uint32_t hi, uint32_t lo, uint32_t d, uint32_t& r) {
  uint32_t q;
  __asm__ volatile("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  return q;
}

// n / d and n mod d, exact for every pair; a zero divisor faults.
uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t& r);

// ---- inttext.cpp ------------------------------------------------------------

// Exactly nine digits of v < 10^9 at p[0..8], leading zeros included.
void put_nine_digits(char* p, uint32_t v);

// The bodies of _llmulo and _llumulo (int64.S turns overflow, 0 or 1, into
// the overflow flag): the low 64 bits of the product either way.
int64_t ZULN_CALL checked_mul(int64_t a, int64_t b,
                              uint32_t& overflow) __asm__("_zuln_checked_mul");
uint64_t ZULN_CALL checked_umul(uint64_t a, uint64_t b,
                                uint32_t& overflow) __asm__("_zuln_checked_umul");

}  // namespace System::detail

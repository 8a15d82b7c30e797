// A small, fast, seeded generator (xorshift32) for tests and benchmarks,
// so that runs repeat exactly. The seed must not be 0.
#pragma once

#include <stdint.h>

namespace kit {

struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // A value below n, by multiply and shift (no division in the loop).
  uint32_t below(uint32_t n) {
    return static_cast<uint32_t>((static_cast<uint64_t>(next()) * n) >> 32);
  }
};

}  // namespace kit

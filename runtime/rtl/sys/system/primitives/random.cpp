// The pseudo-random generator: a linear congruential sequence in RandSeed
// (RandSeed := RandSeed * 134775813 + 1 mod 2^32) behind two replaceable
// hooks, Random32Proc and RandomizeProc. State and hooks are process-wide
// and unlocked: concurrent callers may draw the same number.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

constinit uint32_t RandSeed = 0;
constinit TRandom32Proc Random32Proc = DefaultRandom32;
constinit TRandomizeProc RandomizeProc = DefaultRandomize;

namespace {
constexpr double two2neg32 = 1.0 / 4294967296.0;  // 2^-32
}

uint32_t ZULN_CALL DefaultRandom32() {
  RandSeed = RandSeed * 0x08088405u + 1;
  return RandSeed;
}

int32_t ZULN_CALL Random(int32_t ARange) {
  uint64_t product = uint64_t{Random32Proc()} * static_cast<uint32_t>(ARange);
  return static_cast<int32_t>(product >> 32);
}

long double ZULN_CALL Random() {
  // Exact: a 32-bit integer times a power of two; below 1 by 2^-32 at most.
  return static_cast<long double>(Random32Proc()) * two2neg32;
}

void ZULN_CALL DefaultRandomize(uint64_t NewSeed) {
  RandSeed = static_cast<uint32_t>(NewSeed) ^ static_cast<uint32_t>(NewSeed >> 32);
}

void ZULN_CALL Randomize() {
  int64_t counter;
  if (!QueryPerformanceCounter(&counter)) counter = GetTickCount();
  uint32_t r = static_cast<uint32_t>(Random(0x7FFFFFFF));
  uint64_t seed = (static_cast<uint64_t>(counter) & 0xFFFFFFFFu) |
                  (((static_cast<uint64_t>(counter) >> 32) ^ r) << 32);
  RandomizeProc(seed);
}

}  // namespace System

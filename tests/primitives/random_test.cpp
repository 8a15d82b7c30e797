// The generator, its hooks and Randomize.

#include <gtest/gtest.h>
#include <zuln/zuln.h>

#include <windows.h>

namespace {

using namespace System;

// Tests the random generator through its two replaceable hooks. The fixture saves both hook
// pointers before a test and puts them back afterwards, so a test may install its own routine.
// Those routines exchange values with the tests through namespace-level variables, since the hooks
// have no context argument. RandSeed is not restored, so a test that depends on it sets it first.
class RandomState : public testing::Test {
 protected:
  void SetUp() override {
    saved_random_ = Random32Proc;
    saved_randomize_ = RandomizeProc;
  }
  void TearDown() override {
    Random32Proc = saved_random_;
    RandomizeProc = saved_randomize_;
  }

 private:
  TRandom32Proc saved_random_ = nullptr;
  TRandomizeProc saved_randomize_ = nullptr;
};

TEST_F(RandomState, SequenceFromSeedZero) {
  // The hooks start as the default routines (whose addresses, seen from
  // here, are import thunks): check them by what they do.
  RandomizeProc(0x0000000500000003ull);
  // The two halves of the seed are combined by xor: 5 ^ 3 = 6.
  EXPECT_EQ(RandSeed, 6u);
  RandSeed = 0;
  EXPECT_EQ(Random32Proc(), 1u);
  RandSeed = 0;
  // Each value is the previous one times 134775813 (0x8088405) plus 1, so 0 gives 1 and 1 gives
  // 0x8088406.
  const uint32_t want[] = {0x1, 0x8088406, 0xDC6DAC1F, 0x33DC589C, 0x45DE2B0D, 0xABF18B42};
  for (uint32_t w : want) EXPECT_EQ(DefaultRandom32(), w);
  EXPECT_EQ(RandSeed, 0xABF18B42u);
  // Random(10): the high half of each value times 10.
  RandSeed = 0;
  const int32_t tens[] = {0, 0, 8, 2, 2, 6};
  for (int32_t t : tens) EXPECT_EQ(Random(10), t);
}

uint32_t fixed_value;
uint32_t ZULN_CALL fixed() { return fixed_value; }

TEST_F(RandomState, RangesAndTheRealFormUseTheHook) {
  Random32Proc = fixed;
  // The result is value * range >> 32: 0x80000000 * 10 gives 5, and -2 read as 0xFFFFFFFE gives
  // 0x7FFFFFFF.
  const struct {
    uint32_t value;
    int32_t range, want;
  } cases[] = {{0xFFFFFFFF, 10, 9},
               {0x80000000, 10, 5},
               {0xFFFFFFFF, 0, 0},
               {12345, 0, 0},
               {0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFE},
               {0x80000000, -2, 0x7FFFFFFF},  // the range taken as unsigned
               {0, 1000, 0}};
  for (auto c : cases) {
    fixed_value = c.value;
    EXPECT_EQ(Random(c.range), c.want) << std::hex << c.value << " " << c.range;
  }
  fixed_value = 0xFFFFFFFF;
  // The real form divides the draw by 2^32, so even the largest draw stays below 1.
  long double top = Random();
  EXPECT_LT(top, 1.0L);
  EXPECT_EQ(top, 1.0L - 1.0L / 4294967296.0L);
  fixed_value = 0;
  EXPECT_EQ(Random(), 0.0L);
  fixed_value = 0x40000000;
  EXPECT_EQ(Random(), 0.25L);
}

TEST_F(RandomState, DefaultRandomizeFoldsTheSeed) {
  DefaultRandomize(0x1234567800000001ull);
  EXPECT_EQ(RandSeed, 0x12345679u);
  DefaultRandomize(0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(RandSeed, 0u);
}

uint64_t seen_seed;
int randomize_calls;
void ZULN_CALL capture(uint64_t seed) {
  seen_seed = seed;
  ++randomize_calls;
}

TEST_F(RandomState, RandomizeMixesTheCounterWithOneDraw) {
  RandomizeProc = capture;
  // The counter outlives a test, so it is cleared before use.
  randomize_calls = 0;
  RandSeed = 77;
  uint32_t next = 77u * 134775813u + 1;  // the draw Randomize makes
  // The draw scaled as Random(0x7FFFFFFF) would scale it.
  uint32_t r = static_cast<uint32_t>((uint64_t{next} * 0x7FFFFFFFu) >> 32);
  LARGE_INTEGER before, after;
  QueryPerformanceCounter(&before);
  Randomize();
  QueryPerformanceCounter(&after);
  ASSERT_EQ(randomize_calls, 1);
  EXPECT_EQ(RandSeed, next);  // the generator advanced once
  uint32_t low = static_cast<uint32_t>(seen_seed);
  // Only the high half is mixed with the draw; a second xor with r recovers the counter's high
  // part.
  uint32_t high = static_cast<uint32_t>(seen_seed >> 32) ^ r;
  ASSERT_EQ(before.HighPart, after.HighPart);  // (a wrap of the low half: rerun)
  EXPECT_EQ(high, static_cast<uint32_t>(before.HighPart));
  // The seed's low half is the raw counter, so it must lie between the two readings.
  EXPECT_GE(low, before.LowPart);
  EXPECT_LE(low, after.LowPart);
}

}  // namespace

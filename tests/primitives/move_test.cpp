// Move, MoveChars and _FillChar against plain byte loops, in both the SSE2
// form and the x87/integer form that runs before start-up has read TestSSE,
// and the SSE2 form under every plan of Move's long copies (move_plan.h),
// swapped in through the primitives test channel, so that each plan's paths
// run whichever processor runs the tests.

#include "numbers/fpu_test.h"

#include <support/dll_section.h>

#include "prim_hooks.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace System;
using System::detail::MovePlan;

System::detail::MovePlan* installed_plan() {
  auto* h = testsupport::zuln_channel<System::detail::PrimitivesTestHooks>(
      System::detail::kPrimitivesHooksSection, System::detail::kPrimitivesHooksMagic);
  return h == nullptr ? nullptr : h->move_plan;
}

// Identification tables for the processors the plans tell apart.
enum class Cpu { kInstalled, kNoStringCopy, kAmd, kAmdAvx, kOtherStringCopy };

void fill_cpu(TCPUIDRec* t, Cpu cpu) {
  std::memset(t, 0, 8 * sizeof(TCPUIDRec));
  t[0].EAX = 7;
  bool amd = cpu == Cpu::kAmd || cpu == Cpu::kAmdAvx;
  t[0].EBX = amd ? System::detail::kVendorAmdEbx : 0x756E6547;  // "Genu"
  t[0].EDX = amd ? System::detail::kVendorAmdEdx : 0x49656E69;  // "ineI"
  t[0].ECX = amd ? System::detail::kVendorAmdEcx : 0x6C65746E;  // "ntel"
  t[1].EDX = 3u << 25;                                          // SSE, SSE2
  if (cpu != Cpu::kNoStringCopy) t[7].EBX = 1u << 9;            // ERMSB
  if (amd) t[7].EDX = 1u << 4;                                  // FSRM
  if (cpu == Cpu::kAmdAvx) t[1].ECX = (1u << 28) | (1u << 27);  // AVX, OSXSAVE
}

struct Form {
  const char* name;
  uint32_t test_sse;
  Cpu cpu;
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// Runs a test body once per form of the primitives. A plan form puts its
// plan in place of the installed one and puts that back afterwards.
class Forms : public FpuState, public testing::WithParamInterface<Form> {
 protected:
  void SetUp() override {
    FpuState::SetUp();
    TestSSE = GetParam().test_sse;
    Cpu cpu = GetParam().cpu;
    if (cpu == Cpu::kInstalled) return;
    plan_ = installed_plan();
    if (plan_ == nullptr) GTEST_SKIP() << "zuln.dll carries no primitives test channel";
    if (cpu == Cpu::kAmdAvx &&
        !(System::detail::cpu_has_avx(CPUIDTable) && System::detail::os_saves_ymm()))
      GTEST_SKIP() << "this processor or OS cannot run the AVX loops";
    saved_ = *plan_;
    TCPUIDRec t[8];
    fill_cpu(t, cpu);
    *plan_ = System::detail::choose_move_plan(t, cpu == Cpu::kAmdAvx);
  }
  void TearDown() override {
    if (plan_ != nullptr) *plan_ = saved_;
    FpuState::TearDown();
  }

 private:
  MovePlan* plan_ = nullptr;
  MovePlan saved_{};
};

INSTANTIATE_TEST_SUITE_P(
    Numbers, Forms,
    testing::Values(Form{"SSE2", 3, Cpu::kInstalled}, Form{"X87", 0, Cpu::kInstalled},
                    Form{"SSE2NoStringCopy", 3, Cpu::kNoStringCopy}, Form{"SSE2Amd", 3, Cpu::kAmd},
                    Form{"SSE2AmdAvx", 3, Cpu::kAmdAvx},
                    Form{"SSE2OtherStringCopy", 3, Cpu::kOtherStringCopy}),
    [](const testing::TestParamInfo<Form>& i) { return std::string(i.param.name); });

// The 32-byte loops only where they were measured (AMD with the fast short
// string copy) and only when the processor has AVX and the OS saves the
// registers: a plan that used them without the OS's saving would corrupt
// other threads' registers.
TEST(MovePlans, AvxOnlyWhereTheProcessorAndTheOsAllowIt) {
  const struct {
    Cpu cpu;
    uint32_t ecx;  // leaf 1 ECX
    bool ymm_saved, avx;
  } cases[] = {
      {Cpu::kAmdAvx, (1u << 28) | (1u << 27), true, true},
      {Cpu::kAmdAvx, (1u << 28) | (1u << 27), false, false},  // the OS does not save
      {Cpu::kAmdAvx, 1u << 28, true, false},                  // no OSXSAVE
      {Cpu::kAmdAvx, 1u << 27, true, false},                  // no AVX
      {Cpu::kOtherStringCopy, (1u << 28) | (1u << 27), true, false},
      {Cpu::kNoStringCopy, (1u << 28) | (1u << 27), true, false},
  };
  for (const auto& c : cases) {
    TCPUIDRec t[8];
    fill_cpu(t, c.cpu);
    t[1].ECX = c.ecx;
    MovePlan p = System::detail::choose_move_plan(t, c.ymm_saved);
    EXPECT_EQ(p.avx, c.avx) << p.name << " ecx " << std::hex << c.ecx;
  }
  TCPUIDRec t[8];
  fill_cpu(t, Cpu::kNoStringCopy);
  MovePlan none = System::detail::choose_move_plan(t, true);
  EXPECT_EQ(none.string_from, 0u);
  EXPECT_EQ(none.overlap_string_from, 0u);
}

// Start-up installs the plan chosen for the processor that runs it.
TEST(MovePlans, StartUpInstallsThisProcessorsPlan) {
  MovePlan* installed = installed_plan();
  if (installed == nullptr) GTEST_SKIP() << "zuln.dll carries no primitives test channel";
  MovePlan want = System::detail::choose_move_plan(CPUIDTable);
  EXPECT_STREQ(installed->name, want.name);
  EXPECT_EQ(installed->string_from, want.string_from);
  EXPECT_EQ(installed->misaligned_string_from, want.misaligned_string_from);
  EXPECT_EQ(installed->misaligned_loop_from, want.misaligned_loop_from);
  EXPECT_EQ(installed->misaligned_loop_to, want.misaligned_loop_to);
  EXPECT_EQ(installed->overlap_string_from, want.overlap_string_from);
  EXPECT_EQ(installed->avx, want.avx);
}

void pattern(uint8_t* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(seed >> 16);
  }
}

// A copy through a temporary buffer, byte by byte: the reference result.
void reference_move(const uint8_t* s, uint8_t* d, int n) {
  if (n <= 0) return;
  std::vector<uint8_t> t(s, s + n);
  for (int i = 0; i < n; ++i) d[i] = t[i];
}

// Every count 0 to 100 (and a few long ones), with the destination 1 to 40
// bytes above and below the source inside one buffer (past one 32-byte
// unit), at several alignments of the source.
TEST_P(Forms, MoveEqualsACopyThroughATemporary) {
  constexpr size_t kBuf = 4096 + 256;
  std::vector<uint8_t> got(kBuf), want(kBuf);
  std::vector<int> counts;
  for (int n = 0; n <= 100; ++n) counts.push_back(n);
  for (int n : {127, 128, 129, 255, 256, 257, 1000, 4000}) counts.push_back(n);
  int failures = 0;
  for (int n : counts)
    for (int base = 32; base < 32 + 16; base += 3)
      for (int offset = -40; offset <= 40; ++offset) {
        pattern(got.data(), kBuf, n * 131 + base * 7 + offset);
        want = got;
        uint8_t* src = got.data() + base + 32;
        Move(src, src + offset, n);
        reference_move(want.data() + base + 32, want.data() + base + 32 + offset, n);
        if (got != want && ++failures <= 10)
          ADD_FAILURE() << "count " << n << " base " << base << " offset " << offset;
      }
  EXPECT_EQ(failures, 0);
}

// Separate buffers at every pair of alignments 0..15: only the destination's
// Count bytes change.
TEST_P(Forms, MoveBetweenBuffersTouchesOnlyCountBytes) {
  alignas(64) uint8_t src[512], dst[512], want[512];
  int failures = 0;
  for (int n : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 200, 300, 400})
    for (int sa = 0; sa < 16; ++sa)
      for (int da = 0; da < 16; ++da) {
        pattern(src, sizeof src, n + sa);
        std::memset(dst, 0xA5, sizeof dst);
        std::memcpy(want, dst, sizeof dst);
        for (int i = 0; i < n; ++i) want[32 + da + i] = src[sa + i];
        Move(src + sa, dst + 32 + da, n);
        if (std::memcmp(dst, want, sizeof dst) != 0 && ++failures <= 10)
          ADD_FAILURE() << "count " << n << " src+" << sa << " dst+" << da;
      }
  EXPECT_EQ(failures, 0);
}

// Long copies between separate buffers take the processor's string copy
// where it is fast; the bytes around the destination stay as they were.
TEST_P(Forms, LongMovesBetweenBuffers) {
  const size_t kMax = (1u << 20) + 64;
  std::vector<uint8_t> src(kMax), dst(kMax + 64);
  pattern(src.data(), kMax, 7);
  int failures = 0;
  for (int n : {4095, 4096, 4097, 65536 + 7, 1 << 20})
    for (int sa : {0, 1, 13})
      for (int da : {0, 3, 9, 16}) {
        std::fill(dst.begin(), dst.end(), 0xA5);
        Move(src.data() + sa, dst.data() + 16 + da, n);
        bool ok = std::memcmp(dst.data() + 16 + da, src.data() + sa, n) == 0;
        for (int i = 0; i < 16 + da; ++i) ok = ok && dst[i] == 0xA5;
        for (size_t i = 16 + da + n; i < dst.size(); ++i) ok = ok && dst[i] == 0xA5;
        if (!ok && ++failures <= 10)
          ADD_FAILURE() << "count " << n << " src+" << sa << " dst+" << da;
      }
  EXPECT_EQ(failures, 0);
  // Misaligned regions of a few MiB take the string copy on some plans, and
  // beyond the caches the loop again.
  const size_t kHuge = (8u << 20) + 5;
  std::vector<uint8_t> hsrc(kHuge + 16), hdst(kHuge + 32);
  pattern(hsrc.data(), hsrc.size(), 11);
  for (size_t n : {(3u << 20) + 7, kHuge})
    for (int sa : {0, 1})
      for (int da : {0, 3}) {
        std::fill(hdst.begin(), hdst.end(), 0xA5);
        Move(hsrc.data() + sa, hdst.data() + 16 + da, static_cast<int32_t>(n));
        EXPECT_EQ(std::memcmp(hdst.data() + 16 + da, hsrc.data() + sa, n), 0)
            << n << " " << sa << " " << da;
        EXPECT_EQ(hdst[15 + da], 0xA5);
        EXPECT_EQ(hdst[16 + da + n], 0xA5);
      }
}

// Long overlapping moves, where the loops prefetch, in both directions and
// at distances below, at and above one unit.
TEST_P(Forms, LongOverlappingMovesEqualACopyThroughATemporary) {
  const int kMax = 100000;
  std::vector<uint8_t> got(kMax + 1024), want;
  int failures = 0;
  for (int n : {32768 - 1, 32768 + 5, 65536 + 9, kMax})
    for (int offset : {-300, -33, -32, -31, -17, -16, -9, -1, 1, 9, 16, 17, 31, 32, 33, 300})
      for (int base : {0, 7}) {
        pattern(got.data(), got.size(), n + offset * 5 + base);
        want = got;
        uint8_t* src = got.data() + 512 + base;
        Move(src, src + offset, n);
        reference_move(want.data() + 512 + base, want.data() + 512 + base + offset, n);
        if (got != want && ++failures <= 10)
          ADD_FAILURE() << "count " << n << " offset " << offset << " base " << base;
      }
  EXPECT_EQ(failures, 0);
}

TEST_P(Forms, MoveCopiesEveryBitPattern) {
  // NaN and denormal patterns of every float format survive the 8-byte units.
  const uint64_t units[] = {0x7FF0000000000001ull, 0xFFF8000000000000ull, 0x8000000000000000ull,
                            0x0000000000000001ull, 0x7FF4000000000000ull, 0xFFFFFFFFFFFFFFFFull};
  uint64_t src[64], dst[64];
  for (int i = 0; i < 64; ++i) src[i] = units[i % 6] ^ (uint64_t(i) << 40);
  std::memset(dst, 0, sizeof dst);
  Move(src, dst, sizeof src);
  EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);
}

TEST_P(Forms, MoveOfNothingChangesNothing) {
  uint8_t buf[64];
  pattern(buf, 64, 1);
  uint8_t copy[64];
  std::memcpy(copy, buf, 64);
  Move(buf, buf + 8, 0);
  Move(buf, buf + 8, -1);
  Move(buf, buf + 8, INT32_MIN);
  Move(buf + 4, buf + 4, 40);
  Move(nullptr, nullptr, 100);  // same address: nothing is touched
  EXPECT_EQ(std::memcmp(buf, copy, 64), 0);
}

TEST_P(Forms, MoveCharsCopiesTwoBytesPerUnit) {
  char16_t src[40], dst[42];
  for (int i = 0; i < 40; ++i) src[i] = static_cast<char16_t>(0x4100 + i);
  for (char16_t& c : dst) c = u'#';
  MoveChars(src, dst + 1, 40);
  EXPECT_EQ(dst[0], u'#');
  EXPECT_EQ(dst[41], u'#');
  EXPECT_EQ(std::memcmp(src, dst + 1, sizeof src), 0);
  // Overlapping, one unit up.
  MoveChars(dst + 1, dst + 2, 39);
  EXPECT_EQ(dst[2], 0x4100);
  EXPECT_EQ(dst[40], 0x4100 + 38);
  EXPECT_EQ(dst[41], u'#');
}

// Exactly Count bytes take the value, at every alignment; guard bytes on both
// sides keep theirs.
TEST_P(Forms, FillCharWritesExactlyCountBytes) {
  alignas(64) uint8_t buf[1200];
  std::vector<int> counts;
  for (int n = -2; n <= 100; ++n) counts.push_back(n);
  for (int n : {127, 128, 129, 1000}) counts.push_back(n);
  int failures = 0;
  for (int n : counts)
    for (int align = 0; align < 16; ++align) {
      std::memset(buf, 0x5A, sizeof buf);
      uint8_t* d = buf + 64 + align;
      _FillChar(d, n, 0xC3);
      bool ok = true;
      for (int i = 0; i < static_cast<int>(sizeof buf); ++i) {
        uint8_t* p = buf + i;
        bool inside = n > 0 && p >= d && p < d + n;
        if (*p != (inside ? 0xC3 : 0x5A)) ok = false;
      }
      if (!ok && ++failures <= 10) ADD_FAILURE() << "count " << n << " alignment " << align;
    }
  EXPECT_EQ(failures, 0);
}

TEST_P(Forms, FillCharUsesTheWholeByteValue) {
  uint8_t buf[40];
  for (int v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
    std::memset(buf, v ^ 0xFF, sizeof buf);
    _FillChar(buf, 40, static_cast<uint8_t>(v));
    for (uint8_t b : buf) ASSERT_EQ(b, v);
  }
}

}  // namespace

// CPU identification: the table start-up fills, GetCPUID with and without
// the instruction, and the SSE level read from leaf 1.

#include <gtest/gtest.h>
#include <zuln/numbers.h>
#include <zuln/primitives.h>

#include <cstring>
#include <string>

namespace {

using namespace System;

// The cases change the availability flag and the table; each gets back
// what start-up left, whether it passes or not.
class Cpuid : public testing::Test {
 protected:
  void SetUp() override {
    saved_flag_ = IsCPUIDAvailableFlag;
    std::memcpy(saved_table_, CPUIDTable, sizeof saved_table_);
  }
  void TearDown() override {
    IsCPUIDAvailableFlag = saved_flag_;
    std::memcpy(CPUIDTable, saved_table_, sizeof saved_table_);
  }

 private:
  bool saved_flag_ = false;
  TCPUIDRec saved_table_[8] = {};
};

TCPUIDRec raw_cpuid(uint32_t leaf) {
  TCPUIDRec r;
  __asm__ volatile("cpuid"
                   : "=a"(r.EAX), "=b"(r.EBX), "=c"(r.ECX), "=d"(r.EDX)
                   : "a"(leaf), "c"(0));
  return r;
}

TEST_F(Cpuid, IdentificationTable) {
  TCPUIDRec leaf0 = raw_cpuid(0);
  EXPECT_EQ(CPUIDTable[0].EAX, leaf0.EAX);
  char vendor[13] = {};
  std::memcpy(vendor, &CPUIDTable[0].EBX, 4);
  std::memcpy(vendor + 4, &CPUIDTable[0].EDX, 4);
  std::memcpy(vendor + 8, &CPUIDTable[0].ECX, 4);
  std::string v = vendor;
  EXPECT_TRUE(v == "GenuineIntel" || v == "AuthenticAMD") << v;
  // Leaf 1's EBX holds the running core's identifier; the rest is fixed.
  TCPUIDRec leaf1 = raw_cpuid(1);
  EXPECT_EQ(CPUIDTable[1].EAX, leaf1.EAX);
  EXPECT_EQ(CPUIDTable[1].EDX, leaf1.EDX);
  EXPECT_EQ(CPUIDTable[7].EBX, raw_cpuid(7).EBX);
  TCPUIDRec g = GetCPUID(0, 0);
  EXPECT_EQ(g.EBX, leaf0.EBX);
  EXPECT_EQ(_GetCPUID(0, 0).EDX, leaf0.EDX);
}

TEST_F(Cpuid, GetCPUIDAnswersZeroWithoutTheInstruction) {
  IsCPUIDAvailableFlag = false;
  TCPUIDRec g = GetCPUID(0, 0);
  InitializeCPUIDAvailable();  // finds it again
  EXPECT_TRUE(IsCPUIDAvailableFlag);
  EXPECT_EQ(g.EAX | g.EBX | g.ECX | g.EDX, 0u);
}

TEST_F(Cpuid, BriefSSETypeReadsBits25And26) {
  TCPUIDRec saved = CPUIDTable[1];
  const struct {
    uint32_t edx, expected;
  } cases[] = {{0, 0}, {1u << 25, 1}, {1u << 26, 2}, {3u << 25, 3}, {~(3u << 25), 0}};
  for (auto c : cases) {
    CPUIDTable[1].EDX = c.edx;
    EXPECT_EQ(GetBriefSSEType(), c.expected) << std::hex << c.edx;
  }
  CPUIDTable[1] = saved;
}

}  // namespace

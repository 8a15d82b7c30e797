// Shared by the numbers tests: a fixture that gives each test the default
// x87 and SSE state and puts back what it found.
#pragma once

#include <gtest/gtest.h>
#include <zuln/zuln.h>

class FpuState : public testing::Test {
 protected:
  void SetUp() override {
    saved_default_ = System::Default8087CW;
    saved_mxcsr_default_ = System::DefaultMXCSR;
    saved_test_sse_ = System::TestSSE;
    __asm__ volatile("fnclex");
    System::Set8087CW(0x1332);
  }
  void TearDown() override {
    System::TestSSE = saved_test_sse_;
    __asm__ volatile("fnclex");
    System::Set8087CW(saved_default_);
    if (System::TestSSE != 0) System::SetMXCSR(saved_mxcsr_default_);
    System::DefaultMXCSR = saved_mxcsr_default_;
  }
  // Bit 6 of the control word is reserved and the processor reads it as 1:
  // compare words read back from the processor without it.
  static uint16_t cw(uint16_t word) { return word & ~0x40; }
  static uint16_t status_word() {
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
  }
  static uint32_t raw_mxcsr() {
    uint32_t m;
    __asm__ volatile("stmxcsr %0" : "=m"(m));
    return m;
  }

 private:
  uint16_t saved_default_ = 0;
  uint32_t saved_mxcsr_default_ = 0;
  uint32_t saved_test_sse_ = 0;
};

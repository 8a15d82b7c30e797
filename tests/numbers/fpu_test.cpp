// Floating-point control words, exception masks and flags and the start-up
// state they are left in.

#include "fpu_test.h"

#include <kit/kit.h>
#include <support/run_error.h>

#include <string>

namespace {

using namespace System;

// Drives the x87 control word, the SSE MXCSR register and their stored defaults through the
// library's routines, then reads the hardware back, partly with raw instructions. Each fixture
// test starts with clear x87 flags and control word 0x1332, and many expected words are built up
// from that value. The registers, Default8087CW, DefaultMXCSR and TestSSE are shared by the whole
// process, so a test may overwrite them only because the fixture restores them afterwards. Calls
// that end the process run in a child program instead.
class Fpu : public FpuState {};

TEST_F(Fpu, StartUpLeavesTheDocumentedState) {
  EXPECT_EQ(Test8087, 3);
  EXPECT_EQ(Test8086, CPUi386);
  EXPECT_TRUE(IsCPUIDAvailableFlag);
  // Every processor that runs this has SSE and SSE2.
  EXPECT_EQ(TestSSE, 3u);
  EXPECT_EQ(GetBriefSSEType(), 3u);
  EXPECT_EQ(DefaultMXCSR & 0x3F, 0u);
  EXPECT_NE(DefaultMXCSR, 0u);
}

TEST_F(Fpu, Set8087CWLoadsTheWordAndMakesItTheDefault) {
  Set8087CW(0x1F3F);
  EXPECT_EQ(cw(Get8087CW()), 0x1F3F);
  EXPECT_EQ(Default8087CW, 0x1F3F);
  uint16_t raw;
  __asm__ volatile("fnstcw %0" : "=m"(raw));
  EXPECT_EQ(cw(raw), 0x1F3F);
  const uint16_t other = 0x1272;
  __asm__ volatile("fldcw %0" ::"m"(other));  // a change behind Set8087CW's back
  // The register now holds 0x1272 and the variable 0x1333, so reading 0x1333 after the reset shows
  // that the word came from the variable.
  Default8087CW = 0x1333;
  Reset8087CW();
  EXPECT_EQ(cw(Get8087CW()), 0x1333);
}

TEST_F(Fpu, FSetRoundChangesTheDefaultToo) {
  const uint32_t modes[] = {ferUPWARD, ferDOWNWARD, ferTOWARDZERO, ferTONEAREST};
  // Both rounding bits are clear in 0x1332, which is round to nearest, so that is the first mode
  // handed back.
  uint32_t previous = ferTONEAREST;
  for (uint32_t mode : modes) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(FSetRound(mode), previous);
    EXPECT_EQ(FGetRound(), mode);
    EXPECT_EQ(Default8087CW & ferALLROUND, mode);
    EXPECT_EQ(cw(Get8087CW()) & ~ferALLROUND, 0x1332u);  // nothing else changed
    previous = mode;
  }
  FSetRound(ferUPWARD);
  Reset8087CW();
  EXPECT_EQ(FGetRound(), ferUPWARD);
}

TEST_F(Fpu, FSetRoundUsesItsArgumentUnmasked) {
  // Bits outside the rounding field reach the control word as given.
  FSetRound(ferUPWARD | femINEXACT | 0x100);
  EXPECT_EQ(cw(Get8087CW()), 0x1332 | 0x800 | 0x20 | 0x100);
}

TEST_F(Fpu, ExceptionMasks) {
  // 0x1332 & 0x3F is 0x32: denormal, underflow and inexact are masked, while invalid, zero divide
  // and overflow are not.
  EXPECT_EQ(FGetExceptMask(femALLEXCEPT), 0x32u);
  EXPECT_EQ(FGetExceptMask(femINVALID | femINEXACT), femINEXACT);
  EXPECT_EQ(FSetExceptMask(femALLEXCEPT, femALLEXCEPT), 0x32u);
  EXPECT_EQ(cw(Get8087CW()), 0x133F);
  EXPECT_EQ(cw(Default8087CW), 0x133F);
  // Only the bits named in ExceptMasks change.
  EXPECT_EQ(FSetExceptMask(0, femDIVBYZERO | 0x100), femDIVBYZERO);
  // 0x133F loses only bit 2. 0x100 lies outside the mask field, so it is neither cleared nor
  // returned.
  EXPECT_EQ(cw(Get8087CW()), 0x133B);
  EXPECT_EQ(FSetExceptMask(femOVERFLOW, femOVERFLOW | femUNDERFLOW), femOVERFLOW | femUNDERFLOW);
  EXPECT_EQ(cw(Get8087CW()), 0x132B);
}

long double divide(long double a, long double b) {
  // Volatile operands keep the compiler from folding the division, which must run on the x87 unit
  // to set its flags.
  volatile long double va = a, vb = b;
  return va / vb;
}

TEST_F(Fpu, ExceptionFlagsReadAndWrite) {
  // With everything masked, 1/0 yields infinity and sets its flag instead of raising an exception.
  FSetExceptMask(femALLEXCEPT, femALLEXCEPT);
  EXPECT_EQ(FGetExceptFlag(feeALLEXCEPT), 0u);
  volatile long double r = divide(1, 0);
  (void)r;
  EXPECT_EQ(FGetExceptFlag(feeALLEXCEPT), feeDIVBYZERO);
  EXPECT_EQ(FGetExceptFlag(feeINVALID), 0u);
  // Clearing a flag that is set reports it, and leaves the others.
  EXPECT_EQ(FSetExceptFlag(feeINEXACT, feeINEXACT), 0u);
  EXPECT_EQ(FGetExceptFlag(feeALLEXCEPT), feeDIVBYZERO | feeINEXACT);
  EXPECT_EQ(FSetExceptFlag(0, feeDIVBYZERO | feeUNDERFLOW), feeDIVBYZERO);
  EXPECT_EQ(FGetExceptFlag(feeALLEXCEPT), feeINEXACT);
  EXPECT_EQ(status_word() & 0xC0, 0);  // stack fault and error summary clear
  EXPECT_EQ(cw(Get8087CW()), 0x133F);  // the environment's control word is back
}

TEST_F(Fpu, FRaiseExceptClearsMaskedFlagsItIsAskedFor) {
  FSetExceptMask(femALLEXCEPT, femALLEXCEPT);
  FSetExceptFlag(feeINEXACT | feeOVERFLOW, feeALLEXCEPT);
  FRaiseExcept(0, true);  // nothing at all
  EXPECT_EQ(FGetExceptFlag(feeALLEXCEPT), feeINEXACT | feeOVERFLOW);
  FRaiseExcept(feeINEXACT, false);
  EXPECT_EQ(FGetExceptFlag(feeALLEXCEPT), feeINEXACT | feeOVERFLOW);
  FRaiseExcept(feeINEXACT, true);
  EXPECT_EQ(FGetExceptFlag(feeALLEXCEPT), feeOVERFLOW);
  FClearExcept();
  FCheckExcept();
  EXPECT_EQ(FGetExceptFlag(feeALLEXCEPT), feeOVERFLOW);
}

// Matches the callback signature seh_try takes; the exception is expected to leave through this
// frame.
void raise_pending(void*) { FRaiseExcept(feeDIVBYZERO, false); }

TEST_F(Fpu, FRaiseExceptDeliversAPendingUnmaskedException) {
  FSetExceptMask(femALLEXCEPT, femALLEXCEPT);
  volatile long double r = divide(1, 0);
  (void)r;
  // Unmask without clearing: the flag is now pending and unmasked.
  uint16_t cw = 0x1332;
  // fldcw leaves the status flags alone, so the zero-divide flag from the masked division survives
  // while 0x1332 unmasks it.
  __asm__ volatile("fldcw %0" ::"m"(cw));
  uint32_t code = kit::seh_try(raise_pending, nullptr);
  // The no-wait form clears the flag without first checking for it; a waiting x87 instruction
  // would raise the exception again here.
  __asm__ volatile("fnclex");
  EXPECT_EQ(code, 0xC000008Eu);  // EXCEPTION_FLT_DIVIDE_BY_ZERO
}

TEST_F(Fpu, SetMXCSRClearsTheFlagBits) {
  SetMXCSR(0x1900 | 0x3F);
  EXPECT_EQ(DefaultMXCSR, 0x1900u);
  EXPECT_EQ(GetMXCSR(), 0x1900u);
  EXPECT_EQ(raw_mxcsr(), 0x1900u);
  SetMXCSR(0x1F80 | 0x6000);
  EXPECT_EQ(raw_mxcsr(), 0x7F80u);
  DefaultMXCSR = 0x1980;
  ResetMXCSR();
  EXPECT_EQ(raw_mxcsr(), 0x1980u);
}

TEST_F(Fpu, SetMXCSRExceptionFlagReplacesOnlyTheFlags) {
  SetMXCSR(0x1F80);
  // 0x40 sits just above the six flag bits and is dropped, so the register reads 0x1FA4.
  SetMXCSRExceptionFlag(feeINEXACT | feeDIVBYZERO | 0x40);
  EXPECT_EQ(raw_mxcsr(), 0x1F80u | feeINEXACT | feeDIVBYZERO);
  EXPECT_EQ(DefaultMXCSR, 0x1F80u);
  SetMXCSRExceptionFlag(0);
  EXPECT_EQ(raw_mxcsr(), 0x1F80u);
}

TEST_F(Fpu, MXCSRRoutinesDoNothingWithoutSSE) {
  SetMXCSR(0x1F80);
  TestSSE = 0;
  EXPECT_EQ(GetMXCSR(), 0u);
  SetMXCSR(0x1900);
  SetMXCSRExceptionFlag(feeINEXACT);
  DefaultMXCSR = 0x1980;
  ResetMXCSR();
  // The register still holds the word loaded while TestSSE was nonzero; none of the later calls
  // reached it.
  EXPECT_EQ(raw_mxcsr(), 0x1F80u);
  EXPECT_EQ(DefaultMXCSR, 0x1980u);
}

TEST_F(Fpu, InitializeControlWordReadsTheProcessor) {
  SetMXCSR(0x1F80);
  SetMXCSRExceptionFlag(feeINEXACT);
  TestSSE = 0;
  DefaultMXCSR = 0;
  _InitializeControlWord();
  EXPECT_EQ(TestSSE, 3u);
  EXPECT_EQ(DefaultMXCSR, 0x1F80u);
  EXPECT_EQ(raw_mxcsr(), 0x1F80u | feeINEXACT);  // the SSE unit is not reloaded
}

TEST_F(Fpu, FpuInitLoadsTheDefault) {
  // SetUp loaded 0x1332, so 0x1232 can reach the register only from this variable.
  Default8087CW = 0x1232;
  _FpuInit();
  EXPECT_EQ(cw(Get8087CW()), 0x1232);
}

TEST(Programs, MarkAndReleaseEndWithInvalidPointer) {
  for (const char* scene : {"mark", "release"}) {
    SCOPED_TRACE(scene);
    kit::RunResult r = kit::run("prog_numbers.exe", scene);
    EXPECT_TRUE(testsupport::ended_with_run_error(r, 204));
    EXPECT_EQ(r.output.find("returned"), std::string::npos);
  }
}

}  // namespace

// Floating-point control: the process-wide defaults of the x87 and SSE units
// and the routines that read and change rounding, masks and flags.
//
// Records: the x87 control word (bits 0-5 masks, 8-9 precision, 10-11
// rounding, 12 infinity control) and status word (bits 0-5 flags, 6 stack
// fault, 7 error summary); MXCSR (bits 0-5 flags, 7-12 masks, 13-14
// rounding). The fee/fem/fer constants (zuln/numbers.h) are those bits in
// place.
//
// Rules:
//   1. Every change of the x87 control word goes through Set8087CW, so it
//      also becomes Default8087CW, which Reset8087CW and new threads load.
//   2. The MXCSR routines do nothing while TestSSE is 0 (before start-up, or
//      on a processor without SSE); GetMXCSR then answers 0.
//   3. DefaultMXCSR never holds flag bits: SetMXCSR clears bits 0-5 first.
// Neither default is locked: the last writer wins, whatever its thread.

#include "internal.h"

namespace System {

constinit uint16_t Default8087CW = 0x1332;
constinit uint32_t DefaultMXCSR = 0x1900;
constinit uint32_t TestSSE = 0;
constinit uint8_t Test8087 = 3;
constinit uint8_t Test8086 = 0;

namespace {
constexpr uint32_t kFlagBits = 0x3F;

uint16_t status_word() {
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=m"(sw));
  return sw;
}

// The x87 environment as fnstenv stores it in 32-bit protected mode.
struct FpuEnv {
  uint32_t control, status, tag, ip, cs, dp, ds;
};
static_assert(sizeof(FpuEnv) == 28 && offsetof(FpuEnv, status) == 4);
}  // namespace

uint16_t ZULN_CALL Get8087CW() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void ZULN_CALL Set8087CW(uint16_t NewCW) {
  Default8087CW = NewCW;
  // Clearing first keeps a pending flag from trapping as soon as the new
  // word unmasks it.
  __asm__ volatile("fnclex\n\tfldcw %0" ::"m"(NewCW));
}

void ZULN_CALL Reset8087CW() { Set8087CW(Default8087CW); }

uint32_t ZULN_CALL GetMXCSR() {
  if (TestSSE == 0) return 0;
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}

void ZULN_CALL SetMXCSR(uint32_t NewMXCSR) {
  if (TestSSE == 0) return;
  DefaultMXCSR = NewMXCSR & ~kFlagBits;
  __asm__ volatile("ldmxcsr %0" ::"m"(DefaultMXCSR));
}

void ZULN_CALL ResetMXCSR() {
  if (TestSSE == 0) return;
  SetMXCSR(DefaultMXCSR);
}

void ZULN_CALL SetMXCSRExceptionFlag(uint32_t NewExceptionFlag) {
  if (TestSSE == 0) return;
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  m = (m & ~kFlagBits) | (NewExceptionFlag & kFlagBits);
  __asm__ volatile("ldmxcsr %0" ::"m"(m));
}

uint32_t ZULN_CALL FGetRound() { return Get8087CW() & ferALLROUND; }

uint32_t ZULN_CALL FSetRound(uint32_t NewRound) {
  uint16_t cw = Get8087CW();
  Set8087CW(static_cast<uint16_t>((cw & 0xF3FF) | NewRound));
  return cw & ferALLROUND;
}

uint32_t ZULN_CALL FGetExceptMask(uint32_t ExceptMasks) { return Get8087CW() & ExceptMasks; }

uint32_t ZULN_CALL FSetExceptMask(uint32_t NewMasks, uint32_t ExceptMasks) {
  uint32_t m = ExceptMasks & femALLEXCEPT;
  uint16_t cw = Get8087CW();
  Set8087CW(static_cast<uint16_t>((cw & ~m) | (NewMasks & m)));
  return cw & m;
}

uint32_t ZULN_CALL FGetExceptFlag(uint32_t Excepts) {
  __asm__ volatile("fwait");
  return status_word() & Excepts & feeALLEXCEPT;
}

uint32_t ZULN_CALL FSetExceptFlag(uint32_t NewFlags, uint32_t Excepts) {
  uint32_t m = Excepts & feeALLEXCEPT;
  FpuEnv env;
  __asm__ volatile("fnstenv %0" : "=m"(env));
  uint32_t f = env.status & feeALLEXCEPT;
  // The new low byte leaves the stack-fault and error-summary bits clear.
  env.status = (env.status & ~0xFFu) | (f & ~m) | (NewFlags & m);
  __asm__ volatile("fldenv %0" ::"m"(env));
  return f & m;
}

void ZULN_CALL FRaiseExcept(uint32_t excepts, bool CheckExceptionMask) {
  if (excepts == 0) return;
  if (CheckExceptionMask) {
    uint32_t m = FGetExceptMask(excepts & feeALLEXCEPT);
    if (m != 0) FSetExceptFlag(0, m);
  }
  __asm__ volatile("fwait");
}

void ZULN_CALL FClearExcept() {}
void ZULN_CALL FCheckExcept() {}

void ZULN_CALL _InitializeControlWord() {
  TestSSE = GetBriefSSEType();
  DefaultMXCSR = GetMXCSR() & ~kFlagBits;
}

void ZULN_CALL _FpuInit() { __asm__ volatile("fninit\n\tfwait\n\tfldcw %0" ::"m"(Default8087CW)); }

}  // namespace System

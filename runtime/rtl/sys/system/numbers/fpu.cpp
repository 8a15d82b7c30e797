// Floating-point control words: the part start-up needs. Processor
// identification and the rest of the floating-point control come with the
// primitives.

#include "internal.h"

namespace System {

constinit uint16_t Default8087CW = 0x1332;
constinit int32_t Test8086 = 0;

uint16_t ZULN_CALL Get8087CW() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void ZULN_CALL Set8087CW(uint16_t NewCW) {
  Default8087CW = NewCW;
  __asm__ volatile("fnclex\n\tfldcw %0" ::"m"(NewCW));
}

void ZULN_CALL InitializeCPUID() {}

// Reads the SSE state into TestSSE and DefaultMXCSR once the processor
// identification is in the package.
void ZULN_CALL _InitializeControlWord() {}

void ZULN_CALL _FpuInit() { __asm__ volatile("fninit\n\tfwait\n\tfldcw %0" ::"m"(Default8087CW)); }

}  // namespace System

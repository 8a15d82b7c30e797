// Floating-point control and processor identification (the part start-up
// needs).
#pragma once

#include "abi.h"

namespace System {

extern uint16_t Default8087CW ZULN_LINK(System, Default8087CW);
extern int32_t Test8086 ZULN_LINK(System, Test8086);

void ZULN_CALL InitializeCPUID() ZULN_LINK(System, InitializeCPUID);
void ZULN_CALL _InitializeControlWord() ZULN_LINK(System, _InitializeControlWord);
void ZULN_CALL _FpuInit() ZULN_LINK(System, _FpuInit);
uint16_t ZULN_CALL Get8087CW() ZULN_LINK(System, Get8087CW);
void ZULN_CALL Set8087CW(uint16_t NewCW) ZULN_LINK(System, Set8087CW);

}  // namespace System

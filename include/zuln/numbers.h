// Numbers: floating-point control, the maths functions, Comp and Currency.
// Copy, fill, sets, random numbers and processor identification are in
// primitives.h.
//
// Extended is the x87 80-bit type, `long double` here: such arguments travel
// on the stack and results come back in ST(0) (abi.h).
#pragma once

#include "abi.h"

namespace System {

// ---- floating-point control ---------------------------------------------

// Exception flags (status word, MXCSR bits 0-5) and masks (control word bits
// 0-5) share their bit values.
constexpr uint32_t feeINVALID = 0x01;
constexpr uint32_t feeDENORMALOPERAND = 0x02;
constexpr uint32_t feeDIVBYZERO = 0x04;
constexpr uint32_t feeOVERFLOW = 0x08;
constexpr uint32_t feeUNDERFLOW = 0x10;
constexpr uint32_t feeINEXACT = 0x20;
constexpr uint32_t feeALLEXCEPT = 0x3F;
constexpr uint32_t femINVALID = 0x01;
constexpr uint32_t femDENORMALOPERAND = 0x02;
constexpr uint32_t femDIVBYZERO = 0x04;
constexpr uint32_t femOVERFLOW = 0x08;
constexpr uint32_t femUNDERFLOW = 0x10;
constexpr uint32_t femINEXACT = 0x20;
constexpr uint32_t femALLEXCEPT = 0x3F;
// Rounding modes: the x87 rounding-control field in place.
constexpr uint32_t ferTONEAREST = 0x000;
constexpr uint32_t ferDOWNWARD = 0x400;
constexpr uint32_t ferUPWARD = 0x800;
constexpr uint32_t ferTOWARDZERO = 0xC00;
constexpr uint32_t ferALLROUND = 0xC00;

// Processor classes stored in Test8086 (no detection is done).
constexpr uint8_t CPUi386 = 2;
constexpr uint8_t CPUi486 = 3;
constexpr uint8_t CPUPentium = 4;

extern uint16_t Default8087CW ZULN_LINK(System, Default8087CW);
extern uint32_t DefaultMXCSR ZULN_LINK(System, DefaultMXCSR);
extern uint32_t TestSSE ZULN_LINK(System, TestSSE);  // bit 0 SSE, bit 1 SSE2
extern uint8_t Test8087 ZULN_LINK(System, Test8087);
extern uint8_t Test8086 ZULN_LINK(System, Test8086);
extern int8_t TestFDIV ZULN_LINK(System, TestFDIV);  // 0 untested, 1 sound, -1 flawed

uint16_t ZULN_CALL Get8087CW() ZULN_LINK(System, Get8087CW);
void ZULN_CALL Set8087CW(uint16_t NewCW) ZULN_LINK(System, Set8087CW);
void ZULN_CALL Reset8087CW() ZULN_LINK(System, Reset8087CW);
uint32_t ZULN_CALL GetMXCSR() ZULN_LINK(System, GetMXCSR);
void ZULN_CALL SetMXCSR(uint32_t NewMXCSR) ZULN_LINK(System, SetMXCSR);
void ZULN_CALL ResetMXCSR() ZULN_LINK(System, ResetMXCSR);
void ZULN_CALL SetMXCSRExceptionFlag(uint32_t NewExceptionFlag)
    ZULN_LINK(System, SetMXCSRExceptionFlag);
uint32_t ZULN_CALL FGetRound() ZULN_LINK(System, FGetRound);
uint32_t ZULN_CALL FSetRound(uint32_t NewRound) ZULN_LINK(System, FSetRound);
uint32_t ZULN_CALL FGetExceptMask(uint32_t ExceptMasks) ZULN_LINK(System, FGetExceptMask);
uint32_t ZULN_CALL FSetExceptMask(uint32_t NewMasks, uint32_t ExceptMasks)
    ZULN_LINK(System, FSetExceptMask);
uint32_t ZULN_CALL FGetExceptFlag(uint32_t Excepts) ZULN_LINK(System, FGetExceptFlag);
uint32_t ZULN_CALL FSetExceptFlag(uint32_t NewFlags, uint32_t Excepts)
    ZULN_LINK(System, FSetExceptFlag);
void ZULN_CALL FRaiseExcept(uint32_t excepts, bool CheckExceptionMask)
    ZULN_LINK(System, FRaiseExcept);
void ZULN_CALL FClearExcept() ZULN_LINK(System, FClearExcept);
void ZULN_CALL FCheckExcept() ZULN_LINK(System, FCheckExcept);

// ---- start-up of the floating-point units --------------------------------------

uint32_t ZULN_CALL GetBriefSSEType() ZULN_LINK(System, GetBriefSSEType);
void ZULN_CALL _InitializeControlWord() ZULN_LINK(System, _InitializeControlWord);
void ZULN_CALL _FpuInit() ZULN_LINK(System, _FpuInit);

// ---- maths on the x87 unit, under the current control word -------------------

long double ZULN_CALL Int(long double X) ZULN_LINK(System, Int);
long double ZULN_CALL Frac(long double X) ZULN_LINK(System, Frac);
long double ZULN_CALL Exp(long double X) ZULN_LINK(System, Exp);
long double ZULN_CALL ExpMinus1(long double X) ZULN_LINK(System, ExpMinus1);
long double ZULN_CALL Ln(long double X) ZULN_LINK(System, Ln);
long double ZULN_CALL LnXPlus1(long double X) ZULN_LINK(System, LnXPlus1);
long double ZULN_CALL Sin(long double X) ZULN_LINK(System, Sin);
long double ZULN_CALL Cos(long double X) ZULN_LINK(System, Cos);
long double ZULN_CALL Tangent(long double X) ZULN_LINK(System, Tangent);
void ZULN_CALL SineCosine(long double X, long double& Sin, long double& Cos)
    ZULN_LINK(System, SineCosine);
long double ZULN_CALL ArcTan(long double X) ZULN_LINK(System, ArcTan);
long double ZULN_CALL Sqrt(long double X) ZULN_LINK(System, Sqrt);

int64_t ZULN_CALL _ROUND(long double value) ZULN_LINK(System, _ROUND);
int64_t ZULN_CALL _TRUNC(long double value) ZULN_LINK(System, _TRUNC);
long double ZULN_CALL _FSafeDivide(long double dividend, long double divisor)
    ZULN_LINK(System, _FSafeDivide);
long double ZULN_CALL _FSafeDivideR(long double divisor, long double dividend)
    ZULN_LINK(System, _FSafeDivideR);

// ---- Comp and Currency -----------------------------------------------------------

using Comp = int64_t;      // a 64-bit integer used as a real type
using Currency = int64_t;  // the value times 10000

double ZULN_CALL CompToDouble(Comp Value) ZULN_LINK(System, CompToDouble);
void ZULN_CALL DoubleToComp(double Value, Comp& Result) ZULN_LINK(System, DoubleToComp);
Currency ZULN_CALL CompToCurrency(Comp Value) ZULN_LINK(System, CompToCurrency);
void ZULN_CALL CurrencyToComp(Currency Value, Comp& Result) ZULN_LINK(System, CurrencyToComp);

}  // namespace System

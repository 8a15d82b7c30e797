// Numbers and primitives: floating-point control, processor identification,
// the maths functions, memory copy and fill, sets, random numbers, upper
// casing, Comp and Currency.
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

// One result of the identification instruction.
struct TCPUIDRec {
  uint32_t EAX;
  uint32_t EBX;
  uint32_t ECX;
  uint32_t EDX;
};
static_assert(sizeof(TCPUIDRec) == 16 && offsetof(TCPUIDRec, EBX) == 4 &&
              offsetof(TCPUIDRec, ECX) == 8 && offsetof(TCPUIDRec, EDX) == 12);

extern uint16_t Default8087CW ZULN_LINK(System, Default8087CW);
extern uint32_t DefaultMXCSR ZULN_LINK(System, DefaultMXCSR);
extern uint32_t TestSSE ZULN_LINK(System, TestSSE);  // bit 0 SSE, bit 1 SSE2
extern uint8_t Test8087 ZULN_LINK(System, Test8087);
extern uint8_t Test8086 ZULN_LINK(System, Test8086);
extern int8_t TestFDIV ZULN_LINK(System, TestFDIV);  // 0 untested, 1 sound, -1 flawed
extern bool IsCPUIDAvailableFlag ZULN_LINK(System, IsCPUIDAvailableFlag);
extern TCPUIDRec CPUIDTable[8] ZULN_LINK(System, CPUIDTable);  // leaves 0-7, sub-leaf 0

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

// ---- processor identification and start-up ---------------------------------

void ZULN_CALL InitializeCPUIDAvailable() ZULN_LINK(System, InitializeCPUIDAvailable);
void ZULN_CALL InitializeCPUID() ZULN_LINK(System, InitializeCPUID);
TCPUIDRec ZULN_CALL _GetCPUID(uint32_t FunctionID, uint32_t SubFunctionID)
    ZULN_LINK(System, _GetCPUID);
TCPUIDRec ZULN_CALL GetCPUID(uint32_t FunctionID, uint32_t SubFunctionID)
    ZULN_LINK(System, GetCPUID);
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

// ---- memory ------------------------------------------------------------------

// Overlap-safe: the result equals a copy through a temporary buffer.
void ZULN_CALL Move(const void* Source, void* Dest, int32_t Count) ZULN_LINK(System, Move);
// Count UTF-16 code units.
void ZULN_CALL MoveChars(const void* Source, void* Dest, int32_t Count)
    ZULN_LINK(System, MoveChars);
void ZULN_CALL _FillChar(void* Dest, int32_t Count, uint8_t Value) ZULN_LINK(System, _FillChar);

// ---- sets (Size in bytes, 1 to 32; element e is bit e&7 of byte e>>3) --------

void ZULN_CALL _SetElem(void* Dest, uint8_t Elem, int32_t Size) ZULN_LINK(System, _SetElem);
void ZULN_CALL _SetRange(uint8_t Lo, uint8_t Hi, int32_t Size, void* Dest)
    ZULN_LINK(System, _SetRange);
// _SetEq and _SetLe answer in the processor's zero flag (set = true), which C++
// cannot read: call them from C++ through the kit (kit/sets.h).
void ZULN_CALL _SetEq(const void* A, const void* B, int32_t Size) ZULN_LINK(System, _SetEq);
void ZULN_CALL _SetLe(const void* A, const void* B, int32_t Size) ZULN_LINK(System, _SetLe);
void ZULN_CALL _SetIntersect(void* Dest, const void* Src, int32_t Size)
    ZULN_LINK(System, _SetIntersect);
void ZULN_CALL _SetIntersect3(void* Dest, const void* Src1, const void* Src2, int32_t Size)
    ZULN_LINK(System, _SetIntersect3);
void ZULN_CALL _SetUnion(void* Dest, const void* Src, int32_t Size) ZULN_LINK(System, _SetUnion);
void ZULN_CALL _SetUnion3(void* Dest, const void* Src1, const void* Src2, int32_t Size)
    ZULN_LINK(System, _SetUnion3);
void ZULN_CALL _SetSub(void* Dest, const void* Src, int32_t Size) ZULN_LINK(System, _SetSub);
void ZULN_CALL _SetSub3(void* Dest, const void* Src1, const void* Src2, int32_t Size)
    ZULN_LINK(System, _SetSub3);
void ZULN_CALL _SetExpand(const void* Src, void* Dest, uint8_t Lo, uint8_t Hi)
    ZULN_LINK(System, _SetExpand);

// ---- random numbers ------------------------------------------------------------

using TRandom32Proc = uint32_t(ZULN_CALL*)();
using TRandomizeProc = void(ZULN_CALL*)(uint64_t NewSeed);

extern uint32_t RandSeed ZULN_LINK(System, RandSeed);
extern TRandom32Proc Random32Proc ZULN_LINK(System, Random32Proc);
extern TRandomizeProc RandomizeProc ZULN_LINK(System, RandomizeProc);

uint32_t ZULN_CALL DefaultRandom32() ZULN_LINK(System, DefaultRandom32);
int32_t ZULN_CALL Random(int32_t ARange) __asm__("_System$Random$Integer");
long double ZULN_CALL Random() __asm__("_System$Random$");
void ZULN_CALL DefaultRandomize(uint64_t NewSeed) ZULN_LINK(System, DefaultRandomize);
void ZULN_CALL Randomize() ZULN_LINK(System, Randomize);

// ---- characters ----------------------------------------------------------------

char ZULN_CALL UpCase(char Ch) __asm__("_System$UpCase$AnsiChar");
char16_t ZULN_CALL UpCase(char16_t Ch) __asm__("_System$UpCase$WideChar");

// ---- Comp and Currency -----------------------------------------------------------

using Comp = int64_t;      // a 64-bit integer used as a real type
using Currency = int64_t;  // the value times 10000

double ZULN_CALL CompToDouble(Comp Value) ZULN_LINK(System, CompToDouble);
void ZULN_CALL DoubleToComp(double Value, Comp& Result) ZULN_LINK(System, DoubleToComp);
Currency ZULN_CALL CompToCurrency(Comp Value) ZULN_LINK(System, CompToCurrency);
void ZULN_CALL CurrencyToComp(Currency Value, Comp& Result) ZULN_LINK(System, CurrencyToComp);

// ---- obsolete heap routines: both end with reInvalidPtr -----------------------------

void ZULN_CALL Mark(void*& P) ZULN_LINK(System, Mark);
void ZULN_CALL Release(void*& P) ZULN_LINK(System, Release);

}  // namespace System

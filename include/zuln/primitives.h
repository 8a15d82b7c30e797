// Primitives: processor identification, memory copy and fill, sets and
// random numbers, which the rest of the package builds on.
#pragma once

#include "abi.h"

namespace System {

// ---- processor identification --------------------------------------------------

// One result of the identification instruction.
struct TCPUIDRec {
  uint32_t EAX;
  uint32_t EBX;
  uint32_t ECX;
  uint32_t EDX;
};
static_assert(sizeof(TCPUIDRec) == 16 && offsetof(TCPUIDRec, EBX) == 4 &&
              offsetof(TCPUIDRec, ECX) == 8 && offsetof(TCPUIDRec, EDX) == 12);

extern bool IsCPUIDAvailableFlag ZULN_LINK(System, IsCPUIDAvailableFlag);
extern TCPUIDRec CPUIDTable[8] ZULN_LINK(System, CPUIDTable);  // leaves 0-7, sub-leaf 0

void ZULN_CALL InitializeCPUIDAvailable() ZULN_LINK(System, InitializeCPUIDAvailable);
void ZULN_CALL InitializeCPUID() ZULN_LINK(System, InitializeCPUID);
TCPUIDRec ZULN_CALL _GetCPUID(uint32_t FunctionID, uint32_t SubFunctionID)
    ZULN_LINK(System, _GetCPUID);
TCPUIDRec ZULN_CALL GetCPUID(uint32_t FunctionID, uint32_t SubFunctionID)
    ZULN_LINK(System, GetCPUID);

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

}  // namespace System

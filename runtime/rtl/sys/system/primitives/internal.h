// What the primitives files share among themselves.
#pragma once

#include <zuln/numbers.h>
#include <zuln/primitives.h>

#include "move_plan.h"

namespace System::detail {

// Unaligned, aliasing views for the copy and fill code (move.cpp, fill.cpp):
// loads and stores through them may touch any bytes, so the compiler keeps
// every load of a unit ahead of the stores that could overlap it.
typedef uint16_t u16u __attribute__((aligned(1), may_alias));
typedef uint32_t u32u __attribute__((aligned(1), may_alias));
typedef uint8_t v16u __attribute__((vector_size(16), aligned(1), may_alias));
typedef uint8_t v16a __attribute__((vector_size(16), aligned(16), may_alias));
// 32-byte units, only inside routines built for AVX (move.cpp).
typedef uint8_t v32u __attribute__((vector_size(32), aligned(1), may_alias));
typedef uint8_t v32a __attribute__((vector_size(32), aligned(32), may_alias));

// TestSSE bit 1: the SSE2 forms of Move and _FillChar may run. Before
// start-up fills TestSSE the x87 and integer forms do the work.
inline bool sse2_allowed() { return (TestSSE & 2) != 0; }

// move.cpp: the plan of Move's long copies, chosen by InitializeCPUID
// (written at start-up, read without a lock).
extern MovePlan move_plan;

}  // namespace System::detail

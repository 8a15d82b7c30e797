// C++-callable forms of the set comparisons, which the package answers in
// the zero flag (as compiled code branches on it): each calls the package's
// routine and turns the flag into a bool.
#pragma once

#include <zuln/zuln.h>

namespace kit {

// A = B over Size bytes.
bool ZULN_CALL SetEq(const void* A, const void* B, int32_t Size) __asm__("_kit_SetEq");
// A is a subset of B over Size bytes.
bool ZULN_CALL SetLe(const void* A, const void* B, int32_t Size) __asm__("_kit_SetLe");

}  // namespace kit

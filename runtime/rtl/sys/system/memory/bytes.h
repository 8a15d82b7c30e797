// The one place where the memory manager fills bytes that are not part of
// its own fixed-size move routines (moves.cpp).
#pragma once

#include <zuln/primitives.h>

namespace System::detail {

// Zeroes `count` bytes from `dest` (count <= 0: nothing).
inline void zero_bytes(void* dest, int32_t count) { _FillChar(dest, count, 0); }

}  // namespace System::detail

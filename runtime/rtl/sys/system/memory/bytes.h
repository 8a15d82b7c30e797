// The one place where the memory manager copies or fills bytes that are not
// part of its own fixed-size move routines (moves.cpp).
//
// SWITCH POINT: these become calls of System::Move / System::_FillChar once
// those primitives are in the package; nothing else in memory/ needs to
// change then.
#pragma once

#include <stdint.h>

namespace System::detail {

// Zeroes `count` bytes from `dest` (count <= 0: nothing).
inline void zero_bytes(void* dest, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  for (; count >= 4; count -= 4, d += 4) *reinterpret_cast<uint32_t*>(d) = 0;
  for (; count > 0; --count) *d++ = 0;
}

}  // namespace System::detail

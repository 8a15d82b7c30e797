// _FillChar: sets Count bytes to one value (see move.cpp for the shared
// approach).
//
// Steps:
//   1. Count <= 0: nothing.
//   2. Count <= 32: straight-line stores of the repeated value (a byte, two
//      16-bit or two to eight 32-bit stores whose head and tail overlap), so
//      exactly Count bytes are written without a loop. 32 bytes belong here:
//      the loop's set-up cost it a fifth against memset (docs/primitives.md).
//   3. Count > 32: store an unaligned unit at each end (16 bytes with SSE2,
//      else 16 bytes as four 32-bit stores), then aligned units from the
//      first aligned address after Dest up to the tail.

#include "internal.h"

namespace System {

namespace {

using detail::u16u;
using detail::u32u;
using detail::v16a;
using detail::v16u;

__attribute__((target("sse2"), noinline)) void fill_large_sse2(uint8_t* d, uint32_t n,
                                                               uint8_t value) {
  v16u v = {value, value, value, value, value, value, value, value,
            value, value, value, value, value, value, value, value};
  *reinterpret_cast<v16u*>(d) = v;
  *reinterpret_cast<v16u*>(d + n - 16) = v;
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 16) & ~uintptr_t{15});
  uint8_t* end = d + n - 16;
  for (; p + 48 < end; p += 64) {
    *reinterpret_cast<v16a*>(p) = v;
    *reinterpret_cast<v16a*>(p + 16) = v;
    *reinterpret_cast<v16a*>(p + 32) = v;
    *reinterpret_cast<v16a*>(p + 48) = v;
  }
  for (; p < end; p += 16) *reinterpret_cast<v16a*>(p) = v;
}

inline void store4x4(uint8_t* p, uint32_t v) {
  reinterpret_cast<u32u*>(p)[0] = v;
  reinterpret_cast<u32u*>(p)[1] = v;
  reinterpret_cast<u32u*>(p)[2] = v;
  reinterpret_cast<u32u*>(p)[3] = v;
}

__attribute__((noinline)) void fill_large_int(uint8_t* d, uint32_t n, uint32_t v) {
  store4x4(d, v);
  store4x4(d + n - 16, v);
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 8) & ~uintptr_t{7});
  uint8_t* end = d + n - 16;
  for (; p < end; p += 16) store4x4(p, v);
}

}  // namespace

void ZULN_CALL _FillChar(void* Dest, int32_t Count, uint8_t Value) {
  if (Count <= 0) return;
  auto* d = static_cast<uint8_t*>(Dest);
  uint32_t n = static_cast<uint32_t>(Count);
  if (n > 32) {
    if (detail::sse2_allowed())
      fill_large_sse2(d, n, Value);
    else
      fill_large_int(d, n, Value * 0x01010101u);
    return;
  }
  uint32_t v = Value * 0x01010101u;
  // A two-level split: at most three tests before the stores of any size.
  if (n < 8) {
    if (n >= 4) {
      *reinterpret_cast<u32u*>(d) = v;
      *reinterpret_cast<u32u*>(d + n - 4) = v;
    } else if (n >= 2) {
      *reinterpret_cast<u16u*>(d) = static_cast<uint16_t>(v);
      *reinterpret_cast<u16u*>(d + n - 2) = static_cast<uint16_t>(v);
    } else {
      *d = static_cast<uint8_t>(v);  // v, not Value: one register for every size
    }
  } else if (n < 16) {
    reinterpret_cast<u32u*>(d)[0] = v;
    reinterpret_cast<u32u*>(d)[1] = v;
    *reinterpret_cast<u32u*>(d + n - 8) = v;
    *reinterpret_cast<u32u*>(d + n - 4) = v;
  } else {
    store4x4(d, v);
    store4x4(d + n - 16, v);
  }
}

}  // namespace System

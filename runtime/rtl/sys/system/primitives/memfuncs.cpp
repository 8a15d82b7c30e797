// The C library's copy, fill and compare entry points, which the compiler
// may emit for structure copies and zeroing anywhere in the DLL: copies and
// fills go to Move and _FillChar (both overlap-safe and count-exact).
// Counts of 2 GiB and more cannot occur in a 32-bit process.

#include "internal.h"

#include <stddef.h>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
  System::Move(src, dst, static_cast<int32_t>(n));
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  System::Move(src, dst, static_cast<int32_t>(n));
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  System::_FillChar(dst, static_cast<int32_t>(n), static_cast<uint8_t>(c));
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (; n--; ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}
}

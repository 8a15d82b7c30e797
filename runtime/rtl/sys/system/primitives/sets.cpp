// The set helpers of compiled code. A set of Size bytes (1 to 32) is a bit
// vector: element e is bit (e and 7) of byte (e shr 3), so a set type of n
// bytes holds the elements 0 to 8n - 1. The comparisons _SetEq and _SetLe
// answer in the zero flag and live in sets.S.
//
// Sizes outside 1..32, and _SetExpand byte indexes beyond 32 or in the wrong
// order, are clamped so that no helper writes outside a 32-byte set.

#include "internal.h"

namespace System {

namespace {
constexpr uint32_t kMaxSetSize = 32;

uint32_t clamp_size(int32_t size) {
  if (size <= 0) return 0;
  return static_cast<uint32_t>(size) > kMaxSetSize ? kMaxSetSize : static_cast<uint32_t>(size);
}
}  // namespace

void ZULN_CALL _SetElem(void* Dest, uint8_t Elem, int32_t Size) {
  auto* d = static_cast<uint8_t*>(Dest);
  uint32_t n = clamp_size(Size);
  for (uint32_t i = 0; i < n; ++i) d[i] = 0;
  if (uint32_t{Elem} < n * 8) d[Elem >> 3] = static_cast<uint8_t>(1u << (Elem & 7));
}

void ZULN_CALL _SetRange(uint8_t Lo, uint8_t Hi, int32_t Size, void* Dest) {
  auto* d = static_cast<uint8_t*>(Dest);
  uint32_t n = clamp_size(Size);
  for (uint32_t i = 0; i < n; ++i) d[i] = 0;
  if (n == 0) return;
  uint32_t lo = Lo, hi = Hi;
  if (hi > n * 8 - 1) hi = n * 8 - 1;
  if (lo > hi) return;
  uint32_t lo_byte = lo >> 3, hi_byte = hi >> 3;
  uint8_t lo_mask = static_cast<uint8_t>(0xFFu << (lo & 7));
  uint8_t hi_mask = static_cast<uint8_t>(0xFFu >> (7 - (hi & 7)));
  if (lo_byte == hi_byte) {
    d[lo_byte] = lo_mask & hi_mask;
    return;
  }
  d[lo_byte] = lo_mask;
  for (uint32_t i = lo_byte + 1; i < hi_byte; ++i) d[i] = 0xFF;
  d[hi_byte] = hi_mask;
}

void ZULN_CALL _SetIntersect(void* Dest, const void* Src, int32_t Size) {
  _SetIntersect3(Dest, Dest, Src, Size);
}

void ZULN_CALL _SetIntersect3(void* Dest, const void* Src1, const void* Src2, int32_t Size) {
  auto* d = static_cast<uint8_t*>(Dest);
  auto* a = static_cast<const uint8_t*>(Src1);
  auto* b = static_cast<const uint8_t*>(Src2);
  for (uint32_t i = 0, n = clamp_size(Size); i < n; ++i) d[i] = a[i] & b[i];
}

void ZULN_CALL _SetUnion(void* Dest, const void* Src, int32_t Size) {
  _SetUnion3(Dest, Dest, Src, Size);
}

void ZULN_CALL _SetUnion3(void* Dest, const void* Src1, const void* Src2, int32_t Size) {
  auto* d = static_cast<uint8_t*>(Dest);
  auto* a = static_cast<const uint8_t*>(Src1);
  auto* b = static_cast<const uint8_t*>(Src2);
  for (uint32_t i = 0, n = clamp_size(Size); i < n; ++i) d[i] = a[i] | b[i];
}

void ZULN_CALL _SetSub(void* Dest, const void* Src, int32_t Size) {
  _SetSub3(Dest, Dest, Src, Size);
}

void ZULN_CALL _SetSub3(void* Dest, const void* Src1, const void* Src2, int32_t Size) {
  auto* d = static_cast<uint8_t*>(Dest);
  auto* a = static_cast<const uint8_t*>(Src1);
  auto* b = static_cast<const uint8_t*>(Src2);
  for (uint32_t i = 0, n = clamp_size(Size); i < n; ++i) d[i] = a[i] & ~b[i];
}

void ZULN_CALL _SetExpand(const void* Src, void* Dest, uint8_t Lo, uint8_t Hi) {
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dest);
  uint32_t hi = Hi > kMaxSetSize ? kMaxSetSize : Hi;
  uint32_t lo = Lo > hi ? hi : Lo;
  // Src holds the bytes lo..hi-1 of the full set. Copying from the top down
  // and zeroing afterwards also widens a set in place (Src = Dest).
  for (uint32_t i = hi; i > lo; --i) d[i - 1] = s[i - 1 - lo];
  for (uint32_t i = 0; i < lo; ++i) d[i] = 0;
  for (uint32_t i = hi; i < kMaxSetSize; ++i) d[i] = 0;
}

}  // namespace System

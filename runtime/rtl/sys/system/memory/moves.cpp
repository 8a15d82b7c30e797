// The copy routines used when a block moves on resizing: fixed copies of the
// usable sizes of the eight smallest types, and two loops that round the
// count up to the usable-size forms 16k + 12 and 8k + 4. See heap.cpp.
//
// Each copies whole 4-byte words (the blocks are 8-byte aligned and the
// rounded lengths stay inside both blocks, so no byte tail is needed). The
// source and destination never overlap: they are different blocks.

#include "internal.h"

namespace System {

namespace {

template <int N>
inline void copy_words(const void* source, void* dest) {
  auto* s = static_cast<const uint32_t*>(source);
  auto* d = static_cast<uint32_t*>(dest);
  for (int i = 0; i < N / 4; ++i) d[i] = s[i];
}

}  // namespace

void ZULN_CALL Move12(const void* s, void* d, int32_t) { copy_words<12>(s, d); }
void ZULN_CALL Move20(const void* s, void* d, int32_t) { copy_words<20>(s, d); }
void ZULN_CALL Move28(const void* s, void* d, int32_t) { copy_words<28>(s, d); }
void ZULN_CALL Move36(const void* s, void* d, int32_t) { copy_words<36>(s, d); }
void ZULN_CALL Move44(const void* s, void* d, int32_t) { copy_words<44>(s, d); }
void ZULN_CALL Move52(const void* s, void* d, int32_t) { copy_words<52>(s, d); }
void ZULN_CALL Move60(const void* s, void* d, int32_t) { copy_words<60>(s, d); }
void ZULN_CALL Move68(const void* s, void* d, int32_t) { copy_words<68>(s, d); }

// ACount rounded up to 16k + 12 (k >= 0): 16-byte steps, then 8 and 4.
void ZULN_CALL MoveX16LP(const void* ASource, void* ADest, int32_t ACount) {
  auto* s = static_cast<const uint32_t*>(ASource);
  auto* d = static_cast<uint32_t*>(ADest);
  for (; ACount > 12; ACount -= 16, s += 4, d += 4) {
    uint32_t a = s[0], b = s[1], c = s[2], e = s[3];
    d[0] = a;
    d[1] = b;
    d[2] = c;
    d[3] = e;
  }
  copy_words<12>(s, d);
}

// ACount rounded up to 8k + 4 (k >= 1, so at least 12): 8-byte steps, then 4.
void ZULN_CALL MoveX8LP(const void* ASource, void* ADest, int32_t ACount) {
  auto* s = static_cast<const uint32_t*>(ASource);
  auto* d = static_cast<uint32_t*>(ADest);
  for (; ACount > 12; ACount -= 8, s += 2, d += 2) {
    uint32_t a = s[0], b = s[1];
    d[0] = a;
    d[1] = b;
  }
  copy_words<12>(s, d);
}

}  // namespace System

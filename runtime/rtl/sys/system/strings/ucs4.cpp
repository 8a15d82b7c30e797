// UCS-4: UTF-16 text as a dynamic array of 32-bit code points whose last
// element is always 0 (UCS4String), and back.
//
// A surrogate pairs only as high + low; a lone surrogate is kept as itself
// (a code point in 0xD800 .. 0xDFFF), so UTF-16 -> UCS-4 -> UTF-16 gives
// back exactly the units it started from. Values above U+10FFFF have no
// UTF-16 form and become U+FFFD.

#include "internal.h"

namespace System {

using namespace detail;

namespace detail {

// The type information of UCS4String (array of UCS4Char), as compiled
// code emits it.
struct __attribute__((packed)) UCS4StringTypeInfo {
  uint8_t kind;      // tkDynArray
  uint8_t name[11];  // "UCS4String"
  int32_t elSize;
  const void* elType;  // nil: not managed
  int32_t varType;     // varUInt32
  const void* elType2;
  uint8_t unitName[7];  // "System"
};
extern const UCS4StringTypeInfo ucs4_string_type_info __asm__("_System$UCS4String");
constinit const UCS4StringTypeInfo ucs4_string_type_info = {
    tkDynArray,
    {10, 'U', 'C', 'S', '4', 'S', 't', 'r', 'i', 'n', 'g'},
    4,
    nullptr,
    0x13,
    nullptr,
    {6, 'S', 'y', 's', 't', 'e', 'm'}};

namespace {

constinit const uint32_t kZeroElement = 0;

inline PTypeInfo ucs4_type() { return reinterpret_cast<PTypeInfo>(&ucs4_string_type_info); }

inline bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A new UCS4String of n elements (unset), in a variable of its own.
uint32_t* new_ucs4(int32_t n) {
  void* a = nullptr;
  DynArraySetLength(a, ucs4_type(), 1, &n);
  return static_cast<uint32_t*>(a);
}

// Replaces Result with the fresh array (holding its own reference).
void give(void*& result, uint32_t* fresh) {
  _DynArrayClear(result, ucs4_type());
  result = fresh;
}

// The code points of n units (pairs only high + low), written to out when
// it is not nil; answers their count.
int32_t decode(const char16_t* s, int32_t n, uint32_t* out) {
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t u = s[i];
    if (is_high(u) && i + 1 < n && is_low(s[i + 1])) {
      u = 0x10000 + ((u & 0x3FF) << 10) + (s[i + 1] & 0x3FF);
      ++i;
    }
    if (out != nullptr) out[count] = u;
    ++count;
  }
  return count;
}

void units_to_ucs4(const char16_t* s, int32_t n, void*& result) {
  int32_t count = decode(s, n, nullptr);
  uint32_t* fresh = new_ucs4(count + 1);
  decode(s, n, fresh);
  fresh[count] = 0;
  give(result, fresh);
}

// Units needed for the code points (all elements but the terminator).
int32_t units_of(const uint32_t* cps, int32_t n) {
  int32_t units = 0;
  for (int32_t i = 0; i < n; ++i) units += (cps[i] >= 0x10000 && cps[i] <= 0x10FFFF) ? 2 : 1;
  return units;
}

void encode(const uint32_t* cps, int32_t n, char16_t* out) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t v = cps[i];
    if (v < 0x10000) {
      *out++ = static_cast<char16_t>(v);
    } else if (v <= 0x10FFFF) {
      *out++ = static_cast<char16_t>(0xD800 | (((v - 0x10000) >> 10) & 0x3FF));
      *out++ = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
    } else {
      *out++ = 0xFFFD;  // no UTF-16 form
    }
  }
}

}  // namespace
}  // namespace detail

void ZULN_CALL UnicodeStringToUCS4String(const char16_t* S, void*& Result) {
  units_to_ucs4(S, length_of(S), Result);
}

void ZULN_CALL WideStringToUCS4String(const char16_t* S, void*& Result) {
  units_to_ucs4(S, wide_length(S), Result);
}

void ZULN_CALL WideCharToUCS4String(const char16_t* S, int32_t MaxLen, void*& Result) {
  // The units up to the first zero, but no more than MaxLen code points;
  // a pair is never taken apart at the limit.
  int32_t n = 0, points = 0;
  if (S != nullptr) {
    while (S[n] != 0 && points < MaxLen) {
      n += (is_high(S[n]) && is_low(S[n + 1])) ? 2 : 1;  // S[n + 1] is at worst the terminator
      ++points;
    }
  }
  units_to_ucs4(S, n, Result);
}

void ZULN_CALL UCS4StringToUnicodeString(const void* S, char16_t*& Result) {
  auto* cps = static_cast<const uint32_t*>(S);
  int32_t length = _DynArrayLength(S);
  if (length == 0) Error(reRangeError);  // not even the terminator element
  int32_t n = length - 1;
  char16_t* fresh = _NewUnicodeString(units_of(cps, n));
  if (fresh != nullptr) encode(cps, n, fresh);
  store(Result, fresh);
}

void ZULN_CALL UCS4StringToWideString(const void* S, char16_t*& Result) {
  auto* cps = static_cast<const uint32_t*>(S);
  int32_t n = _DynArrayLength(S) - 1;
  if (n <= 0) {
    _WStrClr(Result);
    return;
  }
  char16_t* fresh = _NewWideString(units_of(cps, n));
  if (fresh != nullptr) encode(cps, n, fresh);
  WStrSet(Result, fresh);
}

const uint32_t* ZULN_CALL PUCS4Chars(const void* S) {
  return S != nullptr ? static_cast<const uint32_t*>(S) : &kZeroElement;
}

}  // namespace System

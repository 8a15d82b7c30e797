// What the text readers and writers share (write.cpp, read.cpp; see
// write.cpp for the design).
#pragma once

#include <zuln/lifecycle.h>
#include <zuln/memory.h>
#include <zuln/numerics.h>
#include <zuln/strings.h>
#include <zuln/text.h>
#include <zuln/wstring.h>

#include "../../WindowsAPIs.h"
#include "../exceptions/internal.h"

namespace System::detail::text {

using System::detail::call_with_finally;

// The type code of a variant holding an AnsiString.
constexpr uint16_t var_string = 0x0100;

inline uint16_t system_code_page() { return static_cast<uint16_t>(DefaultSystemCodePage); }

// Code pages whose bytes 0..127 are ASCII both ways and never occur inside
// a multi-byte character: there a run of ASCII text is its own conversion.
// Anything not listed (UTF-7, EBCDIC, the ISO 2022 forms, a code page the
// OS refuses) goes through the OS conversion.
inline bool keeps_ascii(uint16_t cp) {
  if (cp == 65001 || (cp >= 1250 && cp <= 1258)) return true;
  switch (cp) {
    case 437:
    case 720:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 858:
    case 862:
    case 866:
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
    case 20127:
    case 54936:
      return true;
    default:
      return cp >= 28591 && cp <= 28606 && cp != 28600;
  }
}

// Whether a byte of a file in code page file_cp reads as the same byte of
// code page want without conversion: always when the two agree, for ASCII
// when both keep it.
inline bool same_byte(uint16_t file_cp, uint16_t want, uint8_t b) {
  return file_cp == want || (b < 0x80 && keeps_ascii(file_cp) && keeps_ascii(want));
}

inline bool all_ascii(const char* p, int32_t n) {
  uint8_t any = 0;
  for (int32_t i = 0; i < n; ++i) any |= static_cast<uint8_t>(p[i]);
  return any < 0x80;
}
inline bool all_ascii(const char16_t* p, int32_t n) {
  char16_t any = 0;
  for (int32_t i = 0; i < n; ++i) any |= p[i];
  return any < 0x80;
}

inline bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A UnicodeString laid out on the stack as a constant (reference count -1):
// the parsers read it like any other string and never count or free it.
template <int N>
struct StackUString {
  StrRec rec;
  char16_t units[N + 1];
  const char16_t* from_ascii(const char* p, int32_t n) {
    rec = {1200, 2, -1, n};
    for (int32_t i = 0; i < n; ++i) units[i] = static_cast<uint8_t>(p[i]);
    units[n] = 0;
    return units;
  }
};

}  // namespace System::detail::text

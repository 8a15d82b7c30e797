// The C++ binding of the number conversions: zuln::str formats an integer
// or a real into a ShortString<> value (shortstring.h; the run-time's
// _Str... routines), zuln::val<T> parses a UnicodeString (the _Val...
// routines) into a value and the error position, and the floating-point
// records are the package's own types.
#pragma once

#include <string_view>
#include <type_traits>

#include "numerics.h"
#include "shortstring.h"
#include "ustring.h"

namespace zuln {

using System::TDoubleRec;
using System::TExtended80Rec;
using System::TFloatSpecial;
using System::TSingleRec;

// Integers: the field is width characters, left-filled, never truncated.
template <class T>
requires std::is_integral_v<T> ShortString<> str(T value, int32_t width = 0) {
  ShortString<> s;
  if constexpr (std::is_signed_v<T> && sizeof(T) <= 4)
    System::_StrLong(int32_t(value), width, s.var());
  else if constexpr (std::is_signed_v<T>)
    System::_StrInt64(int64_t(value), width, s.var());
  else
    System::_StrUInt64(uint64_t(value), width, s.var());
  return s;
}

// Reals: precision >= 0 asks for fixed-point form, a negative one for
// exponent form; str(x) is the language's Str(x) (width 23).
inline ShortString<> str(long double value, int32_t width, int32_t precision = -1) {
  ShortString<> s;
  System::_Str2Ext(value, width, precision, s.var());
  return s;
}
inline ShortString<> str(long double value) {
  ShortString<> s;
  System::_Str0Ext(value, s.var());
  return s;
}

template <class T>
struct Parsed {
  T value;
  int32_t code;  // 0: the whole text was a number; else the 1-based stop
  explicit operator bool() const { return code == 0; }
};

// val<int32_t>, val<int64_t>, val<uint64_t>, val<long double>, val<double>,
// val<float>: the language's Val on that type (a real goes through the
// extended parser and the ordinary store).
template <class T>
Parsed<T> val(const UnicodeString& text) {
  Parsed<T> p{};
  if constexpr (std::is_same_v<T, int32_t>)
    p.value = System::_ValLong(text.get(), p.code);
  else if constexpr (std::is_same_v<T, int64_t>)
    p.value = System::_ValInt64(text.get(), p.code);
  else if constexpr (std::is_same_v<T, uint64_t>)
    p.value = System::_ValUInt64(text.get(), p.code);
  else if constexpr (std::is_floating_point_v<T>)
    p.value = static_cast<T>(System::_ValExt(text.get(), p.code));
  else
    static_assert(!sizeof(T), "val<T>: an integer of 32 or 64 bits or a real");
  return p;
}

}  // namespace zuln

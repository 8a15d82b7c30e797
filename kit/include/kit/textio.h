// Write, WriteLn, Read and ReadLn statements on text files as compiled code
// makes them: one run-time call per item, each writer's answer (the file's
// address) passed to the next item, then _Flush after a Write, _WriteLn
// after a WriteLn's items (which flushes), _ReadLn after a ReadLn's items,
// and __IOTest after the statement when I/O checking is on ({$I+}).
//
//   kit::write_ln(f, kit::width(i, 6), ' ', s);           // WriteLn(F, I:6, ' ', S)
//   kit::write_ln(f, kit::fixed(x, 10, 3));               // WriteLn(F, X:10:3)
//   kit::read_ln(f, i, s);                                 // ReadLn(F, I, S)
//   kit::write_ln<kit::Checked>(f, x);                    // with {$I+}
//
// An item's C++ type picks the routine the compiler would pick for the
// language type: int32_t Integer, int64_t Int64, uint64_t UInt64, bool
// Boolean, char AnsiChar, char16_t WideChar, a literal, zuln::AnsiString,
// zuln::UnicodeString, kit::ShortConstant and uint8_t* ShortString, and the
// tags pchar (PAnsiChar), pwchar (PWideChar), wide (WideString), variant.
// Reals: long double or double (Extended, Double), kit::fixed for
// Real:width:precision.
#pragma once

#include <zuln/text.h>
#include <zuln/ustring.h>

#include "strings.h"

namespace kit {

// Item:width.
template <typename T>
struct Width {
  T value;
  int32_t width;
};
template <typename T>
Width<T> width(T value, int32_t w) {
  return {value, w};
}

// Real:width:precision (digits after the point).
struct Fixed {
  long double value;
  int32_t width, precision;
};
inline Fixed fixed(long double value, int32_t w, int32_t precision) {
  return {value, w, precision};
}

struct PChar {
  const char* p;
};
struct PWChar {
  const char16_t* p;
};
struct Wide {
  const char16_t* p;  // a WideString's value
};
struct Variant {
  const System::TVarData* v;
};
inline PChar pchar(const char* p) { return {p}; }
inline PWChar pwchar(const char16_t* p) { return {p}; }
inline Wide wide(const char16_t* p) { return {p}; }
inline Variant variant(const System::TVarData& v) { return {&v}; }

// ShortString variables for Read: the declared capacity travels as maxLen.
template <size_t Capacity = 255>
struct ShortVar {
  uint8_t bytes[Capacity + 1] = {};
};

struct Unchecked {
  static constexpr bool on = false;
};
struct Checked {
  static constexpr bool on = true;
};

namespace text_items {

using System::TTextRec;

inline TTextRec* put(TTextRec* t, int32_t v, int32_t w) { return System::_WriteLong(*t, v, w); }
inline TTextRec* put(TTextRec* t, int32_t v) { return System::_Write0Long(*t, v); }
inline TTextRec* put(TTextRec* t, int64_t v, int32_t w) { return System::_WriteInt64(*t, v, w); }
inline TTextRec* put(TTextRec* t, int64_t v) { return System::_Write0Int64(*t, v); }
inline TTextRec* put(TTextRec* t, uint64_t v, int32_t w) { return System::_WriteUInt64(*t, v, w); }
inline TTextRec* put(TTextRec* t, uint64_t v) { return System::_Write0UInt64(*t, v); }
inline TTextRec* put(TTextRec* t, bool v, int32_t w) { return System::_WriteBool(*t, v, w); }
inline TTextRec* put(TTextRec* t, bool v) { return System::_Write0Bool(*t, v); }
inline TTextRec* put(TTextRec* t, char v, int32_t w) { return System::_WriteChar(*t, v, w); }
inline TTextRec* put(TTextRec* t, char v) { return System::_Write0Char(*t, v); }
inline TTextRec* put(TTextRec* t, char16_t v, int32_t w) { return System::_WriteWChar(*t, v, w); }
inline TTextRec* put(TTextRec* t, char16_t v) { return System::_Write0WChar(*t, v); }
inline TTextRec* put(TTextRec* t, const zuln::AnsiString& v, int32_t w) {
  return System::_WriteLString(*t, v.get(), w);
}
inline TTextRec* put(TTextRec* t, const zuln::AnsiString& v) {
  return System::_Write0LString(*t, v.get());
}
inline TTextRec* put(TTextRec* t, const zuln::UnicodeString& v, int32_t w) {
  return System::_WriteUString(*t, v.get(), w);
}
inline TTextRec* put(TTextRec* t, const zuln::UnicodeString& v) {
  return System::_Write0UString(*t, v.get());
}
inline TTextRec* put(TTextRec* t, const uint8_t* v, int32_t w) {
  return System::_WriteString(*t, v, w);
}
inline TTextRec* put(TTextRec* t, const uint8_t* v) { return System::_Write0String(*t, v); }
template <size_t C>
TTextRec* put(TTextRec* t, const ShortConstant<C>& v, int32_t w) {
  return System::_WriteString(*t, v.value(), w);
}
template <size_t C>
TTextRec* put(TTextRec* t, const ShortConstant<C>& v) {
  return System::_Write0String(*t, v.value());
}
inline TTextRec* put(TTextRec* t, PChar v, int32_t w) { return System::_WriteCString(*t, v.p, w); }
inline TTextRec* put(TTextRec* t, PChar v) { return System::_Write0CString(*t, v.p); }
inline TTextRec* put(TTextRec* t, PWChar v, int32_t w) {
  return System::_WriteWCString(*t, v.p, w);
}
inline TTextRec* put(TTextRec* t, PWChar v) { return System::_Write0WCString(*t, v.p); }
inline TTextRec* put(TTextRec* t, Wide v, int32_t w) { return System::_WriteWString(*t, v.p, w); }
inline TTextRec* put(TTextRec* t, Wide v) { return System::_Write0WString(*t, v.p); }
inline TTextRec* put(TTextRec* t, Variant v, int32_t w) {
  return System::_WriteVariant(*t, *v.v, w);
}
inline TTextRec* put(TTextRec* t, Variant v) { return System::_Write0Variant(*t, *v.v); }
inline TTextRec* put(TTextRec* t, long double v, int32_t w) { return System::_Write1Ext(*t, w, v); }
inline TTextRec* put(TTextRec* t, long double v) { return System::_Write0Ext(*t, v); }
inline TTextRec* put(TTextRec* t, double v, int32_t w) { return System::_Write1Ext(*t, w, v); }
inline TTextRec* put(TTextRec* t, double v) { return System::_Write0Ext(*t, v); }
inline TTextRec* put(TTextRec* t, const Fixed& v) {
  return System::_Write2Ext(*t, v.width, v.precision, v.value);
}
// A literal, a character array or a bare pointer is written up to its zero
// as a PAnsiChar or PWideChar (never as a Boolean).
inline TTextRec* put(TTextRec* t, const char* v, int32_t w) {
  return System::_WriteCString(*t, v, w);
}
inline TTextRec* put(TTextRec* t, const char* v) { return System::_Write0CString(*t, v); }
inline TTextRec* put(TTextRec* t, const char16_t* v, int32_t w) {
  return System::_WriteWCString(*t, v, w);
}
inline TTextRec* put(TTextRec* t, const char16_t* v) { return System::_Write0WCString(*t, v); }
template <typename T>
TTextRec* put(TTextRec* t, const Width<T>& v) {
  return put(t, v.value, v.width);
}

inline void get(TTextRec& t, int32_t& v) { v = System::_ReadLong(t); }
inline void get(TTextRec& t, int64_t& v) { v = System::_ReadInt64(t); }
inline void get(TTextRec& t, uint64_t& v) { v = System::_ReadUInt64(t); }
inline void get(TTextRec& t, long double& v) { v = System::_ReadExt(t); }
inline void get(TTextRec& t, double& v) { v = static_cast<double>(System::_ReadExt(t)); }
inline void get(TTextRec& t, char& v) { v = System::_ReadChar(t); }
inline void get(TTextRec& t, char16_t& v) { v = System::_ReadWChar(t); }
// An AnsiString variable reads in its declared code page: the one it holds
// already, else the system's (0).
inline void get(TTextRec& t, zuln::AnsiString& v) {
  uint16_t cp = v.get() != nullptr ? System::StringCodePage(v.get()) : 0;
  System::_ReadLString(t, v.var(), cp);
}
inline void get(TTextRec& t, zuln::UnicodeString& v) { System::_ReadUString(t, v.var()); }
template <size_t C>
void get(TTextRec& t, ShortVar<C>& v) {
  System::_ReadString(t, v.bytes, static_cast<int32_t>(C));
}

}  // namespace text_items

// Write(F, items...): the items, then _Flush.
template <typename Check = Unchecked, typename... Items>
void write(System::TTextRec& f, const Items&... items) {
  System::TTextRec* t = &f;
  ((t = text_items::put(t, items)), ...);
  System::_Flush(*t);
  if constexpr (Check::on) System::__IOTest();
}

// WriteLn(F, items...): the items, then _WriteLn (which flushes).
template <typename Check = Unchecked, typename... Items>
void write_ln(System::TTextRec& f, const Items&... items) {
  System::TTextRec* t = &f;
  ((t = text_items::put(t, items)), ...);
  System::_WriteLn(*t);
  if constexpr (Check::on) System::__IOTest();
}

// Read(F, vars...): one reader per variable.
template <typename Check = Unchecked, typename... Vars>
void read(System::TTextRec& f, Vars&... vars) {
  (text_items::get(f, vars), ...);
  if constexpr (Check::on) System::__IOTest();
}

// ReadLn(F, vars...): the readers, then _ReadLn.
template <typename Check = Unchecked, typename... Vars>
void read_ln(System::TTextRec& f, Vars&... vars) {
  (text_items::get(f, vars), ...);
  System::_ReadLn(f);
  if constexpr (Check::on) System::__IOTest();
}

}  // namespace kit

// Shared helpers of the string tests: run-time errors caught in-process,
// string values as std::u16string / std::string, header peeks.
#pragma once

#include <gtest/gtest.h>
#include <kit/kit.h>
#include <kit/strings.h>
#include <support/run_error.h>
#include <zuln/ustring.h>

#include <windows.h>

#include <functional>
#include <string>

namespace strtest {

// The run-time error kind a call ends with, or -1 when it returns.
using testsupport::runtime_error_of;

inline std::u16string u(const char16_t* s) {
  return s ? std::u16string(s, System::_UStrLen(s)) : u"";
}
inline std::string a(const char* s) { return s ? std::string(s, System::_LStrLen(s)) : ""; }

template <typename Ch>
inline const System::StrRec& header(const Ch* s) {
  return *reinterpret_cast<const System::StrRec*>(reinterpret_cast<const char*>(s) - 12);
}

// A heap UnicodeString / AnsiString made from a C++ literal.
inline char16_t* heap_u(const std::u16string& s) {
  char16_t* r = nullptr;
  System::_UStrFromPWCharLen(r, s.data(), static_cast<int32_t>(s.size()));
  return r;
}
inline char* heap_a(const std::string& s, uint16_t code_page) {
  char* r = nullptr;
  System::_LStrFromPCharLen(r, s.data(), static_cast<int32_t>(s.size()), code_page);
  return r;
}

// The same, held by the C++ binding: a failed assertion that leaves the test
// early still releases the block, so the next test starts from the same
// count of live blocks.
inline zuln::UnicodeString held_u(const std::u16string& s) {
  return zuln::UnicodeString(s.data(), static_cast<int32_t>(s.size()));
}
inline zuln::AnsiString held_a(const std::string& s, uint16_t code_page) {
  return zuln::AnsiString(s.data(), static_cast<int32_t>(s.size()), code_page);
}

// A constant block whose header claims any length: only the header is ever
// read by the routines that refuse impossible totals before touching
// characters.
struct FakeLength {
  System::StrRec rec;
  char16_t chars[4];
  explicit FakeLength(int32_t length) : rec{1200, 2, -1, length}, chars{u'x', 0, 0, 0} {}
  char16_t* value() { return chars; }
  char* bytes() { return reinterpret_cast<char*>(chars); }
};

}  // namespace strtest

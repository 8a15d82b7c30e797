// More of the C++ binding: zuln::WideString (one OLE string, owned),
// zuln::ShortString<N> (from shortstring.h), UTF-8 into and out of
// zuln::UnicodeString, the TGUID and TMethod operators, and a guard that
// pins a string's characters.
// As in ustring.h, every operation is the run-time's own.
#pragma once

#include "attributes.h"
#include "dispatch.h"
#include "marshal.h"
#include "shortstring.h"
#include "ustring.h"

namespace zuln {

// Holds exactly one OLE string (nil when empty), as a WideString variable
// does: copies duplicate the characters (_WStrAsg), destruction frees them
// (_WStrClr). release() hands the OLE string to a caller that frees it
// (a COM out parameter); attach() takes one over (a COM result).
class WideString {
 public:
  WideString() = default;
  WideString(const char16_t* chars, int32_t length) {
    System::_WStrFromPWCharLen(p_, chars, length);
  }
  WideString(const char16_t* zero_terminated) { System::_WStrFromPWChar(p_, zero_terminated); }
  explicit WideString(const UnicodeString& s) { System::_WStrFromUStr(p_, s.get()); }
  WideString(const WideString& other) { System::_WStrAsg(p_, other.p_); }
  WideString(WideString&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~WideString() {
    if (p_ != nullptr) System::_WStrClr(p_);
  }
  WideString& operator=(const WideString& other) {
    System::_WStrAsg(p_, other.p_);
    return *this;
  }
  WideString& operator=(WideString&& other) noexcept {
    char16_t* t = other.p_;
    other.p_ = p_;
    p_ = t;
    return *this;
  }

  // Takes over an OLE string (freeing the one held); nil is the empty string.
  void attach(char16_t* ole) { System::WStrSet(p_, ole); }
  // Gives the OLE string away: the caller frees it (SysFreeString).
  [[nodiscard]] char16_t* release() {
    char16_t* t = p_;
    p_ = nullptr;
    return t;
  }

  char16_t*& var() { return p_; }
  const char16_t* get() const { return p_; }
  const char16_t* c_str() const { return System::_WStrToPWChar(p_); }
  int32_t length() const { return System::_WStrLen(p_); }
  bool empty() const { return length() == 0; }
  char16_t operator[](int32_t i) const { return p_[i]; }
  UnicodeString to_unicode() const {
    UnicodeString r;
    System::_UStrFromWStr(r.var(), p_);
    return r;
  }

  WideString& operator+=(const WideString& other) {
    System::_WStrCat(p_, other.p_);
    return *this;
  }
  friend WideString operator+(const WideString& a, const WideString& b) {
    WideString r;
    System::_WStrCat3(r.p_, a.p_, b.p_);
    return r;
  }
  WideString copy(int32_t index, int32_t count) const {
    WideString r;
    System::_WStrCopy(p_, index, count, r.p_);
    return r;
  }
  void erase(int32_t index, int32_t count) { System::_WStrDelete(p_, index, count); }
  void insert(const WideString& source, int32_t index) {
    System::_WStrInsert(source.p_, p_, index);
  }
  int32_t pos(const WideString& sub, int32_t offset = 1) const {
    return System::Pos(reinterpret_cast<const System::OleChar*>(sub.p_),
                       reinterpret_cast<const System::OleChar*>(p_), offset);
  }

  friend bool operator==(const WideString& a, const WideString& b) { return equal(a.p_, b.p_); }
  friend bool operator!=(const WideString& a, const WideString& b) { return !equal(a.p_, b.p_); }
  friend bool operator<(const WideString& a, const WideString& b) {
    return compare(a.p_, b.p_) < 0;
  }
  friend bool operator>(const WideString& a, const WideString& b) {
    return compare(a.p_, b.p_) > 0;
  }

  static bool equal(const char16_t* a, const char16_t* b) {
    bool eq;
    __asm__("call _System$_WStrEqual" : "=@ccz"(eq), "+a"(a), "+d"(b) : : "ecx", "memory");
    return eq;
  }
  static int compare(const char16_t* a, const char16_t* b) {
    bool below, above;
    __asm__("call _System$_WStrCmp"
            : "=@ccb"(below), "=@cca"(above), "+a"(a), "+d"(b)
            :
            : "ecx", "memory");
    return above - below;
  }

 private:
  char16_t* p_ = nullptr;
};
static_assert(sizeof(WideString) == sizeof(char16_t*));

// UTF-8 into and out of UnicodeString (the OS's answers, U+FFFD for
// ill-formed input).
inline UnicodeString from_utf8(const char* bytes, int32_t length) {
  AnsiString raw(bytes, length, 65001);  // UTF-8 (the OS headers may define CP_UTF8 as a macro)
  UnicodeString r;
  System::UTF8ToUnicodeString(raw.get(), r.var());
  return r;
}
inline AnsiString to_utf8(const UnicodeString& s) {
  AnsiString r;
  System::UTF8Encode(s.get(), r.var());
  return r;
}

// Keeps a string's characters at a fixed address for its life (FixString /
// UnfixString): the string is made private first, so writing through
// chars() touches no other holder, and reassigning the variable does not
// move or free them.
class PinnedString {
 public:
  explicit PinnedString(UnicodeString& s) : p_(System::TMarshal_FixString(s.var())) {}
  ~PinnedString() { System::TMarshal_UnfixString(p_); }
  PinnedString(const PinnedString&) = delete;
  PinnedString& operator=(const PinnedString&) = delete;
  char16_t* chars() const { return reinterpret_cast<char16_t*>(p_.Value); }

 private:
  System::TPtrWrapper p_;
};

}  // namespace zuln

// TGUID and TMethod compare through the run-time's operators.
namespace System {
inline bool operator==(const TGUID& a, const TGUID& b) { return TGUID_Equal(a, b); }
inline bool operator!=(const TGUID& a, const TGUID& b) { return TGUID_NotEqual(a, b); }
inline bool operator==(const TMethod& a, const TMethod& b) { return TMethod_Equal(a, b); }
inline bool operator!=(const TMethod& a, const TMethod& b) { return TMethod_NotEqual(a, b); }
inline bool operator<(const TMethod& a, const TMethod& b) { return TMethod_LessThan(a, b); }
inline bool operator<=(const TMethod& a, const TMethod& b) { return TMethod_LessThanOrEqual(a, b); }
inline bool operator>(const TMethod& a, const TMethod& b) { return TMethod_GreaterThan(a, b); }
inline bool operator>=(const TMethod& a, const TMethod& b) {
  return TMethod_GreaterThanOrEqual(a, b);
}
}  // namespace System

// The C++ binding of the run-time's strings: zuln::UnicodeString and
// zuln::AnsiString hold exactly the pointer a string variable holds (nil for
// the empty string) and nothing else, so an object can stand wherever the
// run-time expects a variable (var()), and every operation is the run-time's
// own: copies are _UStrAsg/_LStrAsg, destruction is the clear routine, the
// comparisons are _UStrCmp/_UStrEqual (their flags read right after the
// call). No state and no allocation of their own.
#pragma once

#include "strings.h"

namespace zuln {

// Wraps the System string routines in two value classes, one over char16_t text and one over bytes
// that carry a code page. Each object owns one pointer, p_, which starts null and is handed to the
// run-time by reference, so a call may replace it and pointers taken earlier by get() or c_str()
// can go stale. Copies and edits go through run-time calls, while moves only shuffle pointers.
// Comparisons take raw pointers and read the processor flags through inline assembly. The classes
// refer to each other, so the conversions needing both complete are defined at the end.
class AnsiString;

class UnicodeString {
 public:
  UnicodeString() = default;
  UnicodeString(const char16_t* zero_terminated) { System::_UStrFromPWChar(p_, zero_terminated); }
  UnicodeString(const char16_t* chars, int32_t length) {
    System::_UStrFromPWCharLen(p_, chars, length);
  }
  UnicodeString(const UnicodeString& other) { System::_UStrAsg(p_, other.p_); }
  // Takes over the reference without a run-time call. The source must be nulled, or both
  // destructors would clear the same string.
  UnicodeString(UnicodeString&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  // Converts with the AnsiString's own code page.
  explicit UnicodeString(const AnsiString& other);
  ~UnicodeString() {
    // Moved-from and empty objects hold null, so the test spares them the call.
    if (p_ != nullptr) System::_UStrClr(p_);
  }

  UnicodeString& operator=(const UnicodeString& other) {
    System::_UStrAsg(p_, other.p_);
    return *this;
  }
  // Swaps instead of clearing: the old value lives on in other until that object is destroyed or
  // assigned. Moving an object onto itself leaves it unchanged.
  UnicodeString& operator=(UnicodeString&& other) noexcept {
    char16_t* t = other.p_;
    other.p_ = p_;
    p_ = t;
    return *this;
  }

  // Refers to a value without copying a constant (_UStrLAsg).
  static UnicodeString referencing(const char16_t* value) {
    UnicodeString s;
    System::_UStrLAsg(s.p_, value);
    return s;
  }
  static UnicodeString of_char(char16_t ch, int32_t count) {
    UnicodeString s;
    System::StringOfChar(ch, count, s.p_);
    return s;
  }

  // The variable itself, for the run-time's var parameters, and its value.
  char16_t*& var() { return p_; }
  const char16_t* get() const { return p_; }
  const char16_t* c_str() const { return System::_UStrToPWChar(p_); }
  int32_t length() const { return System::_UStrLen(p_); }
  // Tests the pointer alone, relying on the rule that an empty string is null.
  bool empty() const { return p_ == nullptr; }
  // 0-based reading; writing goes through unique().
  char16_t operator[](int32_t i) const { return p_[i]; }
  char16_t* unique() { return System::UniqueString(p_); }
  void set_length(int32_t n) { System::_UStrSetLength(p_, n); }

  UnicodeString& operator+=(const UnicodeString& other) {
    System::_UStrCat(p_, other.p_);
    return *this;
  }
  friend UnicodeString operator+(const UnicodeString& a, const UnicodeString& b) {
    // r starts null, so the run-time gets a valid empty variable to store into. Returning it
    // elides or moves, which adds no reference.
    UnicodeString r;
    System::_UStrCat3(r.p_, a.p_, b.p_);
    return r;
  }

  // 1-based, clamped, as the run-time's Copy, Delete, Insert and Pos.
  UnicodeString copy(int32_t index, int32_t count) const {
    UnicodeString r;
    System::_UStrCopy(p_, index, count, r.p_);
    return r;
  }
  void erase(int32_t index, int32_t count) { System::_UStrDelete(p_, index, count); }
  void insert(const UnicodeString& source, int32_t index) {
    System::_UStrInsert(source.p_, p_, index);
  }
  // The result is 1-based while operator[] is 0-based: a match at 3 begins at [2].
  int32_t pos(const UnicodeString& sub, int32_t offset = 1) const {
    return System::Pos(sub.p_, p_, offset);
  }

  // Into an AnsiString of code_page (0: the system's).
  AnsiString to_ansi(uint16_t code_page = 0) const;

  friend bool operator==(const UnicodeString& a, const UnicodeString& b) {
    return equal(a.p_, b.p_);
  }
  friend bool operator!=(const UnicodeString& a, const UnicodeString& b) {
    return !equal(a.p_, b.p_);
  }
  friend bool operator<(const UnicodeString& a, const UnicodeString& b) {
    return compare(a.p_, b.p_) < 0;
  }
  friend bool operator>(const UnicodeString& a, const UnicodeString& b) {
    return compare(a.p_, b.p_) > 0;
  }
  friend bool operator<=(const UnicodeString& a, const UnicodeString& b) {
    return compare(a.p_, b.p_) <= 0;
  }
  friend bool operator>=(const UnicodeString& a, const UnicodeString& b) {
    return compare(a.p_, b.p_) >= 0;
  }

  // A C++ call cannot return a flag, hence the assembly. The arguments go in EAX and EDX, and "+"
  // tells the compiler that the call may change both; ECX is listed as lost too. The "memory"
  // clobber makes pending writes to the characters reach memory before the call reads them.
  // Equality is the zero flag.
  static bool equal(const char16_t* a, const char16_t* b) {
    bool eq;
    __asm__("call _System$_UStrEqual" : "=@ccz"(eq), "+a"(a), "+d"(b) : : "ecx", "memory");
    return eq;
  }
  // -1, 0 or 1.
  static int compare(const char16_t* a, const char16_t* b) {
    // These are the unsigned conditions: below is carry set, above is carry and zero both clear.
    // Both cannot hold at once, so the subtraction gives 0 - 1 = -1 for less, 0 - 0 = 0 for equal
    // and 1 - 0 = 1 for greater.
    bool below, above;
    __asm__("call _System$_UStrCmp"
            : "=@ccb"(below), "=@cca"(above), "+a"(a), "+d"(b)
            :
            : "ecx", "memory");
    return above - below;
  }

 private:
  char16_t* p_ = nullptr;
};
// var() stands in for a plain string variable, so a second field or a virtual method would break
// the layout.
static_assert(sizeof(UnicodeString) == sizeof(char16_t*));

class AnsiString {
 public:
  AnsiString() = default;
  // The bytes are labelled code_page (0: the system's), never converted.
  AnsiString(const char* zero_terminated, uint16_t code_page = 0) {
    System::_LStrFromPChar(p_, zero_terminated, code_page);
  }
  // Give all three arguments when passing a length: in AnsiString(p, 5) the 5 is taken as a code
  // page and the text is read up to its terminator.
  AnsiString(const char* bytes, int32_t length, uint16_t code_page) {
    System::_LStrFromPCharLen(p_, bytes, length, code_page);
  }
  AnsiString(const AnsiString& other) { System::_LStrAsg(p_, other.p_); }
  AnsiString(AnsiString&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  // Converts into code_page (0: the system's).
  AnsiString(const UnicodeString& other, uint16_t code_page) {
    // code_page has no default here, so a UnicodeString alone does not turn into bytes implicitly.
    System::_LStrFromUStr(p_, other.get(), code_page);
  }
  ~AnsiString() {
    if (p_ != nullptr) System::_LStrClr(p_);
  }

  AnsiString& operator=(const AnsiString& other) {
    System::_LStrAsg(p_, other.p_);
    return *this;
  }
  // The same swap as in UnicodeString; the code page travels with the string, as the object has no
  // field for it.
  AnsiString& operator=(AnsiString&& other) noexcept {
    char* t = other.p_;
    other.p_ = p_;
    p_ = t;
    return *this;
  }

  static AnsiString referencing(const char* value) {
    AnsiString s;
    System::_LStrLAsg(s.p_, value);
    return s;
  }

  // This is the owning pointer itself. Overwriting it directly loses the reference held, and the
  // destructor clears whatever is stored there last.
  char*& var() { return p_; }
  const char* get() const { return p_; }
  const char* c_str() const { return System::_LStrToPChar(p_); }
  int32_t length() const { return System::_LStrLen(p_); }
  bool empty() const { return p_ == nullptr; }
  // Unchecked: i must lie within the string, and an empty one has no character to read because p_
  // is null. It yields a byte, which in a multi-byte code page may be only part of a character.
  char operator[](int32_t i) const { return p_[i]; }
  char* unique() { return System::UniqueString(p_); }
  uint16_t code_page() const { return System::StringCodePage(p_); }
  // Re-encodes (convert) or relabels the bytes.
  void set_code_page(uint16_t code_page, bool convert = true) {
    System::SetCodePage(p_, code_page, convert);
  }

  AnsiString& operator+=(const AnsiString& other) {
    System::_LStrCat(p_, other.p_);
    return *this;
  }
  friend AnsiString operator+(const AnsiString& a, const AnsiString& b) {
    AnsiString r;
    System::_LStrCat3(r.p_, a.p_, b.p_);
    return r;
  }

  AnsiString copy(int32_t index, int32_t count) const {
    AnsiString r;
    System::_LStrCopy(p_, index, count, r.p_);
    return r;
  }
  void erase(int32_t index, int32_t count) { System::_LStrDelete(p_, index, count); }
  void insert(const AnsiString& source, int32_t index) {
    System::_LStrInsert(source.p_, p_, index);
  }
  int32_t pos(const AnsiString& sub, int32_t offset = 1) const {
    return System::Pos(sub.p_, p_, offset);
  }

  UnicodeString to_unicode() const { return UnicodeString(*this); }

  friend bool operator==(const AnsiString& a, const AnsiString& b) { return equal(a.p_, b.p_); }
  friend bool operator!=(const AnsiString& a, const AnsiString& b) { return !equal(a.p_, b.p_); }
  friend bool operator<(const AnsiString& a, const AnsiString& b) {
    return compare(a.p_, b.p_) < 0;
  }
  friend bool operator>(const AnsiString& a, const AnsiString& b) {
    return compare(a.p_, b.p_) > 0;
  }
  friend bool operator<=(const AnsiString& a, const AnsiString& b) {
    return compare(a.p_, b.p_) <= 0;
  }
  friend bool operator>=(const AnsiString& a, const AnsiString& b) {
    return compare(a.p_, b.p_) >= 0;
  }

  // Same register and flag contract as UnicodeString::equal, but calling the byte-string routine.
  static bool equal(const char* a, const char* b) {
    bool eq;
    __asm__("call _System$_LStrEqual" : "=@ccz"(eq), "+a"(a), "+d"(b) : : "ecx", "memory");
    return eq;
  }
  // Maps the flags to -1, 0 or 1 as UnicodeString::compare does; the four ordering operators test
  // only the sign.
  static int compare(const char* a, const char* b) {
    bool below, above;
    __asm__("call _System$_LStrCmp"
            : "=@ccb"(below), "=@cca"(above), "+a"(a), "+d"(b)
            :
            : "ecx", "memory");
    return above - below;
  }

 private:
  char* p_ = nullptr;
};
static_assert(sizeof(AnsiString) == sizeof(char*));

// Placed here because get() needs AnsiString complete; inline lets several source files include
// the definition.
inline UnicodeString::UnicodeString(const AnsiString& other) {
  System::_UStrFromLStr(p_, other.get());
}
inline AnsiString UnicodeString::to_ansi(uint16_t code_page) const {
  return AnsiString(*this, code_page);
}

}  // namespace zuln

// The C++ binding's ShortString: zuln::ShortString<N>, the length byte and
// N characters inline, as a ShortString variable of declared capacity N is.
// Every operation is the run-time's own. One home for the type, so that the
// headers that hand out ShortString values (numtext.h, wstring.h) can be
// included together.
#pragma once

#include <string_view>

#include "strings.h"

namespace zuln {

// A ShortString of declared capacity N (1 to 255): the length byte and N
// bytes, inline. Operations that take a capacity pass N.
template <int N = 255>
class ShortString {
  static_assert(N >= 1 && N <= 255);

 public:
  ShortString() { bytes_[0] = 0; }
  ShortString(const char* zero_terminated) { System::_CLenToPasStr(bytes_, zero_terminated, N); }
  template <int M>
  ShortString(const ShortString<M>& other) {
    System::_PStrNCpy(bytes_, other.data(), static_cast<uint8_t>(N));
  }

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  // The variable itself, for the run-time's routines that write one.
  uint8_t* var() { return bytes_; }
  int length() const { return bytes_[0]; }
  const char* chars() const { return reinterpret_cast<const char*>(bytes_ + 1); }
  std::string_view view() const { return {chars(), bytes_[0]}; }
  operator std::string_view() const { return view(); }
  char operator[](int i) const { return static_cast<char>(bytes_[1 + i]); }

  template <int M>
  ShortString& operator+=(const ShortString<M>& other) {
    System::_PStrNCat(bytes_, other.data(), N);
    return *this;
  }
  ShortString copy(int32_t index, int32_t count) const {
    ShortString<255> r;
    System::_Copy(bytes_, index, count, r.data());
    return ShortString(r);
  }
  void erase(int32_t index, int32_t count) { System::_Delete(bytes_, index, count); }
  template <int M>
  void insert(const ShortString<M>& source, int32_t index) {
    System::_Insert(source.data(), bytes_, N, index);
  }
  template <int M>
  int32_t pos(const ShortString<M>& sub, int32_t offset = 1) const {
    return System::Pos(sub.data(), bytes_, offset);
  }
  template <int M>
  friend int compare(const ShortString& a, const ShortString<M>& b) {
    bool below, above;
    const uint8_t* l = a.data();
    const uint8_t* r = b.data();
    __asm__("call _System$_PStrCmp"
            : "=@ccb"(below), "=@cca"(above), "+a"(l), "+d"(r)
            :
            : "ecx", "memory");
    return above - below;
  }
  template <int M>
  bool operator==(const ShortString<M>& b) const {
    return compare(*this, b) == 0;
  }

 private:
  uint8_t bytes_[N + 1];
};

}  // namespace zuln

// UTF-8 identifiers: the names of classes, methods and fields, stored as
// ShortStrings of UTF-8 bytes, and their case-insensitive comparison.
//
// Fast path: ASCII names compare without any OS call, four bytes a step,
// two bytes equal when they differ at most in bit 5 (0x20): the two cases of
// a letter, and also a few punctuation pairs such as '[' and '{'. Only a
// name with a byte of 128 or more goes to the OS (CompareStringW with
// UTF8CompareLocale, ignoring case).
//
// Reads stay inside each name's length: an identifier may end right before
// a no-access page.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

using namespace detail;

namespace detail {
namespace {

constexpr uint32_t kNormIgnoreCase = 1;
constexpr int32_t kCstrEqual = 2;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// The OS's case-insensitive equality of two UTF-16 texts (-1: zero-terminated).
bool os_equal(const char16_t* a, int32_t na, const char16_t* b, int32_t nb) {
  return CompareStringW(static_cast<uint32_t>(UTF8CompareLocale), kNormIgnoreCase, a, na, b, nb) ==
         kCstrEqual;
}

// The same units are equal whatever the OS says: a locale the OS rejects
// makes CompareStringW fail, which must not make a name unequal to itself.
bool same_units(const char16_t* a, int32_t na, const char16_t* b, int32_t nb) {
  if (na != nb) return false;
  for (int32_t i = 0; i < na; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Both identifiers through UTF-16 (256 units each) to the OS.
bool full_ident_compare(const uint8_t* a, const uint8_t* b) {
  if (__builtin_memcmp(a, b, a[0] + 1) == 0) return true;  // the same bytes
  char16_t wa[256], wb[256];
  int32_t na = a[0] == 0 ? 0
                         : UnicodeFromLocaleChars(CP_UTF8, 0, reinterpret_cast<const char*>(a + 1),
                                                  a[0], wa, 256);
  int32_t nb = b[0] == 0 ? 0
                         : UnicodeFromLocaleChars(CP_UTF8, 0, reinterpret_cast<const char*>(b + 1),
                                                  b[0], wb, 256);
  return os_equal(wa, na, wb, nb);
}

}  // namespace
}  // namespace detail

void ZULN_CALL UTF8IdentToString(const uint8_t* S, char16_t*& Result) {
  int32_t n = S[0];
  const uint8_t* p = S + 1;
  for (int32_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) {
      UTF8ToUnicodeString(S, Result);  // not plain ASCII: the whole name converted
      return;
    }
  char16_t* fresh = _NewUnicodeString(n);
  for (int32_t i = 0; i < n; ++i) fresh[i] = p[i];
  store(Result, fresh);
}

int32_t ZULN_CALL UTF8IdentLength(const char16_t* S) {
  if (S == nullptr) return 0;
  for (const char16_t* p = S; *p != 0; ++p)
    if (*p >= 0x80) return static_cast<int32_t>(UnicodeToUtf8(nullptr, 0, S, 0xFFFFFFFFu)) - 1;
  return rec(S)->length;
}

bool ZULN_CALL UTF8IdentStringCompare(const uint8_t* A, const char16_t* B) {
  static constexpr char16_t kEmpty = 0;
  const char16_t* b = B != nullptr ? B : &kEmpty;
  int32_t n = A[0];
  const uint8_t* a = A + 1;
  int32_t i = 0;
  while (i < n && b[i] != 0 && a[i] < 0x80 && b[i] < 0x80 && (a[i] | 0x20) == (b[i] | 0x20)) ++i;
  if (b[i] == 0) return i == n;
  if (b[i] < 0x80 && (i == n || a[i] < 0x80)) return false;
  // A non-ASCII character on either side: the OS decides.
  char16_t wa[256];
  int32_t na =
      n == 0 ? 0 : UnicodeFromLocaleChars(CP_UTF8, 0, reinterpret_cast<const char*>(a), n, wa, 256);
  if (same_units(wa, na, b, _PWCharLen(b))) return true;
  return os_equal(wa, na, b, -1);
}

bool ZULN_CALL UTF8IdentIdentCompare(const uint8_t* A, const uint8_t* B) {
  int32_t n = A[0];
  if (n != B[0]) return false;
  const uint8_t* a = A + 1;
  const uint8_t* b = B + 1;
  int32_t i = 0;
  for (; n - i >= 4; i += 4) {
    uint32_t x = load32(a + i), y = load32(b + i);
    if ((x | y) & 0x80808080u) return full_ident_compare(A, B);
    if ((x ^ y) & 0x5F5F5F5Fu) return false;
  }
  for (; i < n; ++i) {
    if ((a[i] | b[i]) & 0x80) return full_ident_compare(A, B);
    if ((a[i] ^ b[i]) & 0x5F) return false;
  }
  return true;
}

}  // namespace System

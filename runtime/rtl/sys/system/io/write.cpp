// Writing values on text files: how each kind of value becomes text, how a
// field width pads it, how characters and strings reach the file's code
// page, and how bytes reach the buffer.
//
// Glossary: "put" appends bytes to the buffer (BufPtr[BufPos..BufSize)),
// writing a full buffer out through InOutFunc; "pad" puts spaces; a
// "pending character" is the pending-character area of TTextRec on output:
// the first bytes of a multi-byte 8-bit character (MBCSLength = expected
// length, MBCSBufPos = bytes held) or a high surrogate waiting for its low
// one (MBCSLength = 2, the unit in UTF16Buffer[0]).
//
// Steps of a string item, fast path first:
//   1. The file is checked (or a standard file opened) once per item.
//   2. 8-bit text already in the file's code page, or ASCII text in a code
//      page that keeps ASCII, is padded and put as it stands.
//   3. UTF-16 text goes to a 1200 file as its units, ASCII text to a code
//      page that keeps ASCII narrowed unit by unit.
//   4. Anything else is converted by the OS (through UTF-16 for 8-bit text):
//      on the stack when it fits, else in one block released on every path.
//      AlternateWriteUnicodeStringProc, when set, takes the UTF-16 text here
//      instead, unpadded.
// 32-bit integers are formatted by _StrLong straight into the buffer when it
// has room and no width pads them (see write_integer); 64-bit ones by
// _StrInt64 and _StrUInt64Digits, reals by _Str2Ext, and everything padded
// go into a ShortString on the stack that continues at step 2: no
// allocation per item.
//
// Invariants: a width counts the bytes that reach the file (units for 1200);
// an error from InOutFunc ends the item that met it, never a later item;
// every routine answers the file's address (the hook's answer on its path).
//
// Deliberately not done: no locks (one thread per file variable). The
// faults mended against the original description are listed in docs/io.md.

#include "textio.h"

#include "../exceptions/internal.h"
#include "internal.h"

namespace System {

namespace {
constexpr uint8_t false_text[] = {5, 'F', 'A', 'L', 'S', 'E'};
constexpr uint8_t true_text[] = {4, 'T', 'R', 'U', 'E'};
}  // namespace

constinit const uint8_t* const BoolStrs[2] = {false_text, true_text};
constinit TAlternateWriteUnicodeStringProc AlternateWriteUnicodeStringProc = nullptr;

namespace detail::text {
namespace {

constexpr char spaces[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr char16_t wide_spaces[64] = {
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' '};

// The file is open for output, or a standard file has just been opened;
// else 105 is the I/O result.
inline bool ready(TTextRec& t) { return t.Mode == fmOutput || TryOpenForOutput(t); }

// Appends n bytes. A copy that exactly fills the buffer writes it out at
// once. Answers 0 or InOutFunc's error (then also the I/O result; the rest
// of the bytes is not written).
int32_t put_slow(TTextRec& t, const char* p, uint32_t n) {
  for (;;) {
    uint32_t room = t.BufSize - t.BufPos;
    if (room > n) {
      __builtin_memcpy(t.BufPtr + t.BufPos, p, n);
      t.BufPos += n;
      return 0;
    }
    __builtin_memcpy(t.BufPtr + t.BufPos, p, room);
    t.BufPos += room;
    p += room;
    n -= room;
    if (int32_t r = t.InOutFunc(t); r != 0) {
      SetInOutRes(r);
      return r;
    }
  }
}
// An item's few bytes copied in line, as two overlapping fixed-size copies
// (the source never overlaps the buffer); the call to the copy routine
// costs more than the copy below 32 bytes.
inline void copy_bytes(char* d, const char* p, uint32_t n) {
  if (n >= 16 && n <= 32) {
    __builtin_memcpy(d, p, 16);
    __builtin_memcpy(d + n - 16, p + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    __builtin_memcpy(d, p, 8);
    __builtin_memcpy(d + n - 8, p + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    __builtin_memcpy(d, p, 4);
    __builtin_memcpy(d + n - 4, p + n - 4, 4);
  } else if (n < 4) {
    for (uint32_t i = 0; i < n; ++i) d[i] = p[i];
  } else {
    __builtin_memcpy(d, p, n);
  }
}

// Budget: a subtraction, a compare, the copy, a store.
inline int32_t put(TTextRec& t, const char* p, uint32_t n) {
  if (t.BufSize - t.BufPos > n) [[likely]] {
    copy_bytes(t.BufPtr + t.BufPos, p, n);
    t.BufPos += n;
    return 0;
  }
  return put_slow(t, p, n);
}

int32_t put_units_converted(TTextRec& t, const char16_t* p, int32_t n, int32_t width);

// n > 0 spaces as the file's code page spells them; stops at its own first
// error (never at an I/O result left by something earlier).
int32_t pad_slow(TTextRec& t, int32_t n) {
  uint16_t cp = t.CodePage;
  while (n > 0) {
    int32_t k = n > 64 ? 64 : n;
    int32_t r;
    if (cp == 1200)
      r = put(t, reinterpret_cast<const char*>(wide_spaces), 2 * k);
    else if (keeps_ascii(cp) || cp == system_code_page())
      r = put(t, spaces, k);
    else
      r = put_units_converted(t, wide_spaces, k, 0);
    if (r != 0) return r;
    n -= k;
  }
  return 0;
}
inline int32_t pad(TTextRec& t, int32_t n) {
  if (n <= 0) [[likely]]
    return 0;
  return pad_slow(t, n);
}

// A block for a conversion that does not fit on the stack, released when
// the item ends, also when an exception from a driver passes.
struct BigConversion {
  TTextRec* t;
  const char16_t* units;
  int32_t n, bytes, width;
  char* block;
  int32_t result;
};
void big_conversion_body(void* arg) {
  auto* f = static_cast<BigConversion*>(arg);
  f->block = static_cast<char*>(_GetMem(f->bytes));
  LocaleCharsFromUnicode(f->t->CodePage, 0, f->units, f->n, f->block, f->bytes, nullptr, nullptr);
  f->result = pad(*f->t, f->width - f->bytes);
  if (f->result == 0) f->result = put(*f->t, f->block, f->bytes);
}
void big_conversion_release(void* arg) {
  auto* f = static_cast<BigConversion*>(arg);
  if (f->block != nullptr) _FreeMem(f->block);
  f->block = nullptr;
}

// n > 0 units converted by the OS to the file's 8-bit code page, padded to
// width bytes. A code page the OS refuses reports its error (87).
int32_t put_units_converted(TTextRec& t, const char16_t* p, int32_t n, int32_t width) {
  char small[1024];
  // At most 4 bytes a unit in any code page (GB 18030).
  if (n <= 256) {
    int32_t bytes =
        LocaleCharsFromUnicode(t.CodePage, 0, p, n, small, sizeof small, nullptr, nullptr);
    if (bytes == 0) {
      int32_t e = static_cast<int32_t>(GetLastError());
      SetInOutRes(e != 0 ? e : 87);
      return e != 0 ? e : 87;
    }
    if (int32_t r = pad(t, width - bytes); r != 0) return r;
    return put(t, small, bytes);
  }
  int32_t bytes = LocaleCharsFromUnicode(t.CodePage, 0, p, n, nullptr, 0, nullptr, nullptr);
  if (bytes == 0) {
    int32_t e = static_cast<int32_t>(GetLastError());
    SetInOutRes(e != 0 ? e : 87);
    return e != 0 ? e : 87;
  }
  BigConversion f{&t, p, n, bytes, width, nullptr, 0};
  call_with_finally(big_conversion_body, big_conversion_release, &f);
  return f.result;
}

// Narrows ASCII units straight into the buffer.
int32_t put_ascii_units(TTextRec& t, const char16_t* p, int32_t n) {
  while (n > 0) {
    uint32_t room = t.BufSize - t.BufPos;
    uint32_t k = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
    char* d = t.BufPtr + t.BufPos;
    for (uint32_t i = 0; i < k; ++i) d[i] = static_cast<char>(p[i]);
    t.BufPos += k;
    p += k;
    n -= static_cast<int32_t>(k);
    if (t.BufPos == t.BufSize)
      if (int32_t r = t.InOutFunc(t); r != 0) {
        SetInOutRes(r);
        return r;
      }
  }
  return 0;
}

struct HookCall {
  TTextRec* t;
  const char16_t* units;
  int32_t n;
  char16_t* temp;
  TTextRec* result;
};
void hook_body(void* arg) {
  auto* f = static_cast<HookCall*>(arg);
  _UStrFromPWCharLen(f->temp, f->units, f->n);
  f->result = AlternateWriteUnicodeStringProc(*f->t, f->temp);
}
void hook_release(void* arg) { _UStrClr(static_cast<HookCall*>(arg)->temp); }

// UTF-16 text of an item on an open file (steps 3 and 4). s is the
// UnicodeString the units belong to, when there is one (handed to the hook
// as it stands); nil makes a temporary for the hook.
TTextRec* write_units(TTextRec& t, const char16_t* p, int32_t n, int32_t width, const char16_t* s) {
  if (n == 0) {
    pad(t, width);
    return &t;
  }
  uint16_t cp = t.CodePage;
  if (cp == 1200) {
    if (pad(t, width - n) == 0)
      put(t, reinterpret_cast<const char*>(p), 2 * static_cast<uint32_t>(n));
    return &t;
  }
  if (AlternateWriteUnicodeStringProc != nullptr) {
    if (s != nullptr) return AlternateWriteUnicodeStringProc(t, s);
    HookCall f{&t, p, n, nullptr, &t};
    call_with_finally(hook_body, hook_release, &f);
    return f.result;
  }
  if (keeps_ascii(cp) && all_ascii(p, n)) {
    if (pad(t, width - n) == 0) put_ascii_units(t, p, n);
    return &t;
  }
  put_units_converted(t, p, n, width);
  return &t;
}

struct Widened {
  TTextRec* t;
  const char* p;
  int32_t n, units, width;
  uint16_t cp;
  char16_t* block;
  TTextRec* result;
};
void widened_body(void* arg) {
  auto* f = static_cast<Widened*>(arg);
  f->block = static_cast<char16_t*>(_GetMem(2 * f->units));
  UnicodeFromLocaleChars(f->cp, 0, f->p, f->n, f->block, f->units);
  f->result = write_units(*f->t, f->block, f->units, f->width, nullptr);
}
void widened_release(void* arg) {
  auto* f = static_cast<Widened*>(arg);
  if (f->block != nullptr) _FreeMem(f->block);
  f->block = nullptr;
}

// 8-bit text in code page cp (never 0) on an open file (steps 2 to 4).
TTextRec* write_bytes_in(TTextRec& t, const char* p, int32_t n, uint16_t cp, int32_t width) {
  if (n == 0) {
    pad(t, width);
    return &t;
  }
  uint16_t fcp = t.CodePage;
  if (fcp == cp || (keeps_ascii(fcp) && keeps_ascii(cp) && all_ascii(p, n))) [[likely]] {
    if (pad(t, width - n) == 0) put(t, p, static_cast<uint32_t>(n));
    return &t;
  }
  char16_t small[512];
  if (n <= 512) {
    int32_t units = UnicodeFromLocaleChars(cp, 0, p, n, small, 512);
    if (units == 0) {
      int32_t e = static_cast<int32_t>(GetLastError());
      SetInOutRes(e != 0 ? e : 87);
      return &t;
    }
    return write_units(t, small, units, width, nullptr);
  }
  int32_t units = UnicodeFromLocaleChars(cp, 0, p, n, nullptr, 0);
  if (units == 0) {
    int32_t e = static_cast<int32_t>(GetLastError());
    SetInOutRes(e != 0 ? e : 87);
    return &t;
  }
  Widened f{&t, p, n, units, width, cp, nullptr, &t};
  call_with_finally(widened_body, widened_release, &f);
  return f.result;
}

// Drops the pending character (what _FlushMBCSBuffer does, without the call).
inline void drop_pending(TTextRec& t) {
  t.MBCSLength = 0;
  t.MBCSBufPos = 0;
}

// _Flush after a statement: on a file or a pipe it does nothing, so that
// case costs two compares here instead of a call.
inline void flush_statement(TTextRec& t) {
  if (t.FlushFunc == detail::io::nop_text() && t.Mode == fmOutput) [[likely]]
    return;
  _Flush(t);
}

// An 8-bit string item (_WriteLString's steps): the pending character is
// dropped first.
TTextRec* write_ansi(TTextRec& t, const char* p, int32_t n, uint16_t cp, int32_t width) {
  drop_pending(t);
  if (!ready(t)) return &t;
  return write_bytes_in(t, p, n, cp, width);
}

inline TTextRec* write_short(TTextRec& t, const uint8_t* s, int32_t width) {
  return write_ansi(t, reinterpret_cast<const char*>(s + 1), s[0], system_code_page(), width);
}

// Bytes of one character of the system code page collected so far: how
// many the character has, judged by its first byte.
int8_t expected_length(uint8_t b) {
  uint16_t cp = system_code_page();
  if (cp == 65001) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
  }
  return IsDBCSLeadByteEx(cp, b) ? 2 : 1;
}

}  // namespace
}  // namespace detail::text

using namespace detail::text;

TTextRec* ZULN_CALL _WriteBytes(TTextRec& t, const void* p, int32_t len) {
  if (!ready(t)) return &t;
  if (len > 0) put(t, static_cast<const char*>(p), static_cast<uint32_t>(len));
  return &t;
}

// Spaces are text like any other: a pending character is dropped first.
TTextRec* ZULN_CALL _WriteSpaces(TTextRec& t, int32_t cnt) {
  _FlushMBCSBuffer(t);
  if (cnt <= 0 || !ready(t)) return &t;
  pad_slow(t, cnt);
  return &t;
}

TTextRec* ZULN_CALL WriteUnicodeFromMBCSBuffer(TTextRec& t) {
  char16_t units[4];
  int32_t n = UnicodeFromLocaleChars(system_code_page(), 0, t.MBCSBuffer, t.MBCSBufPos, units, 4);
  _FlushMBCSBuffer(t);
  if (n == 0) {
    int32_t e = static_cast<int32_t>(GetLastError());
    SetInOutRes(e != 0 ? e : 87);
    return &t;
  }
  return write_units(t, units, n, 0, nullptr);
}

TTextRec* ZULN_CALL _Write0Char(TTextRec& t, char c) {
  if (!ready(t)) return &t;
  if (t.CodePage == system_code_page()) [[likely]] {
    put(t, &c, 1);
    return &t;
  }
  if (t.MBCSLength <= 0) {
    t.MBCSLength = expected_length(static_cast<uint8_t>(c));
    t.MBCSBufPos = 0;
  }
  t.MBCSBuffer[t.MBCSBufPos++] = c;
  if (t.MBCSBufPos < t.MBCSLength) return &t;
  return WriteUnicodeFromMBCSBuffer(t);
}

TTextRec* ZULN_CALL _WriteChar(TTextRec& t, char c, int32_t width) {
  if (width <= 1) return _Write0Char(t, c);
  return write_ansi(t, &c, 1, system_code_page(), width);
}

TTextRec* ZULN_CALL _Write0WChar(TTextRec& t, char16_t c) {
  if (!ready(t)) return &t;
  if (t.CodePage == 1200) {
    put(t, reinterpret_cast<const char*>(&c), 2);
    return &t;
  }
  if (t.MBCSLength > 0) {
    char16_t high = t.UTF16Buffer[0];
    _FlushMBCSBuffer(t);
    if (is_low_surrogate(c)) {
      char16_t pair[2] = {high, c};
      return write_units(t, pair, 2, 0, nullptr);
    }
    // The held surrogate alone is dropped; c starts afresh.
  }
  if (is_high_surrogate(c)) {
    t.MBCSLength = 2;
    t.MBCSBufPos = 0;
    t.UTF16Buffer[0] = c;
    return &t;
  }
  return write_units(t, &c, 1, 0, nullptr);
}

TTextRec* ZULN_CALL _WriteWChar(TTextRec& t, char16_t c, int32_t width) {
  if (width > 1) _WriteSpaces(t, width - 1);
  return _Write0WChar(t, c);
}

TTextRec* ZULN_CALL _WriteBool(TTextRec& t, bool b, int32_t width) {
  // Any non-zero byte is true: the byte, not the C++ value, is what
  // compiled code passes.
  uint8_t byte;
  __builtin_memcpy(&byte, &b, 1);
  return write_short(t, BoolStrs[byte != 0], width);
}
TTextRec* ZULN_CALL _Write0Bool(TTextRec& t, bool b) { return _WriteBool(t, b, 0); }

// Integers in place: the formatter writes its length byte over the byte
// before the free space (kept and put back) and the digits into the buffer
// itself, when the buffer has room for the longest text, no width can pad
// and the digits need no conversion; else through a ShortString.
namespace {
template <typename Format>
TTextRec* write_integer(TTextRec& t, int32_t width, Format format) {
  if (width <= 1 && t.Mode == fmOutput && t.BufPos != 0 && t.BufSize - t.BufPos > 21 &&
      t.CodePage != 1200 && (t.CodePage == system_code_page() || keeps_ascii(t.CodePage)))
      [[likely]] {
    drop_pending(t);
    uint8_t* at = reinterpret_cast<uint8_t*>(t.BufPtr) + t.BufPos - 1;
    uint8_t kept = *at;
    format(at);
    t.BufPos += *at;
    *at = kept;
    return &t;
  }
  uint8_t s[256];
  format(s);
  if (s[0] > 31) s[0] = 31;
  return write_short(t, s, width);
}
}  // namespace

TTextRec* ZULN_CALL _WriteLong(TTextRec& t, int32_t v, int32_t width) {
  return write_integer(t, width, [v](uint8_t* s) { _StrLong(v, 0, s); });
}
TTextRec* ZULN_CALL _Write0Long(TTextRec& t, int32_t v) { return _WriteLong(t, v, 0); }

TTextRec* ZULN_CALL _WriteInt64(TTextRec& t, int64_t v, int32_t width) {
  uint8_t s[256];
  _StrInt64(v, 0, s);
  if (s[0] > 31) s[0] = 31;
  return write_short(t, s, width);
}
TTextRec* ZULN_CALL _Write0Int64(TTextRec& t, int64_t v) { return _WriteInt64(t, v, 0); }

TTextRec* ZULN_CALL _WriteUInt64(TTextRec& t, uint64_t v, int32_t width) {
  uint8_t s[256];
  _StrUInt64Digits(v, 0, false, s);
  if (s[0] > 31) s[0] = 31;
  return write_short(t, s, width);
}
TTextRec* ZULN_CALL _Write0UInt64(TTextRec& t, uint64_t v) { return _WriteUInt64(t, v, 0); }

TTextRec* ZULN_CALL _Write2Ext(TTextRec& t, int32_t width, int32_t precision, long double v) {
  uint8_t s[256];
  _Str2Ext(v, width, precision, s);
  return write_short(t, s, width);
}
TTextRec* ZULN_CALL _Write1Ext(TTextRec& t, int32_t width, long double v) {
  return _Write2Ext(t, width, -1, v);
}
TTextRec* ZULN_CALL _Write0Ext(TTextRec& t, long double v) { return _Write2Ext(t, 23, -1, v); }

TTextRec* ZULN_CALL _WriteString(TTextRec& t, const uint8_t* s, int32_t width) {
  return write_short(t, s, width);
}
TTextRec* ZULN_CALL _Write0String(TTextRec& t, const uint8_t* s) { return write_short(t, s, 0); }

TTextRec* ZULN_CALL _WriteCString(TTextRec& t, const char* s, int32_t width) {
  return write_ansi(t, s, s == nullptr ? 0 : _PCharLen(s), system_code_page(), width);
}
TTextRec* ZULN_CALL _Write0CString(TTextRec& t, const char* s) { return _WriteCString(t, s, 0); }

TTextRec* ZULN_CALL _WriteLString(TTextRec& t, const char* s, int32_t width) {
  if (s == nullptr) return write_ansi(t, s, 0, system_code_page(), width);
  const StrRec* r = reinterpret_cast<const StrRec*>(s) - 1;
  uint16_t cp = r->codePage == 0 ? system_code_page() : r->codePage;
  return write_ansi(t, s, r->length, cp, width);
}
TTextRec* ZULN_CALL _Write0LString(TTextRec& t, const char* s) { return _WriteLString(t, s, 0); }

TTextRec* ZULN_CALL _WriteUString(TTextRec& t, const char16_t* s, int32_t width) {
  if (!ready(t)) return &t;
  return write_units(t, s, _UStrLen(s), width, s);
}
TTextRec* ZULN_CALL _Write0UString(TTextRec& t, const char16_t* s) {
  return _WriteUString(t, s, 0);
}

TTextRec* ZULN_CALL _WriteWString(TTextRec& t, const char16_t* s, int32_t width) {
  if (!ready(t)) return &t;
  return write_units(t, s, _WStrLen(s), width, nullptr);
}
TTextRec* ZULN_CALL _Write0WString(TTextRec& t, const char16_t* s) {
  return _WriteWString(t, s, 0);
}

TTextRec* ZULN_CALL _WriteWCString(TTextRec& t, const char16_t* s, int32_t width) {
  if (!ready(t)) return &t;
  return write_units(t, s, s == nullptr ? 0 : _PWCharLen(s), width, nullptr);
}
TTextRec* ZULN_CALL _Write0WCString(TTextRec& t, const char16_t* s) {
  return _WriteWCString(t, s, 0);
}

namespace detail::text {
namespace {

struct VariantWrite {
  TTextRec* t;
  const TVarData* v;
  int32_t width;
  char* ansi;
  char16_t* wide;
  TTextRec* result;
};
void variant_body(void* arg) {
  auto* f = static_cast<VariantWrite*>(arg);
  if (f->v->VType == var_string && VarToLStrProc != nullptr) {
    VarToLStrProc(f->ansi, *f->v, 0);
    f->result = _WriteLString(*f->t, f->ansi, f->width);
  } else {
    VarToUStrProc(f->wide, *f->v);
    f->result = _WriteUString(*f->t, f->wide, f->width);
  }
}
void variant_release(void* arg) {
  auto* f = static_cast<VariantWrite*>(arg);
  _LStrClr(f->ansi);
  _UStrClr(f->wide);
}

}  // namespace
}  // namespace detail::text

TTextRec* ZULN_CALL _WriteVariant(TTextRec& t, const TVarData& v, int32_t width) {
  if (!(v.VType == var_string && VarToLStrProc != nullptr) && VarToUStrProc == nullptr)
    Error(reVarInvalidOp);
  VariantWrite f{&t, &v, width, nullptr, nullptr, &t};
  call_with_finally(variant_body, variant_release, &f);
  return f.result;
}
TTextRec* ZULN_CALL _Write0Variant(TTextRec& t, const TVarData& v) {
  return _WriteVariant(t, v, 0);
}

TTextRec* ZULN_CALL _WriteLn(TTextRec& t) {
  uint16_t cp = t.CodePage;
  bool crlf = (t.Flags & tfCRLF) != 0;
  if (t.Mode == fmOutput && t.MBCSLength == 0 && cp != 0) [[likely]] {
    if (cp == 1200)
      put(t, crlf ? "\r\0\n\0" : "\n\0", crlf ? 4 : 2);
    else if (cp == system_code_page() || keeps_ascii(cp))
      put(t, "\r\n" + (crlf ? 0 : 1), crlf ? 2 : 1);
    else
      goto by_character;
    flush_statement(t);
    return &t;
  }
by_character:
  if (crlf) _Write0Char(t, 13);
  _Write0Char(t, 10);
  _Flush(t);
  return &t;
}

}  // namespace System

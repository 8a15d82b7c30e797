// Reading text: bytes of the file's code page become 8-bit characters of a
// requested code page or UTF-16 code units; lines, the end of the file,
// numbers and strings.
//
// Glossary: to "peek" is to look at the next character without consuming
// it; every peek routine has a "skip" that consumes what was peeked. The
// "pending area" of TTextRec holds the rest of one decoded character:
// MBCSLength > 0 bytes in MBCSBuffer, MBCSLength < 0 units in UTF16Buffer,
// MBCSBufPos the next one to hand out. The "end marker" is the byte (or, in
// a 1200 file, the unit) 26 that the readers append to an empty buffer
// under tfCRLF, so that the device is never asked again after the end.
//
// Steps, fast path first:
//   1. Line and number readers scan BufPtr[BufPos..BufEnd) directly while
//      nothing is pending and the bytes need no conversion (the file's code
//      page is the one asked for, or ASCII in code pages that keep it), and
//      stop at the first byte that needs the character-wise path: a line
//      end, a 26, a byte that needs converting, the end of the buffer.
//   2. The character-wise path is _GetAnsiChar/_GetWideChar: one character
//      decoded (UTF-8 by its lead byte, other code pages by
//      IsDBCSLeadByteEx), held in the pending area, handed out unit by unit
//      or byte by byte.
//   3. _ReadByte/_ReadWord refill the buffer through InOutFunc when it is
//      empty; a 1200 unit split by a refill is joined (the odd byte is kept
//      in front of the new data).
//
// Invariants: a byte-wise fast path consumes exactly what the
// character-wise path would; a string read that stops at CR LF leaves both
// pending (_PushCRLF), at a bare LF leaves it in the buffer; after the end
// marker every read answers the end without calling InOutFunc.
//
// Deliberately not done: no locks (one thread per file variable). The
// faults mended against the original description are listed in docs/io.md.

#include "textio.h"

#include "../exceptions/internal.h"

namespace System {

namespace detail::text {
namespace {

inline bool crlf(const TTextRec& t) { return (t.Flags & tfCRLF) != 0; }

// The OS's error for a conversion it refused, as the I/O result; reading
// then stops as after a refill error.
uint8_t conversion_failed(bool& eof) {
  int32_t e = static_cast<int32_t>(GetLastError());
  SetInOutRes(e != 0 ? e : 87);
  eof = true;
  return 26;
}

// Refills a 1200 file's buffer that holds one byte of a unit: the byte is
// moved to the front and the device fills the rest after it. A final odd
// byte (the device has nothing more) is dropped. Answers InOutFunc's result.
int32_t refill_joining(TTextRec& t) {
  char odd = t.BufPtr[t.BufPos];
  char* base = t.BufPtr;
  t.BufPtr = base + 1;
  t.BufSize -= 1;
  int32_t r = t.InOutFunc(t);
  t.BufPtr = base;
  t.BufSize += 1;
  if (r != 0 || t.BufEnd == 0) {
    t.BufPos = 0;
    t.BufEnd = 0;
    return r;
  }
  base[0] = odd;
  t.BufPos = 0;
  t.BufEnd += 1;
  return 0;
}

// Pending bytes (MBCSLength > 0) of a character in code page cp, still
// unhanded, as UTF-16 units in the pending area: false when the OS refused.
bool pending_bytes_to_units(TTextRec& t, uint16_t cp) {
  char16_t units[8];
  int32_t n = UnicodeFromLocaleChars(cp, 0, t.MBCSBuffer, t.MBCSLength, units, 8);
  if (n == 0) return false;
  if (n > 2) {  // not one character: one replacement for all of it
    units[0] = 0xFFFD;
    n = 1;
  }
  t.UTF16Buffer[0] = units[0];
  t.UTF16Buffer[1] = units[1];
  t.MBCSLength = static_cast<int8_t>(-n);
  t.MBCSBufPos = 0;
  return true;
}

}  // namespace
}  // namespace detail::text

using namespace detail::text;

uint8_t ZULN_CALL _ReadByte(TTextRec& t, bool& eof) {
  eof = true;
  if (t.Mode != fmInput && !TryOpenForInput(t)) return 26;
  if (t.BufPos >= t.BufEnd) {
    if (int32_t r = t.InOutFunc(t); r != 0) {
      SetInOutRes(r);
      return 26;
    }
    if (t.BufPos >= t.BufEnd) {
      if (crlf(t) && t.BufPos < t.BufSize) {
        t.BufPtr[t.BufPos] = 26;
        t.BufEnd = t.BufPos + 1;
      }
      return 26;
    }
  }
  uint8_t c = static_cast<uint8_t>(t.BufPtr[t.BufPos]);
  if (c == 26 && crlf(t)) return 26;
  ++t.BufPos;
  eof = false;
  return c;
}

uint16_t ZULN_CALL _ReadWord(TTextRec& t, bool& eof) {
  eof = true;
  if (t.Mode != fmInput && !TryOpenForInput(t)) return 26;
  while (t.BufEnd < t.BufPos + 2) {
    int32_t r;
    if (t.BufPos + 1 == t.BufEnd && t.BufSize >= 2) {
      r = refill_joining(t);
    } else {
      r = t.InOutFunc(t);
    }
    if (r != 0) {
      SetInOutRes(r);
      return 26;
    }
    if (t.BufPos >= t.BufEnd) {
      if (crlf(t) && t.BufPos + 2 <= t.BufSize) {
        t.BufPtr[t.BufPos] = 26;
        t.BufPtr[t.BufPos + 1] = 0;
        t.BufEnd = t.BufPos + 2;
      }
      return 26;
    }
    if (t.BufSize < 2) {  // no room for a unit at all
      SetInOutRes(100);
      return 26;
    }
  }
  uint16_t c;
  __builtin_memcpy(&c, t.BufPtr + t.BufPos, 2);
  if (c == 26 && crlf(t)) return 26;
  t.BufPos += 2;
  eof = false;
  return c;
}

namespace detail::text {
namespace {

inline uint8_t peek_byte(TTextRec& t, bool& eof) {
  uint8_t c = _ReadByte(t, eof);
  if (!eof) --t.BufPos;
  return c;
}
inline uint16_t peek_word(TTextRec& t, bool& eof) {
  uint16_t c = _ReadWord(t, eof);
  if (!eof) t.BufPos -= 2;
  return c;
}

// The number of bytes of the character that b starts in code page cp.
int32_t character_length(uint16_t cp, uint8_t b) {
  if (cp == 65001) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
  }
  return b >= 0x80 && IsDBCSLeadByteEx(cp, b) ? 2 : 1;
}
// Whether b may follow the first byte of a character: UTF-8 continuation
// bytes are 0x80-0xBF; the second byte of a double-byte character is never
// below 0x40 (so never a line end, a 26 or a digit).
inline bool is_follower(uint16_t cp, uint8_t b) {
  return cp == 65001 ? (b & 0xC0) == 0x80 : b >= 0x40;
}

}  // namespace
}  // namespace detail::text

char16_t ZULN_CALL _GetWideChar(TTextRec& t, bool& eof) {
  eof = false;
  if (t.MBCSLength > 0) {
    if (t.MBCSBufPos != 0) {
      _FlushMBCSBuffer(t);
    } else if (!pending_bytes_to_units(t, system_code_page())) {
      _FlushMBCSBuffer(t);
      return conversion_failed(eof);
    }
  }
  if (t.MBCSLength < 0) return t.UTF16Buffer[t.MBCSBufPos];
  uint16_t cp = t.CodePage;
  if (cp == 1200) return peek_word(t, eof);
  uint8_t b = _ReadByte(t, eof);
  if (eof) return 26;
  char bytes[4] = {static_cast<char>(b)};
  int32_t n = character_length(cp, b), k = 1;
  while (k < n) {
    bool end;
    uint8_t c = peek_byte(t, end);
    if (end || !is_follower(cp, c)) break;
    bytes[k++] = static_cast<char>(c);
    ++t.BufPos;
  }
  char16_t units[8];
  int32_t m;
  if (k < n) {  // cut short: the bytes taken stand for one replacement
    units[0] = 0xFFFD;
    m = 1;
  } else {
    m = UnicodeFromLocaleChars(cp, 0, bytes, k, units, 8);
    if (m == 0) return conversion_failed(eof);
    if (m > 2) {
      units[0] = 0xFFFD;
      m = 1;
    }
  }
  t.UTF16Buffer[0] = units[0];
  t.UTF16Buffer[1] = units[1];
  t.MBCSBufPos = 0;
  t.MBCSLength = static_cast<int8_t>(-m);
  return units[0];
}

void ZULN_CALL _SkipWideChar(TTextRec& t) {
  if (t.MBCSLength < 0) {
    if (++t.MBCSBufPos >= -t.MBCSLength) _FlushMBCSBuffer(t);
  } else if (t.CodePage == 1200) {
    t.BufPos += 2;
  }
}

uint8_t ZULN_CALL _GetAnsiChar(TTextRec& t, bool& eof, uint16_t CodePage) {
  eof = false;
  if (t.MBCSLength < 0) {
    if (t.MBCSBufPos != 0) {
      _FlushMBCSBuffer(t);
    } else {
      char16_t units[2] = {t.UTF16Buffer[0], t.UTF16Buffer[1]};
      char bytes[8];
      int32_t n =
          LocaleCharsFromUnicode(CodePage, 0, units, -t.MBCSLength, bytes, 6, nullptr, nullptr);
      if (n == 0) {
        _FlushMBCSBuffer(t);
        return conversion_failed(eof);
      }
      __builtin_memcpy(t.MBCSBuffer, bytes, 6);
      t.MBCSLength = static_cast<int8_t>(n);
      t.MBCSBufPos = 0;
    }
  }
  if (t.MBCSLength > 0) return static_cast<uint8_t>(t.MBCSBuffer[t.MBCSBufPos]);
  if (t.CodePage == CodePage) return peek_byte(t, eof);
  char16_t units[2];
  units[0] = _GetWideChar(t, eof);
  if (eof) return 26;
  int32_t n = 1;
  _SkipWideChar(t);
  if (is_high_surrogate(units[0])) {
    // The low half joins it; anything else (the end too) stays unread and
    // the lone half is converted alone.
    bool end;
    char16_t low = _GetWideChar(t, end);
    if (!end && is_low_surrogate(low)) {
      units[1] = low;
      n = 2;
      _SkipWideChar(t);
    }
  }
  char bytes[8];
  int32_t m = LocaleCharsFromUnicode(CodePage, 0, units, n, bytes, 6, nullptr, nullptr);
  if (m == 0) return conversion_failed(eof);
  __builtin_memcpy(t.MBCSBuffer, bytes, 6);
  t.MBCSLength = static_cast<int8_t>(m);
  t.MBCSBufPos = 0;
  return static_cast<uint8_t>(bytes[0]);
}

void ZULN_CALL _SkipAnsiChar(TTextRec& t) {
  if (t.MBCSLength > 0) {
    if (++t.MBCSBufPos >= t.MBCSLength) _FlushMBCSBuffer(t);
  } else {
    ++t.BufPos;
  }
}

void ZULN_CALL _PushCRLF(TTextRec& t) {
  t.MBCSBuffer[0] = 13;
  t.MBCSBuffer[1] = 10;
  t.MBCSLength = 2;
  t.MBCSBufPos = 0;
}

char ZULN_CALL _ReadChar(TTextRec& t) {
  bool eof;
  uint8_t c = _GetAnsiChar(t, eof, system_code_page());
  if (eof) return 26;
  _SkipAnsiChar(t);
  return static_cast<char>(c);
}

char16_t ZULN_CALL _ReadWChar(TTextRec& t) {
  bool eof;
  char16_t c = _GetWideChar(t, eof);
  if (eof) return 26;
  _SkipWideChar(t);
  return c;
}

// In a 1200 file the end is judged by units: a byte 26 is also the low
// half of U+011A.
bool ZULN_CALL _EofText(TTextRec& t) {
  if (t.MBCSLength != 0) return false;
  bool eof;
  if (t.CodePage == 1200)
    peek_word(t, eof);
  else
    peek_byte(t, eof);
  return eof;
}

bool ZULN_CALL _Eoln(TTextRec& t) {
  bool eof;
  uint32_t c;
  if (t.MBCSLength > 0)
    c = _GetAnsiChar(t, eof, system_code_page());
  else if (t.MBCSLength < 0 || t.CodePage == 1200)
    c = _GetWideChar(t, eof);
  else
    c = peek_byte(t, eof);
  if (eof) return true;
  return crlf(t) ? c == 13 || c == 26 : c == 10 || c == 26;
}

namespace detail::text {
namespace {

// How the buffer's bytes read as characters of the system code page
// without conversion: 2 every byte (the code pages agree), 1 ASCII bytes
// (both keep ASCII), 0 none (or the file is not open for input yet).
inline int raw_level(const TTextRec& t) {
  if (t.Mode != fmInput) return 0;
  uint16_t sys = system_code_page();
  if (t.CodePage == sys) return 2;
  return keeps_ascii(t.CodePage) && keeps_ascii(sys) ? 1 : 0;
}

// The next character in the system code page straight from the buffer
// when nothing is pending and the byte needs no conversion (never 26, so
// the end marker always takes the full path); else through _GetAnsiChar.
// Budget: four compares and a load on the fast path.
inline uint8_t peek_system_char(TTextRec& t, bool& eof) {
  if (t.MBCSLength == 0 && t.BufPos < t.BufEnd) [[likely]] {
    uint8_t b = static_cast<uint8_t>(t.BufPtr[t.BufPos]);
    if (b != 26 && t.Mode == fmInput && same_byte(t.CodePage, system_code_page(), b)) {
      eof = false;
      return b;
    }
  }
  return _GetAnsiChar(t, eof, system_code_page());
}

}  // namespace
}  // namespace detail::text

bool ZULN_CALL _SeekEof(TTextRec& t) {
  int raw = raw_level(t);
  for (;;) {
    if (raw != 0 && t.MBCSLength == 0) {
      // White space skipped in the buffer; a 26 takes the full path (the
      // end under tfCRLF, else a control character like the others).
      const uint8_t* p = reinterpret_cast<const uint8_t*>(t.BufPtr) + t.BufPos;
      const uint8_t* end = reinterpret_cast<const uint8_t*>(t.BufPtr) + t.BufEnd;
      while (p < end && *p <= 32 && *p != 26) ++p;
      t.BufPos = static_cast<uint32_t>(p - reinterpret_cast<const uint8_t*>(t.BufPtr));
      if (p<end&& * p> 32 && (*p < 0x80 || raw == 2)) return false;
    }
    bool eof;
    uint8_t c = _GetAnsiChar(t, eof, system_code_page());
    if (eof) return true;
    if (c > 32) return false;
    _SkipAnsiChar(t);
  }
}

bool ZULN_CALL _SeekEoln(TTextRec& t) {
  for (;;) {
    bool eof;
    uint8_t c = peek_system_char(t, eof);
    if (eof || c == 10 || c == 13) return true;
    if (c > 32) return false;
    _SkipAnsiChar(t);
  }
}

void ZULN_CALL _ReadLn(TTextRec& t) {
  for (;;) {
    // A line scanned in the buffer: no byte of a code page that keeps
    // ASCII is a line feed inside a character.
    if (t.MBCSLength == 0 && t.Mode == fmInput && keeps_ascii(t.CodePage)) {
      const char* p = t.BufPtr + t.BufPos;
      const char* end = t.BufPtr + t.BufEnd;
      bool stop_at_26 = crlf(t);
      while (p < end && *p != 10 && !(*p == 26 && stop_at_26)) ++p;
      t.BufPos = static_cast<uint32_t>(p - t.BufPtr);
      if (p < end && *p == 10) {
        ++t.BufPos;
        return;
      }
      if (p < end) return;  // the Ctrl-Z: the end of the file for good
    }
    bool eof;
    uint8_t c = _GetAnsiChar(t, eof, system_code_page());
    if (eof) return;
    _SkipAnsiChar(t);
    if (c == 10) return;
  }
}

// ---- Lines ------------------------------------------------------------------------

TTextRec* ZULN_CALL ReadAnsiLineEx(TTextRec& t, char* buf, int32_t maxLen, uint16_t CodePage,
                                   int32_t& count) {
  count = 0;
  if (t.Mode != fmInput && !TryOpenForInput(t)) return &t;
  if (maxLen <= 0) return &t;
  if (CodePage == 0) CodePage = system_code_page();
  bool eof;
  uint8_t c = _GetAnsiChar(t, eof, CodePage);
  while (maxLen > 0) {
    if (eof || c == 10) break;
    if (c == 13) {
      _SkipAnsiChar(t);
      c = _GetAnsiChar(t, eof, CodePage);
      if (!eof && c == 10) {
        _SkipAnsiChar(t);
        _PushCRLF(t);
        break;
      }
      continue;  // a carriage return alone is dropped
    }
    buf[count++] = static_cast<char>(c);
    _SkipAnsiChar(t);
    if (--maxLen > 0) c = _GetAnsiChar(t, eof, CodePage);
  }
  return &t;
}

TTextRec* ZULN_CALL ReadAnsiLineEx2(TTextRec& t, char* buf, int32_t maxLen, int32_t& count) {
  if (t.MBCSLength != 0) return ReadAnsiLineEx(t, buf, maxLen, t.CodePage, count);
  count = 0;
  if (t.Mode != fmInput && !TryOpenForInput(t)) return &t;
  int32_t n = 0;
  while (n < maxLen) {
    // The run of ordinary bytes straight from the buffer.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t.BufPtr) + t.BufPos;
    uint32_t avail = t.BufEnd > t.BufPos ? t.BufEnd - t.BufPos : 0;
    uint32_t lim =
        static_cast<uint32_t>(maxLen - n) < avail ? static_cast<uint32_t>(maxLen - n) : avail;
    uint32_t i = 0;
    while (i < lim && (p[i] > 26 || (p[i] != 10 && p[i] != 13 && p[i] != 26))) ++i;
    __builtin_memcpy(buf + n, p, i);
    n += static_cast<int32_t>(i);
    t.BufPos += i;
    if (n >= maxLen) break;
    bool eof;
    uint8_t c = _ReadByte(t, eof);
    if (eof) break;
    if (c == 10) {
      --t.BufPos;
      break;
    }
    if (c == 13) {
      uint8_t d = _ReadByte(t, eof);
      if (eof) break;
      if (d == 26) {  // data 26 (no tfCRLF): it stays for the next read
        --t.BufPos;
        break;
      }
      if (d == 10) {
        _PushCRLF(t);
        break;
      }
      --t.BufPos;  // a carriage return alone is dropped
      continue;
    }
    buf[n++] = static_cast<char>(c);
  }
  count = n;
  return &t;
}

TTextRec* ZULN_CALL ReadWideLineEx(TTextRec& t, char16_t* buf, int32_t maxLen, int32_t& count) {
  count = 0;
  if (t.Mode != fmInput && !TryOpenForInput(t)) return &t;
  if (maxLen <= 0) return &t;
  bool eof;
  char16_t c = _GetWideChar(t, eof);
  while (maxLen > 0) {
    if (eof || c == 10) break;
    if (c == 13) {
      _SkipWideChar(t);
      c = _GetWideChar(t, eof);
      if (!eof && c == 10) {
        _SkipWideChar(t);
        _PushCRLF(t);
        break;
      }
      continue;
    }
    buf[count++] = c;
    _SkipWideChar(t);
    if (--maxLen > 0) c = _GetWideChar(t, eof);
  }
  return &t;
}

TTextRec* ZULN_CALL ReadWideLineEx2(TTextRec& t, char16_t* buf, int32_t maxLen, int32_t& count) {
  if (t.MBCSLength != 0) return ReadWideLineEx(t, buf, maxLen, count);
  count = 0;
  if (t.Mode != fmInput && !TryOpenForInput(t)) return &t;
  int32_t n = 0;
  while (n < maxLen) {
    bool eof;
    uint16_t c = _ReadWord(t, eof);
    if (eof) break;
    if (c == 10) {
      t.BufPos -= 2;
      break;
    }
    if (c == 13) {
      uint16_t d = _ReadWord(t, eof);
      if (eof) break;
      if (d == 26) {
        t.BufPos -= 2;
        break;
      }
      if (d == 10) {
        _PushCRLF(t);
        break;
      }
      t.BufPos -= 2;
      continue;
    }
    buf[n++] = c;
  }
  count = n;
  return &t;
}

// ---- Strings ----------------------------------------------------------------------

void ZULN_CALL _ReadString(TTextRec& t, uint8_t* s, int32_t maxLen) {
  int32_t count;
  ReadAnsiLineEx(t, reinterpret_cast<char*>(s + 1), maxLen > 255 ? 255 : maxLen, system_code_page(),
                 count);
  s[0] = static_cast<uint8_t>(count);
}

int32_t ZULN_CALL _ReadCString(TTextRec& t, char* buf, int32_t maxLen) {
  int32_t count;
  ReadAnsiLineEx(t, buf, maxLen, system_code_page(), count);
  buf[count] = 0;
  return count;
}

int32_t ZULN_CALL _ReadWCString(TTextRec& t, char16_t* buf, int32_t maxLen) {
  int32_t count;
  ReadWideLineEx(t, buf, maxLen / 2, count);
  buf[count] = 0;
  return count;
}

namespace detail::text {
namespace {

// The rest of the line as the bytes of the file (8-bit files) into s,
// tagged with the file's code page. The first 255 bytes land on the stack
// (one allocation for a short line); a longer line continues in s with
// room doubling, which stores the same bytes as 255-byte chunks would: a
// chunk boundary changes nothing in how a line ends.
void read_line_bytes(TTextRec& t, char*& s) {
  char first[255];
  int32_t got;
  ReadAnsiLineEx2(t, first, 255, got);
  uint16_t cp = t.CodePage;
  if (got < 255) {
    if (got > 0) _LStrFromPCharLen(s, first, got, cp);
    return;
  }
  int32_t len = 255, room = 1024;
  _LStrSetLength(s, room, cp);
  __builtin_memcpy(s, first, 255);
  for (;;) {
    ReadAnsiLineEx2(t, s + len, room - len, got);
    len += got;
    if (len < room) break;
    room *= 2;
    _LStrSetLength(s, room, cp);
  }
  _LStrSetLength(s, len, cp);
}

// The rest of the line of a 1200 file into s, likewise.
void read_line_units(TTextRec& t, char16_t*& s) {
  char16_t first[255];
  int32_t got;
  ReadWideLineEx2(t, first, 255, got);
  if (got < 255) {
    if (got > 0) _UStrFromPWCharLen(s, first, got);
    return;
  }
  int32_t len = 255, room = 1024;
  _UStrSetLength(s, room);
  __builtin_memcpy(s, first, 2 * 255);
  for (;;) {
    ReadWideLineEx2(t, s + len, room - len, got);
    len += got;
    if (len < room) break;
    room *= 2;
    _UStrSetLength(s, room);
  }
  _UStrSetLength(s, len);
}

// Converts 8-bit text of code page cp to UTF-16 into s; an OS refusal is
// the I/O result and s stays empty.
void bytes_to_ustr(char16_t*& s, const char* p, int32_t n, uint16_t cp) {
  if (n == 0) return;
  if (keeps_ascii(cp) && all_ascii(p, n)) {
    _UStrSetLength(s, n);
    for (int32_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(p[i]);
    return;
  }
  int32_t units = UnicodeFromLocaleChars(cp, 0, p, n, nullptr, 0);
  if (units == 0) {
    bool eof;
    conversion_failed(eof);
    return;
  }
  _UStrSetLength(s, units);
  UnicodeFromLocaleChars(cp, 0, p, n, s, units);
}

struct LineFrame {
  TTextRec* t;
  char16_t** result_u;
  char** result_a;
  uint16_t code_page;
  char* bytes;
  char16_t* units;
};
void line_to_ustr_body(void* arg) {
  auto* f = static_cast<LineFrame*>(arg);
  read_line_bytes(*f->t, f->bytes);
  bytes_to_ustr(*f->result_u, f->bytes, _LStrLen(f->bytes), f->t->CodePage);
}
void line_to_lstr_body(void* arg) {
  auto* f = static_cast<LineFrame*>(arg);
  read_line_units(*f->t, f->units);
  if (f->units != nullptr) _LStrFromUStr(*f->result_a, f->units, f->code_page);
}
void line_release(void* arg) {
  auto* f = static_cast<LineFrame*>(arg);
  _LStrClr(f->bytes);
  _UStrClr(f->units);
}

}  // namespace
}  // namespace detail::text

namespace detail::text {
namespace {

// A line that ends at a line feed inside the buffer, with no carriage
// return or 26 before it and nothing pending, needing no conversion to
// code page cp: its bytes go straight from the buffer into s, reusing s's
// block when s holds the only reference. False when the line is not such
// a line (nothing consumed).
bool read_line_in_buffer(TTextRec& t, char*& s, uint16_t cp) {
  if (t.MBCSLength != 0 || t.Mode != fmInput || t.CodePage == 1200 || t.CodePage == 0) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(t.BufPtr) + t.BufPos;
  const uint8_t* end = reinterpret_cast<const uint8_t*>(t.BufPtr) + t.BufEnd;
  const uint8_t* q = p;
  while (q < end && (*q > 26 || (*q != 10 && *q != 13 && *q != 26))) ++q;
  if (q == end || *q != 10) return false;
  int32_t n = static_cast<int32_t>(q - p);
  const char* bytes = reinterpret_cast<const char*>(p);
  if (cp != t.CodePage && !(keeps_ascii(cp) && keeps_ascii(t.CodePage) && all_ascii(bytes, n)))
    return false;
  t.BufPos += static_cast<uint32_t>(n);  // the line feed stays for _ReadLn
  if (n == 0) {
    _LStrClr(s);
    return true;
  }
  if (s != nullptr && reinterpret_cast<StrRec*>(s)[-1].refCnt == 1 &&
      reinterpret_cast<StrRec*>(s)[-1].elemSize == 1) {
    _LStrSetLength(s, n, cp);
  } else {
    _LStrClr(s);
    s = _NewAnsiString(n, cp);
  }
  reinterpret_cast<StrRec*>(s)[-1].codePage = cp;
  __builtin_memcpy(s, bytes, n);
  return true;
}

}  // namespace
}  // namespace detail::text

void ZULN_CALL _ReadLString(TTextRec& t, char*& s, uint16_t CodePage) {
  if (read_line_in_buffer(t, s, CodePage == 0 ? system_code_page() : CodePage)) [[likely]]
    return;
  _LStrClr(s);
  if (t.CodePage == 0) TryOpenForInput(t);
  if (CodePage == 0) CodePage = system_code_page();
  if (t.CodePage == 1200) {
    LineFrame f{&t, nullptr, &s, CodePage, nullptr, nullptr};
    call_with_finally(line_to_lstr_body, line_release, &f);
    return;
  }
  read_line_bytes(t, s);
  if (s != nullptr && CodePage != t.CodePage) {
    if (keeps_ascii(CodePage) && keeps_ascii(t.CodePage) && all_ascii(s, _LStrLen(s)))
      reinterpret_cast<StrRec*>(s)[-1].codePage = CodePage;  // s is ours alone: just made
    else
      SetCodePage(s, CodePage, true);
  }
}

void ZULN_CALL _ReadUString(TTextRec& t, char16_t*& s) {
  _UStrClr(s);
  if (t.CodePage == 0) TryOpenForInput(t);
  if (t.CodePage == 1200) {
    read_line_units(t, s);
    return;
  }
  // A short line converts from the stack; a long one through a temporary.
  if (t.MBCSLength == 0) {
    char first[255];
    int32_t got;
    ReadAnsiLineEx2(t, first, 255, got);
    if (got < 255) {
      bytes_to_ustr(s, first, got, t.CodePage);
      return;
    }
    // Too long for the stack: the first 255 bytes start the temporary.
    LineFrame f{&t, &s, nullptr, 0, nullptr, nullptr};
    _LStrFromPCharLen(f.bytes, first, got, t.CodePage);
    struct Rest {
      static void body(void* arg) {
        auto* f = static_cast<LineFrame*>(arg);
        char* more = nullptr;
        read_line_bytes(*f->t, more);
        if (more != nullptr) {
          _LStrCat(f->bytes, more);
          _LStrClr(more);
        }
        bytes_to_ustr(*f->result_u, f->bytes, _LStrLen(f->bytes), f->t->CodePage);
      }
    };
    call_with_finally(Rest::body, line_release, &f);
    return;
  }
  LineFrame f{&t, &s, nullptr, 0, nullptr, nullptr};
  call_with_finally(line_to_ustr_body, line_release, &f);
}

namespace detail::text {
namespace {
struct WideFrame {
  TTextRec* t;
  char16_t** dest;
  char16_t* temp;
};
void wide_body(void* arg) {
  auto* f = static_cast<WideFrame*>(arg);
  _ReadUString(*f->t, f->temp);
  _WStrFromUStr(*f->dest, f->temp);
}
void wide_release(void* arg) { _UStrClr(static_cast<WideFrame*>(arg)->temp); }
}  // namespace
}  // namespace detail::text

void ZULN_CALL _ReadWString(TTextRec& t, char16_t*& s) {
  WideFrame f{&t, &s, nullptr};
  call_with_finally(wide_body, wide_release, &f);
}

// ---- Numbers ----------------------------------------------------------------------

namespace detail::text {
namespace {

// The next token of at most max characters (above 32, in the system code
// page) into tok; 0 at the end of the file. The character that ends it
// stays unread, as does the rest of a longer token.
int32_t read_token(TTextRec& t, char* tok, int32_t max) {
  if (_SeekEof(t)) return 0;
  int32_t n = 0;
  int raw = raw_level(t);
  while (n < max) {
    if (raw != 0 && t.MBCSLength == 0) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(t.BufPtr) + t.BufPos;
      const uint8_t* end = reinterpret_cast<const uint8_t*>(t.BufPtr) + t.BufEnd;
      while (n < max && p<end&& * p> 32 && (*p < 0x80 || raw == 2))
        tok[n++] = static_cast<char>(*p++);
      t.BufPos = static_cast<uint32_t>(p - reinterpret_cast<const uint8_t*>(t.BufPtr));
      if (n >= max || (p < end && *p <= 32)) break;  // 26 too: the end, or a separator
    }
    bool eof;
    uint8_t c = _GetAnsiChar(t, eof, system_code_page());
    if (eof || c <= 32) break;
    tok[n++] = static_cast<char>(c);
    _SkipAnsiChar(t);
  }
  return n;
}

// Parses an ASCII token from a constant UnicodeString on the stack, any
// other through the conversion its parser asks for.
template <typename R, typename ParseU>
R parse_token(const char* tok, int32_t n, ParseU parse) {
  int32_t code = 0;
  R v;
  if (all_ascii(tok, n)) {
    StackUString<64> s;
    v = parse(s.from_ascii(tok, n), code);
  } else {
    char16_t* u = nullptr;
    _UStrFromPCharLen(u, tok, n);
    v = parse(u, code);
    _UStrClr(u);
  }
  if (code != 0) SetInOutRes(106);
  return v;
}

}  // namespace
}  // namespace detail::text

namespace detail::text {
namespace {

// A number token wholly inside the buffer, after white space also inside
// it, in bytes that need no conversion: skipped, collected and handed to
// the parser in one pass, with no copy but the parser's UTF-16 form. False
// (nothing consumed) when the general path must decide.
template <int Max, typename R, typename ParseU>
bool read_number_in_buffer(TTextRec& t, R& v, ParseU parse) {
  if (t.MBCSLength != 0 || t.Mode != fmInput) return false;
  uint16_t sys = system_code_page();
  if (t.CodePage != sys && !(keeps_ascii(t.CodePage) && keeps_ascii(sys))) return false;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(t.BufPtr);
  const uint8_t* p = base + t.BufPos;
  const uint8_t* end = base + t.BufEnd;
  while (p < end && *p <= 32 && *p != 26) ++p;
  const uint8_t* q = p;
  const uint8_t* limit = end - p > Max ? p + Max : end;
  while (q<limit&& * q> 32 && *q < 0x80) ++q;
  // The token must have ended inside the buffer at a byte the general path
  // would end it at too: white space, or the cut after Max characters.
  if (q == p || (q == end && q - p < Max) || (q < end && *q >= 0x80 && q - p < Max)) return false;
  StackUString<Max> u;
  int32_t n = static_cast<int32_t>(q - p);
  u.rec = {1200, 2, -1, n};
  for (int32_t i = 0; i < n; ++i) u.units[i] = p[i];
  u.units[n] = 0;
  t.BufPos = static_cast<uint32_t>(q - base);
  int32_t code = 0;
  v = parse(u.units, code);
  if (code != 0) SetInOutRes(106);
  return true;
}

template <typename R, int Max = 32, typename ParseU>
R read_number(TTextRec& t, ParseU parse) {
  R v;
  if (read_number_in_buffer<Max>(t, v, parse)) [[likely]]
    return v;
  char tok[Max];
  int32_t n = read_token(t, tok, Max);
  if (n == 0) return 0;
  return parse_token<R>(tok, n, parse);
}

}  // namespace
}  // namespace detail::text

int32_t ZULN_CALL _ReadLong(TTextRec& t) {
  return read_number<int32_t>(t,
                              [](const char16_t* s, int32_t& code) { return _ValLong(s, code); });
}

int64_t ZULN_CALL _ReadInt64(TTextRec& t) {
  return read_number<int64_t>(t,
                              [](const char16_t* s, int32_t& code) { return _ValInt64(s, code); });
}

uint64_t ZULN_CALL _ReadUInt64(TTextRec& t) {
  return read_number<uint64_t>(
      t, [](const char16_t* s, int32_t& code) { return _ValUInt64(s, code); });
}

long double ZULN_CALL _ReadExt(TTextRec& t) {
  return read_number<long double, 64>(
      t, [](const char16_t* s, int32_t& code) { return _ValExt(s, code); });
}

bool ZULN_CALL IsICUAvailable() { return false; }

}  // namespace System

// A text device in memory for the reader and writer tests: what is written
// collects in a string, what is read comes from a string in refills of
// chosen sizes; every call is counted, and a refill or a write-out can be
// made to fail.
#pragma once

#include <gtest/gtest.h>
#include <kit/kit.h>

#include <zuln/memory.h>
#include <zuln/zuln.h>

#include <string>
#include <vector>

namespace textio {

struct Mem {
  static inline std::string written, source;
  static inline size_t read_at = 0;
  static inline std::vector<size_t> refill_sizes;  // cycled; empty: as much as fits
  static inline int refills = 0, write_outs = 0;
  static inline int fail_write_out = 0;  // the nth write-out (1-based) fails
  static inline int32_t fail_code = 0;

  static void reset() {
    written.clear();
    source.clear();
    read_at = 0;
    refill_sizes.clear();
    refills = write_outs = fail_write_out = 0;
    fail_code = 0;
  }
  static int32_t ZULN_CALL open(System::TTextRec& t) {
    t.InOutFunc = t.Mode == System::fmInput ? in : out;
    t.FlushFunc = flush;
    t.CloseFunc = close;
    if (t.Mode == System::fmInOut) t.Mode = System::fmOutput;
    return 0;
  }
  static int32_t ZULN_CALL in(System::TTextRec& t) {
    size_t n = t.BufSize;
    if (!refill_sizes.empty()) {
      size_t want = refill_sizes[refills % refill_sizes.size()];
      if (want < n) n = want;
    }
    ++refills;
    if (n > source.size() - read_at) n = source.size() - read_at;
    source.copy(t.BufPtr, n, read_at);
    read_at += n;
    t.BufPos = 0;
    t.BufEnd = static_cast<uint32_t>(n);
    return 0;
  }
  static int32_t ZULN_CALL out(System::TTextRec& t) {
    ++write_outs;
    uint32_t n = t.BufPos;
    t.BufPos = 0;
    if (write_outs == fail_write_out) return fail_code;
    written.append(t.BufPtr, n);
    return 0;
  }
  static int32_t ZULN_CALL flush(System::TTextRec&) { return 0; }
  static int32_t ZULN_CALL close(System::TTextRec& t) {
    t.Mode = System::fmClosed;
    return 0;
  }
};

// A text variable on the memory device, opened for writing or for reading
// (source: the bytes to read) with code page cp and line style style.
struct MemText {
  System::TTextRec t;
  MemText(uint16_t cp, System::TTextLineBreakStyle style) {
    Mem::reset();
    System::_AssignText(t, u"Q:\\memory", cp);
    t.OpenFunc = Mem::open;
    System::SetLineBreakStyle(t, style);
  }
  ~MemText() {
    if (t.Mode != System::fmClosed) System::_Close(t);
  }
  MemText& rewrite() {
    System::_RewritText(t);
    return *this;
  }
  MemText& reset(const std::string& source) {
    System::_ResetText(t);
    Mem::source = source;
    Mem::read_at = 0;
    return *this;
  }
  // Everything written so far, the buffer included.
  std::string bytes() {
    if (t.BufPos != 0) Mem::out(t);
    return Mem::written;
  }
};

// The I/O result that fn leaves (cleared before).
template <typename F>
int32_t io(F&& fn) {
  System::IOResult();
  fn();
  return System::IOResult();
}

inline uint32_t live_blocks() { return zuln::heap_totals().blocks(); }

// Strings of the run-time made from C++ literals; the caller clears them.
inline char* ansi(const std::string& s, uint16_t cp) {
  char* r = nullptr;
  System::_LStrFromPCharLen(r, s.data(), static_cast<int32_t>(s.size()), cp);
  return r;
}
inline char16_t* unicode(const std::u16string& s) {
  char16_t* r = nullptr;
  System::_UStrFromPWCharLen(r, s.data(), static_cast<int32_t>(s.size()));
  return r;
}
inline std::string hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    if (!r.empty()) r += ' ';
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}
inline std::u16string ustr(const char16_t* s) {
  return s == nullptr ? std::u16string() : std::u16string(s, System::_UStrLen(s));
}
inline std::string lstr(const char* s) {
  return s == nullptr ? std::string() : std::string(s, System::_LStrLen(s));
}

// The system code page for the length of a test (the OS's own is left).
struct SystemCodePage {
  int32_t saved = System::DefaultSystemCodePage;
  explicit SystemCodePage(int32_t cp) { System::DefaultSystemCodePage = cp; }
  ~SystemCodePage() { System::DefaultSystemCodePage = saved; }
};

}  // namespace textio

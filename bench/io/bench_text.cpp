// Text statements against the C and C++ libraries and a hand-written 64 KiB
// buffer, in one run: WriteLn(F, I), ReadLn(F, I), WriteLn(F, S) and
// ReadLn(F, S) as compiled code makes them (kit/textio.h), 1,000,000 lines
// each. Every case runs all its sides interleaved, several rounds, and
// reports each side's median in ns a line and ours / side (below 1: ours
// is faster). The files every writer makes are compared byte for byte with
// the hand-written one's, and every reader's sum with the expected one.
//
//   ./zuln.sh bench            (or build/bin/bench_text.exe under Wine)
//   bench_text.exe [rounds]

#include <kit/kit.h>
#include <kit/textio.h>

#include "bench.h"
#include <zuln/files.h>

#include <windows.h>
#undef TextOut

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::now_ns;

// Each side's run handles this many lines, and run_case divides the elapsed time by it, so a side
// that looped over another count would report a wrong cost per line.
constexpr int kLines = 1000000;
int rounds = 5;
std::wstring base;
// Shared 64 KiB buffer: the hand-written writer and reader work in it, and ours is given it
// through set_buffer. This holds because sides run one after another and a writer is destroyed
// before the next user starts; two users alive at once would overwrite each other's bytes.
char big[65536];

std::wstring path_of(const wchar_t* name) { return base + name; }
const char16_t* u(const std::wstring& s) { return reinterpret_cast<const char16_t*>(s.c_str()); }
// Copies unit by unit with no code page conversion, so it suits paths whose characters are plain
// ASCII. The C and C++ library peers open their files through it.
std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The product wraps modulo 2^32, is reinterpreted as signed and then shifted right by 0 to 15
// bits, which mixes signs and digit counts. For i = 1 the product 2654435761 becomes -1640531535,
// and the shift by 1 gives -820265768; for i = 2 the result is 253476056. The value depends on i
// alone, so writers, readers and expected_sum agree without storing the numbers.
int32_t line_value(int i) { return static_cast<int32_t>(i * 2654435761u) >> (i & 15); }

std::string file_bytes(const std::wstring& p) {
  HANDLE h =
      CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string s;
  // A file that cannot be opened yields text that no reference here equals, so it shows up as a
  // mismatch instead of stopping the run.
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  DWORD size = GetFileSize(h, nullptr), got = 0;
  s.resize(size);
  if (size) ReadFile(h, s.data(), size, &got, nullptr);
  CloseHandle(h);
  return s;
}

struct Side {
  // The first Side in a list is the base of the printed ratios, so ours, or the variant to compare
  // against, has to come first.
  const char* name;
  std::function<void()> run;
  std::wstring output;  // compared with the reference when not empty
};

// All sides interleaved (the order rotating each round); ratios ours / side.
void run_case(const char* title, std::vector<Side> sides, const std::string* reference,
              const char* target) {
  std::vector<std::vector<double>> times(sides.size());
  for (Side& s : sides) s.run();  // warm-up, and the outputs to compare
  bool same = true;
  for (Side& s : sides)
    if (reference != nullptr && !s.output.empty() && file_bytes(s.output) != *reference) {
      kit::outf("  !! %s: output differs from the reference\n", s.name);
      same = false;
    }
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < sides.size(); ++k) {
      // Round r starts at side r and wraps around: with five sides, round 1 runs 1, 2, 3, 4, 0. No
      // side is tied to the same predecessor position, so cache and disk state left behind is
      // spread over the sides.
      size_t i = (k + r) % sides.size();
      double t0 = now_ns();
      sides[i].run();
      // The timed span is the whole run, so opening the file, the last flush and the close count
      // too, spread over the million lines.
      times[i].push_back((now_ns() - t0) / kLines);
    }
  // The target is only printed beside the title; nothing here tests the medians against it.
  kit::outf("%s%s  [%s]\n", title, same ? "" : "  (OUTPUT MISMATCH)", target);
  double ours = bench::median(times[0]);
  for (size_t i = 0; i < sides.size(); ++i) {
    // The ratio divides two medians, unlike bench::interleaved, which takes the median of
    // per-round ratios. Side 0 is divided by itself and prints 1.00x.
    double m = bench::median(times[i]);
    kit::outf("  %-40s %8.1f ns/line  ours/this %6.2fx\n", sides[i].name, m, ours / m);
  }
}

// ---- Hand-written peers -------------------------------------------------------------

struct HandWriter {
  HANDLE h;
  char* buf = big;
  size_t pos = 0;
  explicit HandWriter(const std::wstring& p)
      : h(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)) {}
  // The last partial buffer reaches the file only here, so the file is complete once the writer
  // has gone out of scope. Flushing has to come before CloseHandle, as it still needs the handle.
  ~HandWriter() {
    flush();
    CloseHandle(h);
  }
  void flush() {
    DWORD done;
    // With nothing pending no call is made, so a flush that falls right after another one costs no
    // system call.
    if (pos) WriteFile(h, buf, static_cast<DWORD>(pos), &done, nullptr);
    pos = 0;
  }
  void put(const char* p, size_t n) {
    // Flushes first when the piece would not fit, so a piece is never split over two writes. After
    // 3120 lines of 21 bytes pos is 65520, and the next 20 bytes would end at 65540, so 65520
    // bytes are written and pos restarts at 0. A piece must not be longer than the buffer itself,
    // because nothing is checked again after the flush.
    if (pos + n > sizeof big) flush();
    std::memcpy(buf + pos, p, n);
    pos += n;
  }
  void line(int32_t v) {
    // Reserving 16 bytes once covers the longest line, "-2147483648" plus the line feed, which is
    // 12 bytes, so the copying below needs no further check.
    if (pos + 16 > sizeof big) flush();
    char tmp[12];
    // Digits come out lowest first, so tmp is filled from its end and k marks the first used
    // character. For -42, '2' goes to index 11, '4' to 10 and '-' to 9, and the 3 bytes from index
    // 9 are copied.
    int k = 12;
    // Negating in unsigned arithmetic keeps the lowest value defined: -2147483648 becomes
    // 2147483648, where negating the signed value would overflow.
    uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    // The body runs at least once, so zero is written as "0" and not as an empty line.
    do {
      tmp[--k] = static_cast<char>('0' + m % 10);
      m /= 10;
    } while (m);
    if (v < 0) tmp[--k] = '-';
    std::memcpy(buf + pos, tmp + k, 12 - k);
    pos += 12 - k;
    buf[pos++] = '\n';
  }
};

// Reads the file in 64 KiB pieces, calling on_line for each line's bytes
// (a line split by a piece is joined in a small carry buffer).
template <typename F>
void hand_read_lines(const std::wstring& p, F on_line) {
  HANDLE h =
      CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string carry;
  DWORD got;
  // A successful read of 0 bytes is the end of the file; a failed read ends the loop the same way.
  while (ReadFile(h, big, sizeof big, &got, nullptr) && got > 0) {
    const char* p0 = big;
    const char* end = big + got;
    for (;;) {
      // When the piece ends exactly after a line feed, the search length is 0 and the result is
      // null, so an empty tail is appended and the next piece is read.
      const char* nl = static_cast<const char*>(std::memchr(p0, '\n', end - p0));
      if (nl == nullptr) {
        carry.append(p0, end);
        break;
      }
      if (!carry.empty()) {
        // Joins the saved start of a line with its end in this piece: "12" left over and "34"
        // before the line feed reach on_line as "1234". Clearing carry afterwards is what lets the
        // following lines take the direct path again.
        carry.append(p0, nl);
        on_line(carry.data(), carry.size());
        carry.clear();
      } else {
        // The bytes are passed in place, inside big, so on_line must use them before it returns;
        // the next ReadFile overwrites them.
        on_line(p0, nl - p0);
      }
      p0 = nl + 1;
    }
  }
  // A last line without a line feed is still reported.
  if (!carry.empty()) on_line(carry.data(), carry.size());
  CloseHandle(h);
}

// Stops at the first character that is not a digit, and gives 0 for empty input. Accumulating
// unsigned lets "-2147483648" pass through 2147483648 without signed overflow before it is
// negated.
int32_t parse_int(const char* p, size_t n) {
  size_t i = 0;
  bool neg = n > 0 && p[0] == '-';
  if (neg) i = 1;
  uint32_t v = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
  return static_cast<int32_t>(neg ? 0u - v : v);
}

// ---- Integers ---------------------------------------------------------------------------

int64_t expected_sum() {
  // The total of a million 32-bit values can leave the 32-bit range, so it is summed in 64 bits,
  // as the readers do.
  int64_t s = 0;
  for (int i = 0; i < kLines; ++i) s += line_value(i);
  return s;
}

// The buffer argument says how much of big the file may use, so it must not exceed 65536. Style
// and buffer are set before rewrite, and the close belongs to the timed work.
void ours_write_ints(const std::wstring& p, uint16_t cp, System::TTextLineBreakStyle style,
                     int32_t buffer) {
  zuln::TextFile f(u(p), cp);
  f.set_line_break_style(style);
  f.set_buffer(big, buffer);
  f.rewrite();
  for (int i = 0; i < kLines; ++i) kit::write_ln(f.rec(), line_value(i));
  f.close();
}

// Being volatile, it forces the sums to be really computed, and it carries a reader's result to
// check_sum.
volatile int64_t sink;

// Reads a fixed count of lines and does not look for the end of the file, so the file must hold
// kLines integers written with the same code page and line break style.
void ours_read_ints(const std::wstring& p, uint16_t cp, System::TTextLineBreakStyle style,
                    int32_t buffer) {
  zuln::TextFile f(u(p), cp);
  f.set_line_break_style(style);
  f.set_buffer(big, buffer);
  f.reset();
  int64_t s = 0;
  for (int i = 0; i < kLines; ++i) {
    int32_t v;
    kit::read_ln(f.rec(), v);
    s += v;
  }
  f.close();
  sink = s;
}

// Looks at whatever sum was stored last, so a side has to call it right after its own reader,
// before another side replaces sink.
void check_sum(const char* who, int64_t want) {
  if (sink != want) kit::outf("  !! %s read a wrong sum\n", who);
}

void bench_integers() {
  std::wstring ref = path_of(L"zuln-text-ref.txt"), a = path_of(L"zuln-text-a.txt"),
               b = path_of(L"zuln-text-b.txt");
  {
    // The inner scope matters: the writer's destructor flushes and closes the file before
    // file_bytes reads it. The file also serves as input to the read cases further down.
    HandWriter w(ref);
    for (int i = 0; i < kLines; ++i) w.line(line_value(i));
  }
  std::string reference = file_bytes(ref);
  run_case(
      "WriteLn(F, I), 64 KiB buffer, LF",
      {{"ours (kit::write_ln)", [&] { ours_write_ints(a, 1252, System::tlbsLF, 65536); }, a},
       {"hand-written 64 KiB buffer",
        [&] {
          HandWriter w(b);
          for (int i = 0; i < kLines; ++i) w.line(line_value(i));
        },
        b},
       {"fprintf %d",
        [&] {
          // Binary mode keeps '\n' a single byte. In text mode the Windows C library would write
          // CR LF, and the file would no longer equal the reference; the ofstream side opens in
          // binary mode for the same reason.
          FILE* f = std::fopen(narrow(b).c_str(), "wb");
          for (int i = 0; i < kLines; ++i) std::fprintf(f, "%d\n", line_value(i));
          std::fclose(f);
        },
        b},
       {"ofstream <<",
        [&] {
          std::ofstream out(narrow(b), std::ios::binary);
          for (int i = 0; i < kLines; ++i) out << line_value(i) << '\n';
        },
        b},
       {"raw WriteFile of the bytes",
        [&] {
          // The bytes are already formatted, so this side shows the cost of the system calls
          // alone, in 64 KiB pieces with a shorter last one.
          HANDLE h = CreateFileW(b.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
          for (size_t at = 0; at < reference.size(); at += 65536) {
            DWORD done;
            WriteFile(h, reference.data() + at,
                      static_cast<DWORD>(std::min<size_t>(65536, reference.size() - at)), &done,
                      nullptr);
          }
          CloseHandle(h);
        },
        b}},
      &reference,
      "target: <= 1.2x hand-written, >= 4x fprintf (ours/this <= 0.25), >= 2x ofstream (<= 0.5)");

  // The CR LF and UTF-16 variants leave their output path empty, because their bytes differ from
  // the LF reference by design and must not be compared with it.
  run_case(
      "WriteLn(F, I), reported variants",
      {{"ours, 64 KiB, LF", [&] { ours_write_ints(a, 1252, System::tlbsLF, 65536); }, a},
       {"ours, 128-byte buffer, LF", [&] { ours_write_ints(a, 1252, System::tlbsLF, 128); }, a},
       {"ours, 64 KiB, CR LF", [&] { ours_write_ints(b, 1252, System::tlbsCRLF, 65536); }, {}},
       {"ours, 64 KiB, UTF-16 (1200)",
        [&] { ours_write_ints(b, 1200, System::tlbsLF, 65536); },
        {}}},
      &reference, "reported");

  int64_t want = expected_sum();
  run_case("ReadLn(F, I), 64 KiB buffer, LF",
           {{"ours (kit::read_ln)",
             [&] {
               ours_read_ints(ref, 1252, System::tlbsLF, 65536);
               check_sum("ours", want);
             }},
            {"hand-written 64 KiB buffer",
             [&] {
               int64_t s = 0;
               hand_read_lines(ref, [&](const char* p, size_t n) { s += parse_int(p, n); });
               sink = s;
               check_sum("hand-written", want);
             }},
            {"fgets + strtol",
             [&] {
               FILE* f = std::fopen(narrow(ref).c_str(), "rb");
               // The longest integer line is 12 bytes with its line feed, so each fgets call takes
               // in a whole line.
               char line[64];
               int64_t s = 0;
               while (std::fgets(line, sizeof line, f)) s += std::strtol(line, nullptr, 10);
               std::fclose(f);
               sink = s;
               check_sum("fgets", want);
             }},
            {"ifstream >>",
             [&] {
               std::ifstream in(narrow(ref), std::ios::binary);
               int64_t s = 0;
               int32_t v;
               while (in >> v) s += v;
               sink = s;
               check_sum("ifstream", want);
             }},
            {"raw ReadFile",
             [&] {
               HANDLE h = CreateFileW(ref.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
               DWORD got;
               // Only fetches the pieces, as a floor for the readers; with no sum produced, there
               // is nothing to check.
               while (ReadFile(h, big, sizeof big, &got, nullptr) && got > 0) {}
               CloseHandle(h);
             }}},
           nullptr,
           "target: <= 1.5x hand-written, >= 8x fgets+strtol (<= 0.125), >= 5x ifstream (<= 0.2)");

  // Where a line's time goes: the parser alone on each line's token, as a
  // constant UnicodeString on the stack (what the reader hands it).
  std::vector<std::u16string> tokens;
  // A power of two, so that i & 4095 cycles through the tokens without a division. The loops below
  // therefore add up repeated values, and their sums are not comparable with want.
  for (int i = 0; i < 4096; ++i) {
    std::string d = std::to_string(line_value(i));
    tokens.emplace_back(d.begin(), d.end());
  }
  // A string pointer addresses the characters, with the header lying directly in front of them, so
  // units has to follow rec without a gap. Sixteen units are enough for 11 characters and the
  // terminator.
  struct Constant {
    System::StrRec rec;
    char16_t units[16];
  };
  std::vector<Constant> constants(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Code page 1200, 2 bytes a character, reference count -1, which in Delphi's string layout
    // marks a constant that is not counted, and the length in characters.
    constants[i].rec = {1200, 2, -1, static_cast<int32_t>(tokens[i].size())};
    std::copy(tokens[i].begin(), tokens[i].end(), constants[i].units);
    constants[i].units[tokens[i].size()] = 0;
  }
  run_case("  of which the parser (_ValLong) alone",
           {{"_ValLong of the token",
             [&] {
               int64_t s = 0;
               for (int i = 0; i < kLines; ++i) {
                 // Receives the parser's error position and is not looked at, since each token is
                 // the output of std::to_string.
                 int32_t code;
                 s += System::_ValLong(constants[i & 4095].units, code);
               }
               sink = s;
             }},
            {"hand-written parse of the same",
             [&] {
               int64_t s = 0;
               for (int i = 0; i < kLines; ++i) {
                 const std::u16string& t = tokens[i & 4095];
                 // The comparison yields 1 for a leading minus and 0 otherwise, which is the index
                 // of the first digit. Tokens are never empty, so t[0] exists.
                 size_t k = t[0] == u'-';
                 uint32_t v = 0;
                 for (; k < t.size(); ++k) v = v * 10 + (t[k] - u'0');
                 s += static_cast<int32_t>(t[0] == u'-' ? 0u - v : v);
               }
               sink = s;
             }}},
           nullptr, "reported");

  // Both files are made anew, because the write variants left a in LF form and b in the form of
  // whichever side ran last. Each must match the code page and line break style its reader is
  // given below.
  ours_write_ints(a, 1252, System::tlbsCRLF, 65536);
  ours_write_ints(b, 1200, System::tlbsLF, 65536);
  run_case(
      "ReadLn(F, I), reported variants",
      {{"ours, 64 KiB, LF", [&] { ours_read_ints(ref, 1252, System::tlbsLF, 65536); }},
       {"ours, 128-byte buffer, LF", [&] { ours_read_ints(ref, 1252, System::tlbsLF, 128); }},
       {"ours, 64 KiB, CR LF file", [&] { ours_read_ints(a, 1252, System::tlbsCRLF, 65536); }},
       {"ours, 64 KiB, UTF-16 (1200)", [&] { ours_read_ints(b, 1200, System::tlbsLF, 65536); }}},
      nullptr, "reported");
  DeleteFileW(ref.c_str());
  DeleteFileW(a.c_str());
  DeleteFileW(b.c_str());
}

// ---- Strings ----------------------------------------------------------------------------

void bench_strings() {
  // 1024 distinct 20-character lines, cycled.
  std::vector<std::string> texts;
  for (int k = 0; k < 1024; ++k) {
    char s[32];
    // The largest number is 1023 * 37 = 37851, so five digits suffice and each text is exactly 5 +
    // 5 + 1 + 9 = 20 characters.
    std::snprintf(s, sizeof s, "line %05d abcdefghi", k * 37);
    texts.emplace_back(s, 20);
  }
  std::vector<zuln::AnsiString> ansi;
  std::vector<zuln::UnicodeString> wide, wide_utf8;
  for (const std::string& s : texts) {
    ansi.emplace_back(s.data(), 20, 1252);
    std::u16string w(s.begin(), s.end());
    wide.emplace_back(w.data(), 20);
    std::u16string x = w;
    // The two replacements keep the length at 20 UTF-16 units, but the line takes 18 + 2 + 3 = 23
    // bytes in UTF-8, so the converter cannot treat it as pure ASCII.
    x[5] = u'\u00E9';  // non-ASCII, two bytes in UTF-8
    x[6] = u'\u4E2D';  // three bytes
    wide_utf8.emplace_back(x.data(), 20);
  }
  std::wstring ref = path_of(L"zuln-text-sref.txt"), a = path_of(L"zuln-text-sa.txt"),
               b = path_of(L"zuln-text-sb.txt");
  {
    HandWriter w(ref);
    for (int i = 0; i < kLines; ++i) {
      w.put(texts[i & 1023].data(), 20);
      w.put("\n", 1);
    }
  }
  std::string reference = file_bytes(ref);
  // The element type of values selects the write_ln overload, so one body serves AnsiString and
  // UnicodeString. The mask 1023 relies on values holding 1024 entries.
  auto ours_write = [&](const std::wstring& p, uint16_t cp, auto& values, int32_t buffer) {
    zuln::TextFile f(u(p), cp);
    f.set_line_break_style(System::tlbsLF);
    f.set_buffer(big, buffer);
    f.rewrite();
    for (int i = 0; i < kLines; ++i) kit::write_ln(f.rec(), values[i & 1023]);
    f.close();
  };
  // ASCII text has the same bytes in 1252 and in UTF-8, which is why one reference serves the
  // three variants of ours as well as the peers.
  run_case("WriteLn(F, S), 20 characters, 64 KiB buffer, LF",
           {{"ours, AnsiString 1252 to 1252", [&] { ours_write(a, 1252, ansi, 65536); }, a},
            {"ours, ASCII UnicodeString to 1252", [&] { ours_write(a, 1252, wide, 65536); }, a},
            {"ours, ASCII UnicodeString to UTF-8", [&] { ours_write(a, 65001, wide, 65536); }, a},
            {"hand-written 64 KiB buffer",
             [&] {
               HandWriter w(b);
               for (int i = 0; i < kLines; ++i) {
                 w.put(texts[i & 1023].data(), 20);
                 w.put("\n", 1);
               }
             },
             b},
            {"fputs",
             [&] {
               FILE* f = std::fopen(narrow(b).c_str(), "wb");
               for (int i = 0; i < kLines; ++i) {
                 std::fputs(texts[i & 1023].c_str(), f);
                 std::fputc('\n', f);
               }
               std::fclose(f);
             },
             b},
            {"ofstream <<",
             [&] {
               std::ofstream out(narrow(b), std::ios::binary);
               for (int i = 0; i < kLines; ++i) out << texts[i & 1023] << '\n';
             },
             b}},
           &reference,
           "target: AnsiString <= 1.2x hand-written, ASCII UnicodeString <= 1.5x hand-written");
  run_case(
      "WriteLn(F, S), reported variants",
      {{"ours, AnsiString, 64 KiB", [&] { ours_write(a, 1252, ansi, 65536); }},
       {"ours, AnsiString, 128-byte buffer", [&] { ours_write(a, 1252, ansi, 128); }},
       {"ours, non-ASCII UnicodeString to UTF-8", [&] { ours_write(b, 65001, wide_utf8, 65536); }},
       {"ours, UnicodeString to UTF-16 (1200)", [&] { ours_write(b, 1200, wide, 65536); }}},
      nullptr, "reported");

  // Volatile, so that the length counts, and with them the reading, cannot be dropped as unused.
  volatile size_t total = 0;
  auto ours_read = [&](const std::wstring& p, uint16_t cp, int32_t buffer, bool unicode) {
    zuln::TextFile f(u(p), cp);
    f.set_line_break_style(System::tlbsLF);
    f.set_buffer(big, buffer);
    f.reset();
    size_t n = 0;
    if (unicode) {
      // Declared outside the loop, so the same string variable receives line after line; the
      // AnsiString branch does likewise.
      zuln::UnicodeString s;
      for (int i = 0; i < kLines; ++i) {
        kit::read_ln(f.rec(), s);
        n += s.length();
      }
    } else {
      zuln::AnsiString s;
      for (int i = 0; i < kLines; ++i) {
        kit::read_ln(f.rec(), s);
        n += System::_LStrLen(s.get());
      }
    }
    f.close();
    total = n;
  };
  run_case("ReadLn(F, S), 20 characters, 64 KiB buffer, LF",
           {{"ours, into an AnsiString", [&] { ours_read(ref, 1252, 65536, false); }},
            {"hand-written 64 KiB buffer",
             [&] {
               size_t n = 0;
               // Adds up lengths from the line boundaries without building a string, so it does
               // less work than the sides that fill one.
               hand_read_lines(ref, [&](const char*, size_t k) { n += k; });
               total = n;
             }},
            {"fgets",
             [&] {
               FILE* f = std::fopen(narrow(ref).c_str(), "rb");
               // Holds the 20 characters, the line feed and the terminator in one call. Since
               // fgets keeps the line feed, the loop subtracts 1 from each length to count text
               // only.
               char line[64];
               size_t n = 0;
               while (std::fgets(line, sizeof line, f)) n += std::strlen(line) - 1;
               std::fclose(f);
               total = n;
             }},
            {"getline into std::string",
             [&] {
               std::ifstream in(narrow(ref), std::ios::binary);
               std::string s;
               size_t n = 0;
               while (std::getline(in, s)) n += s.size();
               total = n;
             }}},
           nullptr, "target: ours at least as fast as getline (ours/this <= 1)");
  // The files change roles against the write cases: b now holds the non-ASCII UTF-8 text and a the
  // UTF-16 text, matching the code pages passed to ours_read below.
  ours_write(b, 65001, wide_utf8, 65536);
  ours_write(a, 1200, wide, 65536);
  run_case("ReadLn(F, S), reported variants",
           {{"ours, AnsiString, 64 KiB", [&] { ours_read(ref, 1252, 65536, false); }},
            {"ours, AnsiString, 128-byte buffer", [&] { ours_read(ref, 1252, 128, false); }},
            {"ours, UnicodeString from 1252", [&] { ours_read(ref, 1252, 65536, true); }},
            {"ours, UnicodeString from non-ASCII UTF-8", [&] { ours_read(b, 65001, 65536, true); }},
            {"ours, UnicodeString from UTF-16 (1200)", [&] { ours_read(a, 1200, 65536, true); }}},
           nullptr, "reported");
  DeleteFileW(ref.c_str());
  DeleteFileW(a.c_str());
  DeleteFileW(b.c_str());
}

// ---- Reals (reported) ----------------------------------------------------------------

// Three decimals printed with six: no halfway cases, whose rounding rules differ.
double real_value(int i) { return (line_value(i) % 1000000) / 1000.0; }

void bench_reals() {
  std::wstring a = path_of(L"zuln-text-ra.txt"), b = path_of(L"zuln-text-rb.txt");
  {
    // Here the C library's output is the reference. For i = 1 the value is -265.768 and the line
    // "-265.768000". The fprintf side later rewrites b with the same bytes, so b is still valid
    // input for the read case.
    FILE* f = std::fopen(narrow(b).c_str(), "wb");
    for (int i = 0; i < kLines; ++i) std::fprintf(f, "%.6f\n", real_value(i));
    std::fclose(f);
  }
  std::string reference = file_bytes(b);
  run_case("WriteLn(F, X:0:6) (reported)",
           {{"ours (kit::write_ln, kit::fixed)",
             [&] {
               zuln::TextFile f(u(a), 1252);
               f.set_line_break_style(System::tlbsLF);
               f.set_buffer(big, 65536);
               f.rewrite();
               for (int i = 0; i < kLines; ++i)
                 kit::write_ln(f.rec(), kit::fixed(real_value(i), 0, 6));
               f.close();
             },
             a},
            {"fprintf %.6f",
             [&] {
               FILE* f = std::fopen(narrow(b).c_str(), "wb");
               for (int i = 0; i < kLines; ++i) std::fprintf(f, "%.6f\n", real_value(i));
               std::fclose(f);
             },
             b}},
           &reference, "reported");
  double want = 0;
  for (int i = 0; i < kLines; ++i) want += real_value(i);
  volatile double got = 0;
  run_case("ReadLn(F, X) (reported)",
           {{"ours (kit::read_ln into a double)",
             [&] {
               zuln::TextFile f(u(b), 1252);
               f.set_line_break_style(System::tlbsLF);
               f.set_buffer(big, 65536);
               f.reset();
               double s = 0;
               for (int i = 0; i < kLines; ++i) {
                 double x;
                 kit::read_ln(f.rec(), x);
                 s += x;
               }
               f.close();
               got = s;
             }},
            {"fgets + strtod",
             [&] {
               FILE* f = std::fopen(narrow(b).c_str(), "rb");
               char line[64];
               double s = 0;
               while (std::fgets(line, sizeof line, f)) s += std::strtod(line, nullptr);
               std::fclose(f);
               got = s;
             }}},
           nullptr, "reported");
  (void)want;
  DeleteFileW(a.c_str());
  DeleteFileW(b.c_str());
}

// Carries the count from the command line to main_block, which takes no arguments.
int main_rounds = 5;

void main_block() {
  rounds = main_rounds;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW returns a path that ends in a backslash, so path_of can append a file name
  // directly.
  base = temp;
  kit::outf("processor: %s; %d rounds, medians; 1,000,000 lines a run; ratio = ours / side\n",
            bench::processor_name().c_str(), rounds);
  bench_integers();
  bench_strings();
  bench_reals();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such input, zero and negative counts fall back
  // to 5. At least one round is needed, because bench::median reads an element of its list.
  if (argc > 1) main_rounds = std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
  kit::run_package_program(main_block);
}

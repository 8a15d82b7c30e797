// The run-time's strings against libstdc++'s std::u16string / std::string
// and against calling the OS conversions directly, in one run: each case
// runs ours and the peer interleaved, nine rounds, and reports the medians
// in ns per operation and the median of the rounds' ratios (peer / ours:
// above 1 means ours is faster).
//
//   ./zuln.sh bench            (or build/bin/bench_strings.exe under Wine)

#include <kit/kit.h>

#include "bench.h"
#include <kit/strings.h>
#include <zuln/ustring.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::keep;
using bench::now_ns;
using bench::time_once;

// Also the number of samples behind the floor figure in bench_assign, so that its median rests on
// as many runs as the rows.
constexpr int kRounds = 9;

// The target is text printed beside the figures. Nothing here tests the ratio against it, so a
// missed target does not fail the run.
void report(const char* name, const bench::Medians& m, const char* target) {
  kit::outf("%-46s %11.1f %11.1f %8.2fx   %s\n", name, m.ours, m.peer, m.ratio, target);
}

// ops must equal the operations that one call of either closure performs, because the times are
// divided down to one operation. Cases that pass 1 report the time of the whole call.
void compare(const char* name, double ops, const std::function<void()>& ours,
             const std::function<void()>& peer, const char* target) {
  auto m = bench::interleaved(ours, peer, ops, kRounds);
  report(name, m, target);
}

// The units cycle through 23 consecutive values from base: with u'a' they run from a to w and
// start again, so unit 99 is h (99 % 23 = 7).
std::u16string text_of(int n, char16_t base) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s += static_cast<char16_t>(base + i % 23);
  return s;
}

void bench_assign() {
  const int n = 1000000;
  std::u16string std1 = text_of(100, u'a'), std2 = text_of(100, u'b');
  zuln::UnicodeString s1(std1.data(), 100), s2(std2.data(), 100);
  char16_t* d = nullptr;
  compare(
      "assign 100-unit heap string (_UStrAsg)", n,
      [&] {
        // Each pass makes two assignments, hence the step of 2: n / 2 passes give the n operations
        // reported. Alternating the sources means that d never already holds the string being
        // assigned.
        for (int i = 0; i < n; i += 2) {
          System::_UStrAsg(d, s1.get());
          System::_UStrAsg(d, s2.get());
        }
      },
      [&] {
        // 100 units are too long for the small-string buffer of libstdc++, so each copy allocates,
        // and frees again at the end of the pass.
        for (int i = 0; i < n; ++i) {
          std::u16string c(i & 1 ? std1 : std2);
          keep(c);
        }
      },
      "peer copy-constructs; target >= 20x");
  // d is a bare pointer that still refers to the text of s2 after the last round. No destructor
  // would give that reference up.
  System::_UStrClr(d);
  // The floor of any assignment that follows the protocol: a locked
  // increment, an exchange and a locked decrement, inline.
  int count = 1, *cell = &count;
  // cell points at count from the start, so the exchange hands back the same address and the
  // decrement undoes the increment: count goes 1, 2, 1 in each pass and can run for any number of
  // rounds.
  auto locked_steps = [&] {
    for (int i = 0; i < n; ++i) {
      __atomic_add_fetch(&count, 1, __ATOMIC_SEQ_CST);
      int* old = __atomic_exchange_n(&cell, &count, __ATOMIC_SEQ_CST);
      __atomic_sub_fetch(old, 1, __ATOMIC_SEQ_CST);
    }
  };
  std::vector<double> floors;
  for (int r = 0; r < kRounds; ++r) floors.push_back(time_once(locked_steps, n));
  double floor_ns = bench::median(floors);
  kit::outf("  floor: lock inc + xchg + lock dec inline      %11.1f ns\n", floor_ns);
}

void bench_append() {
  // Both cases build the same 1,000,000 units, in 100,000 appends or in 1,000,000, and the time is
  // given per append.
  for (int piece_len : {10, 1}) {
    const int total = 1000000, ops = total / piece_len;
    std::u16string piece = text_of(piece_len, u'p');
    zuln::UnicodeString zp(piece.data(), piece_len);
    char name[80];
    std::snprintf(name, sizeof name, "append %d-unit pieces to 1M units (_UStrCat)", piece_len);
    compare(
        name, ops,
        [&] {
          // Every round starts from an empty string and ends by releasing it, so all the growth is
          // inside the timing, as it is for the peer's local string.
          char16_t* d = nullptr;
          for (int i = 0; i < ops; ++i) System::_UStrCat(d, zp.get());
          keep(d);
          System::_UStrClr(d);
        },
        [&] {
          std::u16string d;
          for (int i = 0; i < ops; ++i) d.append(piece);
          keep(d);
        },
        piece_len == 10 ? "peer append; target >= 1x" : "peer append; reported");
  }
}

// How much of an append is the allocator's: the same sequence of block
// sizes through _ReallocMem alone.
void bench_realloc_share() {
  const int ops = 100000;
  compare(
      "  of which _ReallocMem growing by 20 bytes", ops,
      [&] {
        void* p = nullptr;
        // Ten units are 20 bytes, so the sizes step from 34 up to 2,000,014 bytes, one call per
        // append. With ops at 100,000, as in the 10-unit case, the two rows can be compared per
        // append.
        for (int i = 1; i <= ops; ++i) System::_ReallocMem(&p, 14 + 20 * i);
        System::_ReallocMem(&p, 0);
      },
      [&] {
        // The peer grows its capacity geometrically, so only a few of its appends reach the
        // allocator.
        std::u16string d;
        for (int i = 0; i < ops; ++i) d.append(10, u'x');
        keep(d);
      },
      "info: the allocator's share of the 10-unit appends");
}

void bench_compare() {
  const int n = 1000000;
  std::u16string x = text_of(100, u'c'), y = x;
  zuln::UnicodeString a1(x.data(), 100), b1(y.data(), 100);
  int sink = 0;
  compare(
      "compare equal 100-unit strings (_UStrCmp)", n,
      [&] {
        for (int i = 0; i < n; ++i) sink += zuln::UnicodeString::compare(a1.get(), b1.get());
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          // x and y do not change in the loop. This keeps the compiler from comparing them once
          // and reusing the result.
          keep(x);
          sink += x.compare(y);
        }
      },
      "peer compare; target >= 2x");
  compare(
      "equality of equal 100-unit strings (_UStrEqual)", n,
      [&] {
        for (int i = 0; i < n; ++i) sink += zuln::UnicodeString::equal(a1.get(), b1.get());
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          keep(x);
          sink += x == y;
        }
      },
      "peer ==; target >= 2x");
  keep(sink);
}

void bench_pos() {
  const int n = 1000000;
  struct Case {
    const char* name;
    char16_t fill;
    std::u16string needle;
  } cases[] = {{"Pos, needle's first unit absent elsewhere", u'a', u"XYZWV"},
               {"Pos, needle's first unit frequent", u'a', u"abcde"}};
  for (const Case& c : cases) {
    // The needle occurs only in the last five units, so a search has to cross the whole text. With
    // the fill u'a', XYZWV finds no first-unit match on the way, while abcde finds one at every
    // position and fails on its second unit. Needles must be five units long, as the lengths here
    // are fixed.
    std::u16string hay(n - 5, c.fill);
    hay += c.needle;
    zuln::UnicodeString zh(hay.data(), n), zn(c.needle.data(), 5);
    int32_t found = 0;
    size_t sfound = 0;
    compare(
        c.name, 1,
        [&] {
          found = System::Pos(zn.get(), zh.get());
          keep(found);
        },
        [&] {
          sfound = hay.find(c.needle);
          keep(sfound);
        },
        "peer find, ns per search; target >= 2x");
    // Pos counts from 1 and find from 0, so the same match is 999,996 for ours and 999,995 for the
    // peer.
    if (found != n - 4 || sfound != static_cast<size_t>(n - 5))
      kit::outf("  !! wrong answer: %d / %u\n", found, static_cast<unsigned>(sfound));
  }
}

void bench_conversions() {
  const int n = 1 << 20;  // 1 MB of 8-bit text
  std::u16string ascii, latin;
  for (int i = 0; i < n; ++i) ascii += static_cast<char16_t>(0x20 + i % 95);
  // Every fifth unit lies in 0xC0 to 0xFF, which takes one byte in 1252 but two in UTF-8. The
  // UTF-8 form is therefore 1,258,291 bytes for 1,048,576 units.
  for (int i = 0; i < n; ++i)
    latin += static_cast<char16_t>(i % 5 == 4 ? 0xC0 + i % 64 : 0x20 + i % 95);
  struct Case {
    const char* name;
    const std::u16string* text;
    uint16_t cp;
  } cases[] = {{"ASCII     <-> 1252", &ascii, 1252},
               {"ASCII     <-> UTF-8", &ascii, 65001},
               {"Latin-1   <-> 1252", &latin, 1252},
               {"Latin-1   <-> UTF-8", &latin, 65001}};
  for (const Case& c : cases) {
    const std::u16string& t = *c.text;
    int units = static_cast<int>(t.size());
    zuln::UnicodeString w(t.data(), units);
    zuln::AnsiString bytes(w, c.cp);
    int nbytes = bytes.length();
    std::vector<char> out(nbytes);
    std::vector<char16_t> wout(units);
    char name[80];
    // UTF-16 -> 8-bit: measure, allocate the exact size, convert (both).
    std::snprintf(name, sizeof name, "%s  UTF-16 -> 8-bit (_LStrFromUStr)", c.name);
    compare(
        name, 1,
        [&] {
          zuln::AnsiString r(w, c.cp);
          keep(r);
        },
        [&] {
          // The first call has no output buffer and only returns the size needed; the second
          // converts into a block of that size.
          int m = WideCharToMultiByte(c.cp, 0, reinterpret_cast<const wchar_t*>(t.data()), units,
                                      nullptr, 0, nullptr, nullptr);
          char* p = static_cast<char*>(std::malloc(m + 1));
          WideCharToMultiByte(c.cp, 0, reinterpret_cast<const wchar_t*>(t.data()), units, p, m,
                              nullptr, nullptr);
          keep(p);
          std::free(p);
        },
        "peer: OS measure+convert; overhead <= 10%");
    std::snprintf(name, sizeof name, "%s  8-bit -> UTF-16 (_UStrFromLStr)", c.name);
    compare(
        name, 1,
        [&] {
          zuln::UnicodeString r(bytes);
          keep(r);
        },
        [&] {
          // No measuring call is needed: neither code page yields more UTF-16 units than it has
          // bytes, so nbytes + 1 units are enough.
          char16_t* p = static_cast<char16_t*>(std::malloc((nbytes + 1) * 2));
          MultiByteToWideChar(c.cp, 0, bytes.get(), nbytes, reinterpret_cast<wchar_t*>(p),
                              nbytes + 1);
          keep(p);
          std::free(p);
        },
        "peer: OS convert into a buffer; overhead <= 10%");
  }
}

void main_block() {
  bench::print_processor();
  // The widths match those in report(), where the ratio's 8 columns and its x fill the 9 given
  // here.
  kit::outf("%-46s %11s %11s %9s\n", "case", "zuln ns/op", "peer ns/op", "ratio");
  bench_assign();
  bench_append();
  // Its row is worded as a share of the 10-unit appends, so it has to follow bench_append.
  bench_realloc_share();
  bench_compare();
  bench_pos();
  bench_conversions();
  System::_Halt(0);
}

}  // namespace

int main() { kit::run_package_program(main_block); }

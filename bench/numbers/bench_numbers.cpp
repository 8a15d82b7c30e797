// Integer and floating-point text and the 64-bit divisions against their
// peers in the same run: std::to_chars / std::from_chars (libstdc++, linked
// into this program), msvcrt's _snprintf, strtol and strtod (through
// GetProcAddress), and libgcc's __divdi3, __udivdi3, __moddi3, __umoddi3
// (the compiler's own operators).
//
// Each case runs over a fixed table of 1024 random inputs; a round times
// the whole table for one side, the rounds alternate (ours, peer, ours, ...)
// 15 times, and each figure is the median in ns per call. The ratio is
// peer time / our time: above 1.0 we are faster. Our routines are called
// through the import library's thunks, as compiled code calls them.

#include <kit/kit.h>
#include <kit/rng.h>
#include <zuln/ustring.h>

#include "bench.h"

#include <windows.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
// libgcc exports these under C linkage. Declaring them by name makes the peer loops in division()
// plain calls, whatever code the / and % operators would turn into.
int64_t __divdi3(int64_t, int64_t);
uint64_t __udivdi3(uint64_t, uint64_t);
int64_t __moddi3(int64_t, int64_t);
uint64_t __umoddi3(uint64_t, uint64_t);
}

namespace {

// per_call divides by this, so an operation handed to compare() has to make exactly kN calls per
// invocation; a table of another length would skew the figures.
constexpr int kN = 1024;
constexpr int kRounds = 15;
// Being unsigned, it wraps modulo 2^64, so negative results and overflowing sums can be added
// without undefined behaviour.
uint64_t sink;  // printed at the end, so no result is optimised away

using SnprintfFn = int (*)(char*, size_t, const char*, ...);
using StrtolFn = long (*)(const char*, char**, int);
using StrtodFn = double (*)(const char*, char**);
// These three pointers stay null until main_block fills them, which has to happen before int_text
// or float_text runs.
SnprintfFn crt_snprintf;
StrtolFn crt_strtol;
StrtodFn crt_strtod;

// Times reps passes of op, each covering the whole table, and returns ns per single call. With
// reps 4 the divisor is 4 * 1024 = 4096, so 40960 ns elapsed gives 10 ns. The cost of the loop and
// of updating sink is part of the figure on both sides.
template <class Op>
double per_call(Op op, int reps) {
  double t0 = bench::now_ns();
  for (int r = 0; r < reps; ++r) op();
  return (bench::now_ns() - t0) / (double(reps) * kN);
}

// Ours against each peer, interleaved; prints one line per peer.
template <class Ours, class... Peers>
void compare(const char* what, Ours ours, std::initializer_list<const char*> names,
             Peers... peers) {
  // There must be at least one peer, since the count sizes an array. The names list must hold as
  // many entries as there are peers, in the same order, because the print loop indexes it without
  // a check.
  constexpr int npeers = sizeof...(Peers);
  std::vector<double> mine;
  std::vector<double> theirs[npeers];
  // Four passes make one sample of 4096 calls, which spreads the timer's own cost and granularity
  // thinly over them.
  int reps = 4;
  // One untimed pass of each side loads the tables and code into the caches, so the first round
  // isn't slower than the others.
  ours();
  (peers(), ...);
  for (int round = 0; round < kRounds; ++round) {
    mine.push_back(per_call(ours, reps));
    // The comma fold runs the peers strictly left to right, so i follows the peer's position and
    // each sample lands in the vector that later pairs with names[i].
    int i = 0;
    ((theirs[i++].push_back(per_call(peers, reps))), ...);
  }
  // Taken once and used on each peer's line, so the ratios of one case share a denominator: ours
  // 10 ns against a peer's 25 ns prints 2.50.
  double m = bench::median(mine);
  const char* const* name = names.begin();
  for (int i = 0; i < npeers; ++i) {
    double t = bench::median(theirs[i]);
    std::printf("%-44s %8.1f ns  %-22s %8.1f ns  ratio %5.2f\n", what, m, name[i], t, t / m);
  }
}

// The first draw is widened before the shift, so its bits move into the upper half instead of
// being shifted out.
uint64_t rand64(kit::Rng& rng) { return uint64_t(rng.next()) << 32 | rng.next(); }

// The fixed seed gives the same inputs on each run. Text output is timed first; the parsing cases
// then reuse the 64-bit values as their source.
void int_text() {
  kit::Rng rng{1};
  std::vector<int32_t> i32(kN);
  std::vector<int64_t> i64(kN);
  for (int i = 0; i < kN; ++i) {
    // The arithmetic shift keeps the sign and shrinks the magnitude by a random power of two,
    // which varies the digit count. A shift of 28 leaves -8 to 7, and one of 31 leaves 0 or -1.
    i32[i] = int32_t(rng.next()) >> rng.below(32);
    i64[i] = int64_t(rand64(rng)) >> rng.below(64);
  }
  // Our routines write a length byte at index 0 and the characters after it, so 256 bytes hold the
  // longest possible text of 255.
  uint8_t sbuf[256];
  char cbuf[32];
  compare(
      "_Str0Long (random lengths)",
      [&] {
        for (int32_t v : i32) System::_Str0Long(v, sbuf), sink += sbuf[0];
      },
      {"std::to_chars", "msvcrt _snprintf"},
      [&] {
        // to_chars writes no terminator and returns the end of the text, so the difference is the
        // length. An int64 needs at most 20 characters, well inside the 32.
        for (int32_t v : i32) sink += std::to_chars(cbuf, cbuf + 32, v).ptr - cbuf;
      },
      [&] {
        for (int32_t v : i32) sink += crt_snprintf(cbuf, 32, "%d", v);
      });
  // Without the shift the values are uniform over 64 bits, so about nine in ten have 19 digits and
  // the case measures long texts.
  std::vector<int64_t> big(kN);
  for (int i = 0; i < kN; ++i) big[i] = int64_t(rand64(rng));
  compare(
      "_Str0Int64 (full range)",
      [&] {
        for (int64_t v : big) System::_Str0Int64(v, sbuf), sink += sbuf[0];
      },
      {"std::to_chars"},
      [&] {
        for (int64_t v : big) sink += std::to_chars(cbuf, cbuf + 32, v).ptr - cbuf;
      });
  compare(
      "_Str0Int64 (random lengths)",
      [&] {
        for (int64_t v : i64) System::_Str0Int64(v, sbuf), sink += sbuf[0];
      },
      {"std::to_chars"},
      [&] {
        for (int64_t v : i64) sink += std::to_chars(cbuf, cbuf + 32, v).ptr - cbuf;
      });

  // Parsing: the same digits as UTF-16 UnicodeStrings (ours) and as 8-bit
  // zero-terminated texts (the peers).
  auto texts = [&](auto& values, std::vector<zuln::UnicodeString>& u, std::vector<std::string>& a) {
    // Both forms come from the same characters in cbuf, so ours and the peers parse identical
    // digits. Widening char by char is enough because a sign and digits are ASCII.
    for (auto v : values) {
      char* e = std::to_chars(cbuf, cbuf + 32, v).ptr;
      a.emplace_back(cbuf, e);
      std::u16string w(cbuf, e);
      u.emplace_back(w.data(), int32_t(w.size()));
    }
  };
  // Drawn afresh without a shift, unlike i32, so that most of the texts have nine or ten digits.
  std::vector<int32_t> full32(kN);
  for (int i = 0; i < kN; ++i) full32[i] = int32_t(rng.next());
  std::vector<zuln::UnicodeString> u32, u64;
  std::vector<std::string> a32, a64;
  texts(full32, u32, a32);
  texts(big, u64, a64);
  compare(
      "_ValLong (full-range int32, UTF-16)",
      [&] {
        int32_t code;
        for (auto& s : u32) sink += System::_ValLong(s.get(), code) + code;
      },
      {"std::from_chars", "msvcrt strtol"},
      [&] {
        for (auto& s : a32) {
          // from_chars writes v only when it succeeds. It does for these texts, since to_chars
          // produced them from values of the same type.
          int32_t v;
          std::from_chars(s.data(), s.data() + s.size(), v);
          sink += v;
        }
      },
      [&] {
        // long has 32 bits on Windows, so it holds these int32 values exactly.
        for (auto& s : a32) sink += crt_strtol(s.c_str(), nullptr, 10);
      });
  compare(
      "_ValInt64 (full-range int64, UTF-16)",
      [&] {
        int32_t code;
        for (auto& s : u64) sink += System::_ValInt64(s.get(), code) + code;
      },
      {"std::from_chars"},
      [&] {
        for (auto& s : a64) {
          int64_t v;
          std::from_chars(s.data(), s.data() + s.size(), v);
          sink += v;
        }
      });
}

void division() {
  kit::Rng rng{2};
  // Parallel arrays: a[i] is divided by b[i]. The three sets separate operand sizes, on which the
  // speed of a 64-bit division routine can depend.
  struct Set {
    const char* name;
    std::vector<int64_t> a, b;
  } sets[3] = {{"full range"}, {"32-bit divisor"}, {"both in 32 bits"}};
  for (int i = 0; i < kN; ++i) {
    int64_t a = int64_t(rand64(rng)), b = int64_t(rand64(rng));
    // A zero divisor is replaced by 1 here and in the other sets, because dividing by zero would
    // fault or be undefined.
    sets[0].a.push_back(a), sets[0].b.push_back(b ? b : 1);
    // Going through int32_t sign-extends the draw, so the divisor lies between -2^31 and 2^31 - 1
    // while the dividend keeps its 64 bits.
    int64_t d = int32_t(rng.next());
    sets[1].a.push_back(a), sets[1].b.push_back(d ? d : 1);
    int64_t x = int32_t(rng.next()), y = int32_t(rng.next());
    sets[2].a.push_back(x), sets[2].b.push_back(y ? y : 1);
  }
  for (Set& s : sets) {
    char what[64];
    const int64_t* a = s.a.data();
    const int64_t* b = s.b.data();
    std::snprintf(what, sizeof what, "_lldiv (%s)", s.name);
    compare(
        what,
        [&] {
          for (int i = 0; i < kN; ++i) sink += System::_lldiv(a[i], b[i]);
        },
        {"__divdi3"},
        [&] {
          for (int i = 0; i < kN; ++i) sink += __divdi3(a[i], b[i]);
        });
    std::snprintf(what, sizeof what, "_llmod (%s)", s.name);
    compare(
        what,
        [&] {
          for (int i = 0; i < kN; ++i) sink += System::_llmod(a[i], b[i]);
        },
        {"__moddi3"},
        [&] {
          for (int i = 0; i < kN; ++i) sink += __moddi3(a[i], b[i]);
        });
    // Viewing int64_t data as uint64_t is allowed by the aliasing rules and keeps the bit
    // patterns, so the nonzero divisors stay nonzero.
    const uint64_t* ua = reinterpret_cast<const uint64_t*>(a);
    const uint64_t* ub = reinterpret_cast<const uint64_t*>(b);
    // Unsigned sets: the 32-bit cases as unsigned 32-bit values.
    std::vector<uint64_t> ua2(ua, ua + kN), ub2(ub, ub + kN);
    if (&s != &sets[0])
      for (int i = 0; i < kN; ++i) {
        // Sign extension makes a negative divisor huge when read as unsigned, so only its low word
        // is kept: -5 becomes 4294967291 rather than 2^64 - 5. The dividend is cut the same way
        // for the last set alone; the middle set keeps 64-bit dividends.
        ub2[i] = uint32_t(ub2[i]) ? uint32_t(ub2[i]) : 1;
        if (&s == &sets[2]) ua2[i] = uint32_t(ua2[i]);
      }
    const uint64_t* p = ua2.data();
    const uint64_t* q = ub2.data();
    std::snprintf(what, sizeof what, "_lludiv (%s)", s.name);
    compare(
        what,
        [&] {
          for (int i = 0; i < kN; ++i) sink += System::_lludiv(p[i], q[i]);
        },
        {"__udivdi3"},
        [&] {
          for (int i = 0; i < kN; ++i) sink += __udivdi3(p[i], q[i]);
        });
    std::snprintf(what, sizeof what, "_llumod (%s)", s.name);
    compare(
        what,
        [&] {
          for (int i = 0; i < kN; ++i) sink += System::_llumod(p[i], q[i]);
        },
        {"__umoddi3"},
        [&] {
          for (int i = 0; i < kN; ++i) sink += __umoddi3(p[i], q[i]);
        });
  }
}

// Gives the checksum an integer to add. Converting the value itself would be undefined for doubles
// beyond the range of uint64_t, such as 1e300, while copying the bits works for all of them.
uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Widens byte by byte, which is right only for ASCII; the numeric texts passed here contain
// nothing else.
zuln::UnicodeString utf16(const std::string& a) {
  std::u16string w(a.begin(), a.end());
  return zuln::UnicodeString(w.data(), int32_t(w.size()));
}

void float_text() {
  kit::Rng rng{3};
  std::vector<double> dbl(kN);
  std::vector<long double> ext(kN);
  for (int i = 0; i < kN; ++i) {
    // The mask clears the sign and the lowest bit of the exponent field. A field of 2047, which
    // would mean infinity or NaN, becomes 2046, and the values are never negative, which the text
    // offsets below rely on.
    uint64_t bits = rand64(rng) & 0x7FEFFFFFFFFFFFFFull;  // finite doubles of every exponent
    std::memcpy(&dbl[i], &bits, 8);
    long double e = 0;
    // The 80-bit format stores its leading mantissa bit explicitly, so bit 63 is set to make a
    // normal number.
    uint64_t m = rand64(rng) | (1ull << 63);
    // 0x3FFF is the exponent bias, so the exponent runs from -4000 to 3999. The biased sum stays
    // between 12383 and 20382, below bit 15, where the random sign goes.
    uint16_t se = uint16_t(0x3FFF - 4000 + rng.below(8000)) | uint16_t((rng.next() & 1) << 15);
    std::memcpy(&e, &m, 8);
    std::memcpy(reinterpret_cast<char*>(&e) + 8, &se, 2);
    ext[i] = e;
  }
  uint8_t sbuf[256];
  char cbuf[64];
  compare(
      "_Str2Ext (random doubles, width 25)",
      [&] {
        for (double v : dbl) System::_Str2Ext(v, 25, -1, sbuf), sink += sbuf[3];
      },
      {"to_chars 17 digits", "to_chars shortest", "msvcrt %.17g"},
      [&] {
        // Scientific precision counts the digits after the point, so 16 gives 17 significant
        // digits, as many as width 25 gives on our side.
        for (double v : dbl)
          sink += std::to_chars(cbuf, cbuf + 64, v, std::chars_format::scientific, 16).ptr - cbuf;
      },
      [&] {
        for (double v : dbl) sink += std::to_chars(cbuf, cbuf + 64, v).ptr - cbuf;
      },
      [&] {
        for (double v : dbl) sink += crt_snprintf(cbuf, 64, "%.17g", v);
      });
  compare(
      "_Str2Ext (random extendeds, width 26)",
      [&] {
        for (long double v : ext) System::_Str2Ext(v, 26, -1, sbuf), sink += sbuf[3];
      },
      {"to_chars(long double) 18 d."},
      [&] {
        for (long double v : ext)
          sink += std::to_chars(cbuf, cbuf + 64, v, std::chars_format::scientific, 17).ptr - cbuf;
      });
  // How often the language's digits differ from the correctly rounded ones
  // (to_chars) at 17 and at 15 significant digits (widths 25 and 23).
  for (int digits : {17, 15}) {
    // Reseeding inside the loop makes the 17-digit and the 15-digit counts run over the same
    // 200000 values.
    kit::Rng r{77};
    int differ = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
      uint64_t bits = rand64(r) & 0x7FEFFFFFFFFFFFFFull;
      double v;
      std::memcpy(&v, &bits, 8);
      System::_Str2Ext(v, digits + 8, -1, sbuf);
      // Only the mantissa is compared: one digit, the point and digits - 1 more, which is 18
      // characters for 17 digits. The exponents are left out.
      std::string ours(reinterpret_cast<char*>(sbuf + 2), digits + 1);  // d.ddd...
      char* e = std::to_chars(cbuf, cbuf + 64, v, std::chars_format::scientific, digits - 1).ptr;
      differ += ours != std::string(cbuf, std::min<ptrdiff_t>(e - cbuf, digits + 1));
    }
    std::printf("%-44s %d of %d (%.3f%%)\n",
                digits == 17 ? "17-digit texts unlike the correctly rounded"
                             : "15-digit texts unlike the correctly rounded",
                differ, n, 100.0 * differ / n);
  }
  // Parsing the 17-digit texts _Str2Ext wrote (UTF-16 for us, the same
  // characters in 8 bits for the peers, leading space dropped).
  auto parse_case = [&](const char* what, const std::vector<std::string>& texts) {
    // The UTF-16 copies are made before compare() starts, so the timing covers parsing and not
    // conversion.
    std::vector<zuln::UnicodeString> u;
    for (auto& t : texts) u.push_back(utf16(t));
    compare(
        what,
        [&] {
          int32_t code;
          for (auto& t : u) sink += bits_of(double(System::_ValExt(t.get(), code))) + code;
        },
        {"from_chars(double)", "msvcrt strtod"},
        [&] {
          for (auto& t : texts) {
            double d;
            std::from_chars(t.data(), t.data() + t.size(), d);
            sink += bits_of(d);
          }
        },
        [&] {
          for (auto& t : texts) sink += bits_of(crt_strtod(t.c_str(), nullptr));
        });
  };
  std::vector<std::string> seventeen, moderate, longer, halfway;
  for (int i = 0; i < kN; ++i) {
    System::_Str2Ext(dbl[i], 25, -1, sbuf);
    // Index 1 holds the leading space, so the text starts at index 2 and is one shorter than the
    // length byte. The space has to go because from_chars doesn't skip white space.
    std::string t(reinterpret_cast<char*>(sbuf + 2), sbuf[0] - 1);
    seventeen.push_back(t);
    // The same 17 digits with an exponent within +-27 (the fast path).
    moderate.push_back(t.substr(0, t.find('E')) + "E" + std::to_string(int(rng.below(40)) - 20));
    // Inserts 31 more digits before the original exponent, making 17 + 31 = 48, far more than a
    // 64-bit integer can hold.
    longer.push_back(t.substr(0, t.find('E')) + "3141592653589793238462643383279" +
                     t.substr(t.find('E')));
  }
  for (int i = 0; i < kN; ++i) {  // 2^53 + odd: halfway between two doubles, and just beside
    // Between 2^53 and 2^54 doubles are 2 apart, so an odd integer is an exact tie.
    // 9007199254740993 lies between ...992 and ...994 and goes to ...992 under ties-to-even; the
    // tail added for even i puts it just above the tie, so ...994 is nearest.
    uint64_t n = (1ull << 53) + 2 * rng.below(1u << 30) + 1;
    std::string t = std::to_string(n);
    halfway.push_back(i % 2 ? t : t + ".00000000000000000001");
  }
  parse_case("_ValExt (17 digits, any exponent)", seventeen);
  parse_case("_ValExt (17 digits, exponent -20..19)", moderate);
  parse_case("_ValExt (48 digits)", longer);
  parse_case("_ValExt (halfway and just above)", halfway);
}

// Through printf like the rest of this table, so the lines stay in order.
void print_processor() { std::printf("processor: %s\n", bench::processor_name().c_str()); }

// The library is loaded and the peers are looked up before the first case calls them. The module
// handle is never released, because the pointers are used until the end.
void main_block() {
  HMODULE crt = LoadLibraryA("msvcrt.dll");
  crt_snprintf = reinterpret_cast<SnprintfFn>(GetProcAddress(crt, "_snprintf"));
  crt_strtol = reinterpret_cast<StrtolFn>(GetProcAddress(crt, "strtol"));
  crt_strtod = reinterpret_cast<StrtodFn>(GetProcAddress(crt, "strtod"));
  print_processor();
  std::printf("median of %d interleaved rounds over %d random inputs; ratio = peer / ours\n\n",
              kRounds, kN);
  int_text();
  std::printf("\n");
  division();
  std::printf("\n");
  float_text();
  std::printf("\n(checksum %llu)\n", static_cast<unsigned long long>(sink));
}

}  // namespace

int main() {
  System::IsConsole = true;
  kit::run_package_program(main_block);
}

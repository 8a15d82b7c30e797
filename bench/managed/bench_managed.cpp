// Managed data against the C++ standard library in one run: record copies
// through type information against a struct's copy constructor, records
// built from values, dynamic-array growth against std::vector, and copies
// of string arrays. Each case runs ours and the peer interleaved, nine
// rounds, and reports the medians in ns per operation and their ratio
// (peer / ours: above 1 means ours is faster).
//
//   ./zuln.sh bench            (or build/bin/bench_managed.exe under Wine)

#include <kit/kit.h>
#include <kit/typeinfo.h>

#include "bench.h"

#include <zuln/zuln.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace System;
using bench::keep;
using bench::now_ns;
using bench::time_once;

// Used for the interleaved comparisons and for the separate floor timings alike, so both rest on
// the same number of samples. An odd count gives a median that is one real sample: the fifth of
// nine once sorted.
constexpr int kRounds = 9;

// The column widths must agree with the heading printed in main_block: the ratio takes 8
// characters plus the "x", which fills the heading's 9.
void report(const char* name, const bench::Medians& m, const char* target) {
  kit::outf("%-50s %10.1f %10.1f %8.2fx   %s\n", name, m.ours, m.peer, m.ratio, target);
}

// ops is the number of operations one call of either callable performs, so both must do the same
// amount of work. With 20 repetitions over 1000 records it is 20000.
void compare(const char* name, double ops, const std::function<void()>& ours,
             const std::function<void()>& peer, const char* target) {
  auto m = bench::interleaved(ours, peer, ops, kRounds);
  report(name, m, target);
}

// ---- The record: {int; two 20-unit strings; 10 ints; double} -------------------
struct Rec {
  int32_t id;
  char16_t* first;
  char16_t* second;
  void* numbers;  // TArray<Integer>
  double weight;
};
// The peer of Rec, with the same five fields held in types that own their storage.
struct StdRec {
  int32_t id;
  std::u16string first, second;
  std::vector<int32_t> numbers;
  double weight;
};

// Twenty units do not fit the small-string buffer of the common standard libraries, so each peer
// string needs a heap block, as ours does. The terminator is left out because callers pass the
// length 20.
const char16_t kFirst[] = u"abcdefghijklmnopqrst";
const char16_t kSecond[] = u"ABCDEFGHIJKLMNOPQRST";
constexpr int kLive = 1000;

// Builds the type information once, on the first call. The arena is static because the returned
// pointer refers to data it holds. Only the three managed fields are listed with their offsets; id
// and weight need no reference counting.
PTypeInfo rec_type() {
  static kit::TypeArena arena;
  static PTypeInfo t = [] {
    const kit::CommonTypes& c = kit::common_types();
    PTypeInfo r = arena.record("TRec", sizeof(Rec),
                               {{c.ustring, offsetof(Rec, first)},
                                {c.ustring, offsetof(Rec, second)},
                                {c.int_array, offsetof(Rec, numbers)}});
    arena.seal();
    return r;
  }();
  return t;
}

// The record must already be initialised or finalised, because the string and array calls act on
// the fields' current values. Record 7, for example, gets the numbers 7 to 16 and the weight 3.5.
void build(Rec& r, int i) {
  r.id = i;
  _UStrFromPWCharLen(r.first, kFirst, 20);
  _UStrFromPWCharLen(r.second, kSecond, 20);
  int32_t ten = 10;
  DynArraySetLength(r.numbers, kit::common_types().int_array, 1, &ten);
  // Read only after the length is set, since that call stores the new block's address in the
  // field.
  auto* n = static_cast<int32_t*>(r.numbers);
  for (int k = 0; k < 10; ++k) n[k] = i + k;
  r.weight = i * 0.5;
}

// Constructs into storage that holds no live object. A caller reusing a slot must run the
// destructor first, or the old strings and vector leak.
void build(StdRec* r, int i) {
  std::vector<int32_t> n(10);
  for (int k = 0; k < 10; ++k) n[k] = i + k;
  new (r) StdRec{i, std::u16string(kFirst, 20), std::u16string(kSecond, 20), std::move(n), i * 0.5};
}

// Shares one set of source records between the copy comparison and the floor timing, then uses a
// separate live set for the build comparison. Rec has no destructor, so everything managed is
// released by hand at the end.
void bench_records() {
  PTypeInfo t = rec_type();
  std::vector<Rec> src(kLive), dst(kLive);
  for (int i = 0; i < kLive; ++i) {
    _InitializeRecord(&src[i], t);
    _InitializeRecord(&dst[i], t);
    build(src[i], i);
  }
  std::vector<StdRec> std_src;
  for (int i = 0; i < kLive; ++i) {
    std_src.push_back({});
    // Ends the default-constructed element so that build can construct in its place. The slot is
    // live again before the next push_back, which may move the existing elements.
    std_src.back().~StdRec();
    build(&std_src.back(), i);
  }
  // Raw storage, so the peer's loop pays for exactly one copy construction and one destruction per
  // record.
  alignas(StdRec) static unsigned char std_dst[kLive][sizeof(StdRec)];
  const int reps = 20;
  compare(
      "record copy into empty + finalise (_CopyRecord)", reps * kLive,
      [&] {
        for (int r = 0; r < reps; ++r)
          for (int i = 0; i < kLive; ++i) {
            _CopyRecord(&dst[i], &src[i], t);
            // Empties the destination again, so that every copy, in every repetition, lands in an
            // empty record.
            _FinalizeRecord(&dst[i], t);
          }
      },
      [&] {
        for (int r = 0; r < reps; ++r)
          for (int i = 0; i < kLive; ++i) {
            auto* d = new (std_dst[i]) StdRec(std_src[i]);
            keep(*d);
            d->~StdRec();
          }
      },
      "peer copy-constructs and destroys; target >= 8x");

  // What the copy cannot avoid: three locked increments and three locked
  // decrements on the live set's counts, inline.
  std::vector<double> floors, copies, fins;
  for (int r = 0; r < kRounds; ++r) {
    floors.push_back(time_once(
        [&] {
          for (int k = 0; k < reps; ++k)
            for (int i = 0; i < kLive; ++i) {
              // The reference count is the 32-bit integer 8 bytes before the first character or
              // element, hence two int32_t steps back. Each count goes up and down once, so the
              // source records end unchanged.
              auto* c1 = reinterpret_cast<int32_t*>(src[i].first) - 2;
              auto* c2 = reinterpret_cast<int32_t*>(src[i].second) - 2;
              auto* c3 = static_cast<int32_t*>(src[i].numbers) - 2;
              __atomic_add_fetch(c1, 1, __ATOMIC_SEQ_CST);
              __atomic_add_fetch(c2, 1, __ATOMIC_SEQ_CST);
              __atomic_add_fetch(c3, 1, __ATOMIC_SEQ_CST);
              __atomic_sub_fetch(c1, 1, __ATOMIC_SEQ_CST);
              __atomic_sub_fetch(c2, 1, __ATOMIC_SEQ_CST);
              __atomic_sub_fetch(c3, 1, __ATOMIC_SEQ_CST);
            }
        },
        reps * kLive));
    // Copying all records and then finalising them all lets the two halves be timed apart. The
    // finalise pass must follow in the same round, as it leaves dst empty for the next one.
    copies.push_back(time_once(
        [&] {
          for (int i = 0; i < kLive; ++i) _CopyRecord(&dst[i], &src[i], t);
        },
        kLive));
    fins.push_back(time_once(
        [&] {
          for (int i = 0; i < kLive; ++i) _FinalizeRecord(&dst[i], t);
        },
        kLive));
  }
  kit::outf(
      "  floor: 3 locked inc + 3 locked dec inline     %10.1f ns; copy alone %.1f, finalise alone "
      "%.1f\n",
      bench::median(floors), bench::median(copies), bench::median(fins));

  // Built from values and finalised in place, 1000 of them live throughout.
  std::vector<Rec> live(kLive);
  alignas(StdRec) static unsigned char std_live[kLive][sizeof(StdRec)];
  for (int i = 0; i < kLive; ++i) {
    _InitializeRecord(&live[i], t);
    build(live[i], i);
    build(reinterpret_cast<StdRec*>(std_live[i]), i);
  }
  compare(
      "record built from values + finalised (blocks freed)", reps * kLive,
      [&] {
        for (int r = 0; r < reps; ++r)
          for (int i = 0; i < kLive; ++i) {
            _FinalizeRecord(&live[i], t);
            // Relies on the finalised record being ready for assignment without another
            // _InitializeRecord. Adding r varies the contents between repetitions.
            build(live[i], i + r);
          }
      },
      [&] {
        for (int r = 0; r < reps; ++r)
          for (int i = 0; i < kLive; ++i) {
            auto* p = reinterpret_cast<StdRec*>(std_live[i]);
            p->~StdRec();
            build(p, i + r);
          }
      },
      "peer destroys and constructs; target >= 4x");
  // dst is already empty here, so finalising it releases nothing. The objects in std_live need
  // explicit destructor calls because they sit in raw storage, while std_src cleans up after
  // itself.
  for (int i = 0; i < kLive; ++i) {
    _FinalizeRecord(&src[i], t);
    _FinalizeRecord(&dst[i], t);
    _FinalizeRecord(&live[i], t);
    reinterpret_cast<StdRec*>(std_live[i])->~StdRec();
  }
}

// ---- Growth ----------------------------------------------------------------------------
void bench_growth() {
  PTypeInfo ints = kit::common_types().int_array;
  const int n = 1000000;
  compare(
      "grow by one to 10^6 ints (DynArraySetLength)", n,
      [&] {
        void* a = nullptr;
        for (int32_t len = 1; len <= n; ++len) {
          // With one dimension, the address of len serves as the whole list of lengths.
          DynArraySetLength(a, ints, 1, &len);
          static_cast<int32_t*>(a)[len - 1] = len;
        }
        keep(a);
        _DynArrayClear(a, ints);
      },
      [&] {
        std::vector<int32_t> v;
        for (int32_t len = 1; len <= n; ++len) v.push_back(len);
        keep(v);
      },
      "peer push_back; target ours <= 2.5x its time (>= 0.40x)");

  // What a growth by one cannot avoid: one _ReallocMem of the block.
  std::vector<double> floors;
  for (int r = 0; r < kRounds; ++r)
    floors.push_back(time_once(
        [&] {
          void* p = nullptr;
          for (int32_t len = 1; len <= n; ++len) {
            // The extra 8 bytes stand for the array header, so the newest integer is at index len
            // + 1. For len 1 the block is 12 bytes and the index is 2.
            _ReallocMem(&p, 8 + 4 * len);
            static_cast<int32_t*>(p)[len + 1] = len;
          }
          _FreeMem(p);
        },
        n));
  kit::outf("  floor: _ReallocMem by 4 bytes alone          %10.1f ns\n", bench::median(floors));

  // An operation count of 1 makes the figure the time of the whole run: 20 doublings, from 1 to
  // 1048576 elements.
  compare(
      "double from 1 to 2^20 ints (DynArraySetLength)", 1,
      [&] {
        void* a = nullptr;
        int32_t len = 1;
        DynArraySetLength(a, ints, 1, &len);
        while (len < (1 << 20)) {
          len *= 2;
          DynArraySetLength(a, ints, 1, &len);
        }
        keep(a);
        _DynArrayClear(a, ints);
      },
      [&] {
        std::vector<int32_t> v(1);
        while (v.size() < (1u << 20)) v.resize(2 * v.size());
        keep(v);
      },
      "ns per whole run; peer resize(2*size()); target >= 1.0x");
}

// ---- Copies of string arrays ----------------------------------------------------------------
void bench_string_arrays() {
  PTypeInfo strs = kit::common_types().ustring_array;
  const int n = 1000;
  void* a = nullptr;
  int32_t len = n;
  DynArraySetLength(a, strs, 1, &len);
  std::vector<std::u16string> v;
  for (int i = 0; i < n; ++i) {
    // Setting the length left each element an empty string, so it can be assigned directly.
    _UStrFromPWCharLen(static_cast<char16_t**>(a)[i], kFirst, 20);
    v.emplace_back(kFirst, 20);
  }
  const int reps = 50;
  compare(
      "copy + clear 1000 strings (_DynArrayCopy), per element", reps * n,
      [&] {
        for (int r = 0; r < reps; ++r) {
          // Each repetition starts from a null destination and clears it afterwards, so a is again
          // the only array holding its strings.
          void* c = nullptr;
          _DynArrayCopy(a, strs, c);
          keep(c);
          _DynArrayClear(c, strs);
        }
      },
      [&] {
        for (int r = 0; r < reps; ++r) {
          std::vector<std::u16string> c(v);
          keep(c);
        }
      },
      "peer copies a vector; target >= 10x");
  // What the copy and clear cannot avoid: a locked increment and a locked
  // decrement per string.
  std::vector<double> floors;
  for (int r = 0; r < kRounds; ++r)
    floors.push_back(time_once(
        [&] {
          for (int k = 0; k < reps; ++k)
            for (int i = 0; i < n; ++i) {
              auto* c = reinterpret_cast<int32_t*>(static_cast<char16_t**>(a)[i]) - 2;
              __atomic_add_fetch(c, 1, __ATOMIC_SEQ_CST);
              __atomic_sub_fetch(c, 1, __ATOMIC_SEQ_CST);
            }
        },
        reps * n));
  kit::outf("  floor: locked inc + locked dec per string    %10.1f ns\n", bench::median(floors));
  // Must come after the floor loop, which reads the counts of these strings.
  _DynArrayClear(a, strs);
}

void main_block() {
  bench::print_processor();
  kit::outf(
      "method: medians of %d interleaved rounds, ns per operation; ratio = peer / ours, "
      "the median of the rounds' ratios\n",
      kRounds);
  kit::outf("%-50s %10s %10s %9s\n", "case", "zuln ns", "peer ns", "ratio");
  bench_records();
  bench_growth();
  bench_string_arrays();
  // Ends the program with exit code 0 once all three groups have printed.
  System::_Halt(0);
}

}  // namespace

int main() { kit::run_package_program(main_block); }

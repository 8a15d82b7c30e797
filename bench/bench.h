// What every benchmark measures with: a monotonic clock in nanoseconds, the
// median of a set of repetitions, interleaved timing of ours against a peer,
// and the processor line every table starts with.
#pragma once

#include <kit/kit.h>

#include <windows.h>

#include <cpuid.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double now_ns() {
  static const double ticks_per_ns = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1e9;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / ticks_per_ns;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The processor's brand string, as the identification instruction gives it,
// without the spaces some processors pad it with.
inline std::string processor_name() {
  unsigned r[4] = {};
  __get_cpuid(0x80000000, &r[0], &r[1], &r[2], &r[3]);
  if (r[0] < 0x80000004) return "unknown processor";
  unsigned brand[13] = {};
  for (unsigned i = 0; i < 3; ++i)
    __get_cpuid(0x80000002 + i, &brand[4 * i], &brand[4 * i + 1], &brand[4 * i + 2],
                &brand[4 * i + 3]);
  std::string name(reinterpret_cast<const char*>(brand));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  size_t first = name.find_first_not_of(' ');
  return first == std::string::npos ? name : name.substr(first);
}

// Keeps a result alive, so the compiler cannot drop the work that made it.
template <typename T>
inline void keep(const T& v) {
  __asm__ volatile("" : : "g"(&v) : "memory");
}

// ns per operation of one run of body, which performs ops operations.
inline double time_once(const std::function<void()>& body, double ops) {
  double t0 = now_ns();
  body();
  return (now_ns() - t0) / ops;
}

// The medians of one case, ns per operation, and the median of the ratio
// peer / ours taken round by round: the two runs of a round are close in
// time, so they see the machine in the same state, where a ratio of the two
// medians can set one side's slow state against the other's fast one.
struct Medians {
  double ours;
  double peer;
  double ratio;
};

// Runs ours and the peer once each to warm up, then rounds times each,
// alternating which goes first so neither always inherits the other's cache
// and heap state. A setup, if given, runs before every run of either side,
// outside the timing.
inline Medians interleaved(const std::function<void()>& ours, const std::function<void()>& peer,
                           double ops, int rounds, const std::function<void()>& setup = {}) {
  auto one = [&](const std::function<void()>& side) {
    if (setup) setup();
    return time_once(side, ops);
  };
  one(ours);
  one(peer);
  std::vector<double> a, b, ratios;
  for (int r = 0; r < rounds; ++r) {
    if (r & 1) {
      b.push_back(one(peer));
      a.push_back(one(ours));
    } else {
      a.push_back(one(ours));
      b.push_back(one(peer));
    }
    ratios.push_back(b.back() / a.back());
  }
  return {median(a), median(b), median(ratios)};
}

inline void print_processor() { kit::outf("processor: %s\n", processor_name().c_str()); }

}  // namespace bench

// What every benchmark measures with: a monotonic clock in nanoseconds and
// the median of a set of repetitions.
#pragma once

#include <windows.h>

#include <cpuid.h>

#include <algorithm>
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

// The processor's brand string, as the identification instruction gives it.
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
  return name;
}

}  // namespace bench

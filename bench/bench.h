// What every benchmark measures with: a monotonic clock in nanoseconds and
// the median of a set of repetitions.
#pragma once

#include <windows.h>

#include <algorithm>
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

}  // namespace bench

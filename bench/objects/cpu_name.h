// The processor's brand string, for the heading of a benchmark's table.
#pragma once

#include <cpuid.h>

#include <cstring>
#include <string>

namespace bench {

inline std::string cpu_name() {
  unsigned regs[12] = {};
  unsigned top = __get_cpuid_max(0x80000000, nullptr);
  if (top < 0x80000004) return "unknown";
  for (unsigned i = 0; i < 3; ++i)
    __get_cpuid(0x80000002 + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
  char text[49] = {};
  std::memcpy(text, regs, 48);
  std::string s(text);
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? s : s.substr(first);
}

}  // namespace bench

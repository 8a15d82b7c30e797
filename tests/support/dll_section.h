// Finds a named section of zuln.dll as loaded in this process: how tests
// reach the records that builds with ZULN_TEST_HOOKS place there.
#pragma once

#include <windows.h>

#include <cstring>

namespace testsupport {

// The section's first byte, or nil when the DLL has no such section.
inline const void* zuln_section(const char* name) {
  auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA("zuln.dll"));
  if (base == nullptr) return nullptr;
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
    if (std::strncmp(reinterpret_cast<const char*>(s->Name), name, IMAGE_SIZEOF_SHORT_NAME) == 0)
      return base + s->VirtualAddress;
  return nullptr;
}

}  // namespace testsupport

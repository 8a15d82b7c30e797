// Finds a named section of zuln.dll as loaded in this process: how tests
// reach the records that builds with ZULN_TEST_HOOKS place there.
#pragma once

#include <windows.h>

#include <cstdint>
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

// A test channel's record (T: a plain record that starts with its magic and
// its own size, as the run-time's channels do), or nil when the DLL carries
// no such section or its record is not what this test was built against.
template <class T>
const T* zuln_channel(const char* section, uint32_t magic) {
  auto* h = static_cast<const T*>(zuln_section(section));
  if (h == nullptr || h->magic != magic || h->size != sizeof(T)) return nullptr;
  return h;
}

}  // namespace testsupport

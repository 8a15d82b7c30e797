// The validation walk of one copy of the package, found through the record
// in its ".zhooks" section (docs/memory.md).
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "test_hooks.h"

// The test channel's record of one copy, or nil.
inline const System::detail::TestHooks* hooks_of(HMODULE module) {
  auto* base = reinterpret_cast<const unsigned char*>(module);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
    if (std::strncmp(reinterpret_cast<const char*>(s->Name), System::detail::kTestHooksSection,
                     8) == 0)
      return reinterpret_cast<const System::detail::TestHooks*>(base + s->VirtualAddress);
  return nullptr;
}

// The number of faults the walk finds (the first one printed), or -1 when
// the copy was built without the walk.
inline int heap_faults(HMODULE module) {
  const System::detail::TestHooks* h = hooks_of(module);
  if (h == nullptr) return -1;
  char message[256];
  int n = h->validate(message, sizeof message);
  if (n != 0) std::printf("fault: %s\n", message);
  return n;
}

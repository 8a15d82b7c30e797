/*
 * Reads allocator state from outside: a block's class and size from the word before its data, and
 * the medium pools and validation walk through the hooks record in zuln.dll. hooks() finds that
 * record, and expect_consistent and is_live_pool build on it. fill and holds share one byte
 * pattern, so contents can be checked later from length and seed alone.
 */
#include "memory_support.h"

#include <kit/kit.h>
#include <support/dll_section.h>

#include <windows.h>

namespace memtest {

BlockInfo info_of(void* p) {
  uint32_t h = header_of(p);
  // In an allocated small block bits 0 to 2 are clear, the word being its pool's address. This
  // test comes first because such a word would pass the later ones too.
  if ((h & 7) == 0)
    return {Class::small,
            reinterpret_cast<System::TSmallBlockPoolHeader*>(h)->BlockType->BlockSize};
  if ((h & 5) == 0) return {Class::medium, h & ~15u};
  if ((h & 3) == 0) return {Class::large, h & ~15u};
  return {Class::none, 0};
}

const System::detail::TestHooks* hooks() {
  static const System::detail::TestHooks* found =
      testsupport::zuln_channel<System::detail::TestHooks>(System::detail::kTestHooksSection,
                                                           System::detail::kTestHooksMagic);
  return found;
}

void expect_consistent(const char* where) {
  const System::detail::TestHooks* h = hooks();
#ifdef ZULN_TEST_HOOKS
  ASSERT_NE(h, nullptr) << "zuln.dll carries no .zhooks section";
#else
  if (h == nullptr) GTEST_SKIP() << "built without ZULN_TEST_HOOKS";
#endif
  char message[256];
  int32_t faults = h->validate(message, sizeof message);
  EXPECT_EQ(faults, 0) << where << ": " << message;
}

bool is_live_pool(void* pool) {
  const System::detail::TestHooks* h = hooks();
  if (h == nullptr) return false;
  // Bit 2 set with bit 0 clear means the medium block is a pool in use.
  for (System::TMediumBlockPoolHeader* p = h->medium_pools->NextMediumBlockPoolHeader;
       p != h->medium_pools; p = p->NextMediumBlockPoolHeader)
    for (void* b = System::GetFirstMediumBlockInPool(p); b != nullptr;
         b = System::NextMediumBlock(b))
      if (b == pool) return (header_of(b) & 5) == 4;
  return false;
}

void* exported_address(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("zuln.dll"), name));
}

void fill(void* p, uint32_t n, uint8_t seed) {
  auto* b = static_cast<uint8_t*>(p);
  // i >> 8 keeps the pattern from repeating every 256 bytes: with seed 5, byte 0 is 5 and byte 256
  // is 6.
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
}

bool holds(const void* p, uint32_t n, uint8_t seed) {
  auto* b = static_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i < n; ++i)
    if (b[i] != static_cast<uint8_t>(seed + i * 7 + (i >> 8))) return false;
  return true;
}

}  // namespace memtest

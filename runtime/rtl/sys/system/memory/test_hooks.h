// The test channel of the memory manager: a record that builds with
// ZULN_TEST_HOOKS place in the DLL's section ".zhooks", where tests find it
// by reading the section table of zuln.dll (docs/memory.md). Nothing is
// exported for it, so the export table is the same in every build.
//
// Plain data only: tests include this file as it is.
#pragma once

#include <zuln/memory.h>

namespace System::detail {

constexpr uint32_t kTestHooksMagic = 0x4B4F4F48;  // "HOOK"
constexpr char kTestHooksSection[] = ".zhooks";

struct TestHooks {
  uint32_t magic;
  uint32_t size;  // sizeof(TestHooks)
  // Walks every structure of the built-in allocator; answers the number of
  // faults found and describes the first in `message` (size bytes, always
  // terminated). Takes no locks: call it while no other thread allocates.
  int32_t(ZULN_CALL* validate)(char* message, int32_t size);
  TSmallBlockType* small_block_types;
  uint8_t* alloc_size_lookup;  // AllocSize2SmallBlockTypeIndX4
  TMediumBlockPoolHeader* medium_pools;
  TMediumFreeBlock* medium_bins;
  uint32_t* medium_bin_bitmaps;
  uint32_t* medium_bin_group_bitmap;
  void** last_sequentially_fed_medium_block;
  uint32_t* medium_sequential_feed_bytes_left;
  TLargeBlockHeader* large_blocks;
  bool* medium_blocks_locked;
  bool* large_blocks_locked;
};

}  // namespace System::detail

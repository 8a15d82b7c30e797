// A picture of the built-in allocator as text, for C++ callers (header
// only; it calls the exported statistics routines and needs no export of
// its own). scripts/heap-picture.sh renders the text as one SVG.
//
// The text, line by line:
//   zuln heap view 1
//   status <the ten fields of THeapStatus, in order>
//   type <block size> <usable size> <blocks in use> <allocated bytes> <reserved bytes>
//                                    (55 lines, in block type order)
//   class small|medium|large <blocks> <allocated bytes> <reserved bytes>
//   map                              then 256 lines of 256 characters, one per
//                                    64 KiB chunk, address order: '.' free,
//                                    'M' ours, 'c' committed by others,
//                                    'r' reserved by others
//   end
#pragma once

#include <stdio.h>

#include <string>

#include "memory.h"

namespace zuln {

inline std::string heap_view() {
  std::string out = "zuln heap view 1\n";
  char line[160];
  const System::THeapStatus h = System::GetHeapStatus();
  snprintf(line, sizeof line, "status %u %u %u %u %u %u %u %u %u %u\n", h.TotalAddrSpace,
           h.TotalUncommitted, h.TotalCommitted, h.TotalAllocated, h.TotalFree, h.FreeSmall,
           h.FreeBig, h.Unused, h.Overhead, h.HeapErrorCode);
  out += line;
  static System::TMemoryManagerState s;
  System::GetMemoryManagerState(&s);
  uint32_t small_blocks = 0, small_bytes = 0, small_reserved = 0;
  for (const System::TSmallBlockTypeState& t : s.SmallBlockTypeStates) {
    const uint32_t bytes = t.AllocatedBlockCount * t.UseableBlockSize;
    snprintf(line, sizeof line, "type %u %u %u %u %u\n", t.InternalBlockSize, t.UseableBlockSize,
             t.AllocatedBlockCount, bytes, t.ReservedAddressSpace);
    out += line;
    small_blocks += t.AllocatedBlockCount;
    small_bytes += bytes;
    small_reserved += t.ReservedAddressSpace;
  }
  snprintf(line, sizeof line, "class small %u %u %u\nclass medium %u %u %u\nclass large %u %u %u\n",
           small_blocks, small_bytes, small_reserved, s.AllocatedMediumBlockCount,
           s.TotalAllocatedMediumBlockSize, s.ReservedMediumBlockAddressSpace,
           s.AllocatedLargeBlockCount, s.TotalAllocatedLargeBlockSize,
           s.ReservedLargeBlockAddressSpace);
  out += line;
  static System::TMemoryMap map;
  System::GetMemoryMap(&map);
  out += "map\n";
  for (uint32_t row = 0; row < 256; ++row) {
    for (uint32_t col = 0; col < 256; ++col) {
      switch (map[row * 256 + col]) {
        case System::csAllocated:
          out += 'M';
          break;
        case System::csSysAllocated:
          out += 'c';
          break;
        case System::csReserved:
        case System::csSysReserved:
          out += 'r';
          break;
        default:
          out += '.';
          break;
      }
    }
    out += '\n';
  }
  out += "end\n";
  return out;
}

}  // namespace zuln

// How Move copies long runs on this processor: chosen once from what the
// identification instruction reports (CPUIDTable), by start-up, and read by
// Move's large-copy path. Header-only and free of the package's routines, so
// that bench_move prints the plan the package follows on the machine it
// runs on.
#pragma once

#include <zuln/primitives.h>

namespace System::detail {

struct MovePlan {
  const char* name;  // for reports
  // Forward copies between disjoint regions of at least this many bytes use
  // the processor's string copy, started at a 64-byte boundary of the
  // destination (0: never) ...
  uint32_t string_from;
  // ... except for regions that are not mutually 16-byte aligned whose size
  // lies in [misaligned_loop_from, misaligned_loop_to): the SSE2 loop.
  uint32_t misaligned_loop_from;
  uint32_t misaligned_loop_to;
  // Dest below an overlapping Source, from this many bytes: the string copy
  // over the whole range (0: never; the SSE2 loop).
  uint32_t overlap_string_from;
};

// Vendor words of leaf 0 (EBX, EDX, ECX spell the vendor's name).
constexpr uint32_t kVendorAmdEbx = 0x68747541;  // "Auth" of "AuthenticAMD"
constexpr uint32_t kVendorAmdEdx = 0x69746E65;  // "enti"
constexpr uint32_t kVendorAmdEcx = 0x444D4163;  // "cAMD"

inline bool cpu_is_amd(const TCPUIDRec* t) {
  return t[0].EBX == kVendorAmdEbx && t[0].EDX == kVendorAmdEdx && t[0].ECX == kVendorAmdEcx;
}
// The fast string copy (leaf 7: EBX bit 9, enhanced; EDX bit 4, fast for
// short runs too).
inline bool cpu_has_ermsb(const TCPUIDRec* t) { return t[0].EAX >= 7 && (t[7].EBX & (1u << 9)); }
inline bool cpu_has_fsrm(const TCPUIDRec* t) { return t[0].EAX >= 7 && (t[7].EDX & (1u << 4)); }

// The choices rest on bench_move's figures (docs/primitives.md):
// - without the fast string copy the SSE2 loop does every long copy;
// - AMD with both string-copy features (measured on an EPYC, family 26):
//   the string copy wins between disjoint regions from 4 KiB at any
//   alignment up to a few MiB, and for Dest below an overlapping Source
//   from 64 KiB (it loses at 4 KiB); the SSE2 loop wins for misaligned
//   regions of 16 MiB;
// - other processors with the fast string copy keep the plan measured on
//   the project's earlier machines: the string copy from 4 KiB, the loop for
//   misaligned regions from 32 KiB to 1 MiB and for every overlap.
inline MovePlan choose_move_plan(const TCPUIDRec* t) {
  if (!cpu_has_ermsb(t)) return {"SSE2 loop (no fast string copy)", 0, 0, 0, 0};
  if (cpu_is_amd(t) && cpu_has_fsrm(t))
    return {
        "AMD: rep movsb from 4 KiB (destination aligned to 64), SSE2 loop for misaligned "
        "regions from 8 MiB, rep movsb for forward overlaps from 32 KiB",
        4096, 8u << 20, 0xFFFFFFFF, 32u << 10};
  return {
      "rep movsb from 4 KiB (destination aligned to 64), SSE2 loop for misaligned regions "
      "from 32 KiB to 1 MiB",
      4096, 32u << 10, 1u << 20, 0};
}

}  // namespace System::detail

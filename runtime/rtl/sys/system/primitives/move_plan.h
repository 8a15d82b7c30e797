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
  uint32_t string_from = 0;
  // ... except for regions that are not mutually 16-byte aligned whose size
  // is below misaligned_string_from (when that is above string_from) or
  // lies in [misaligned_loop_from, misaligned_loop_to): the loop.
  uint32_t misaligned_string_from = 0;
  uint32_t misaligned_loop_from = 0;
  uint32_t misaligned_loop_to = 0;
  // Dest below an overlapping Source, from this many bytes: the string copy
  // over the whole range (0: never; the loop).
  uint32_t overlap_string_from = 0;
  // The copies the string copy does not take (backward ones among them) run
  // the loops with 32-byte AVX units instead of 16-byte SSE2 ones.
  bool avx = false;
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
// AVX (leaf 1 ECX bit 28) with the OS's extended-state saving turned on
// (bit 27, OSXSAVE): the condition for asking the OS, below.
inline bool cpu_has_avx(const TCPUIDRec* t) {
  constexpr uint32_t kAvxAndOsxsave = (1u << 28) | (1u << 27);
  return t[0].EAX >= 1 && (t[1].ECX & kAvxAndOsxsave) == kAvxAndOsxsave;
}
// Whether the OS saves and restores the 256-bit registers across thread
// switches: XCR0 bits 1 (SSE state) and 2 (the upper halves). Only to be
// asked when cpu_has_avx says the instruction exists.
inline bool os_saves_ymm() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6) == 6;
}

// The choices rest on bench_move's figures (docs/primitives.md):
// - without the fast string copy the SSE2 loop does every long copy;
// - AMD with both string-copy features (measured on an EPYC, family 26):
//   the string copy wins between disjoint regions from 4 KiB at any
//   alignment up to a few MiB, and for Dest below an overlapping Source
//   from 64 KiB (it loses at 4 KiB); the SSE2 loop wins for misaligned
//   regions of 16 MiB;
// - the same processors with AVX that the OS saves: the 32-byte loop beats
//   the string copy below 32 KiB, and for misaligned regions below 1 MiB
//   and from 8 MiB, and runs backward copies at 1.1 to 2 times the 16-byte
//   loop's speed (every AMD processor with FSRM has full-width 256-bit loads
//   and stores);
// - other processors with the fast string copy keep the plan measured on
//   the project's earlier machines: the string copy from 4 KiB, the loop for
//   misaligned regions from 32 KiB to 1 MiB and for every overlap.
// ymm_saved: the OS saves the 256-bit registers (cpu_has_avx, then
// os_saves_ymm); a parameter so that every plan can be built for tests.
inline MovePlan choose_move_plan(const TCPUIDRec* t, bool ymm_saved) {
  if (!cpu_has_ermsb(t)) return {.name = "SSE2 loop (no fast string copy)"};
  if (cpu_is_amd(t) && cpu_has_fsrm(t)) {
    if (cpu_has_avx(t) && ymm_saved)
      return {.name =
                  "AMD with AVX: AVX loop below 32 KiB and for backward copies, rep movsb "
                  "from 32 KiB (destination aligned to 64), AVX loop for misaligned regions "
                  "below 1 MiB and from 8 MiB, rep movsb for forward overlaps from 32 KiB",
              .string_from = 32u << 10,
              .misaligned_string_from = 1u << 20,
              .misaligned_loop_from = 8u << 20,
              .misaligned_loop_to = 0xFFFFFFFF,
              .overlap_string_from = 32u << 10,
              .avx = true};
    return {.name =
                "AMD: rep movsb from 4 KiB (destination aligned to 64), SSE2 loop for "
                "misaligned regions from 8 MiB, rep movsb for forward overlaps from 32 KiB",
            .string_from = 4096,
            .misaligned_loop_from = 8u << 20,
            .misaligned_loop_to = 0xFFFFFFFF,
            .overlap_string_from = 32u << 10};
  }
  return {.name =
              "rep movsb from 4 KiB (destination aligned to 64), SSE2 loop for misaligned "
              "regions from 32 KiB to 1 MiB",
          .string_from = 4096,
          .misaligned_loop_from = 32u << 10,
          .misaligned_loop_to = 1u << 20};
}

// The plan for the processor that runs this: what start-up installs.
inline MovePlan choose_move_plan(const TCPUIDRec* t) {
  return choose_move_plan(t, cpu_has_avx(t) && os_saves_ymm());
}

}  // namespace System::detail

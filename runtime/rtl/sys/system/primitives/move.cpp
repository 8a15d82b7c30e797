// Move: the overlap-safe copy under every string, array and record copy of
// the run-time and of compiled code.
//
// Steps (Count bytes from Source to Dest):
//   1. Nothing when Source = Dest or Count <= 0.
//   2. Count <= 16: straight-line code; the units of the source (1, 2, 4
//      bytes, a head and a tail that overlap for odd sizes) are all loaded
//      before the first store, so overlap cannot matter.
//   3. 17 <= Count <= 32: the same with 16-byte units (SSE2) or with up to
//      four 8-byte units through the x87 unit's 64-bit integer load and store,
//      which copy every bit pattern exactly; with SSE2 also up to 64 bytes
//      (four 16-byte units).
//   4. Count > 32: the first and last unit of the source (head and tail)
//      cover the unaligned ends; units in between go to unit-aligned
//      destination addresses in the safe direction (forward unless Dest lies
//      inside the source above Source). Every unit is loaded before any store
//      that could overwrite its source. With SSE2 the end a loop starts from
//      is stored early and the end it runs to is loaded late, so that a
//      repeated overlapping copy reads its ends from old stores.
// Invariant: every byte of the destination is written with the value the
// source had before the call (the result equals a copy through a temporary
// buffer).
//
// The SSE2 form (16-byte units) runs once start-up has found SSE2 in
// TestSSE; before that the x87 form (8-byte units) does the same job. Long
// copies go to `rep movsb` or to a loop as the plan chosen at start-up from
// the processor's vendor, string-copy features and AVX says (move_plan.h;
// the figures are in docs/primitives.md); the loops have 16-byte units, or
// 32-byte AVX units where the plan says so.

#include "internal.h"
#include "prim_hooks.h"

namespace System {

namespace detail {
// Until start-up has identified the processor: never the string copy.
constinit MovePlan move_plan = {.name = "SSE2 loop (before start-up)"};

#ifdef ZULN_TEST_HOOKS
// Kept by "used"; found by tests through the section name.
__attribute__((section(".zprimhk"),
               used)) constinit const PrimitivesTestHooks zuln_primitives_test_hooks = {
    kPrimitivesHooksMagic, sizeof(PrimitivesTestHooks), &move_plan};
#endif
}  // namespace detail

namespace {

using detail::u16u;
using detail::u32u;
using detail::v16a;
using detail::v16u;
using detail::v32a;
using detail::v32u;

// 1..16 bytes, in both forms: 8-, 16- and 32-bit units, a head and a tail
// that overlap for odd sizes, all loaded before the first store.
__attribute__((noinline)) void copy_1_16(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n >= 8) {
    uint32_t a = *reinterpret_cast<const u32u*>(s);
    uint32_t b = *reinterpret_cast<const u32u*>(s + 4);
    uint32_t y = *reinterpret_cast<const u32u*>(s + n - 8);
    uint32_t z = *reinterpret_cast<const u32u*>(s + n - 4);
    *reinterpret_cast<u32u*>(d) = a;
    *reinterpret_cast<u32u*>(d + 4) = b;
    *reinterpret_cast<u32u*>(d + n - 8) = y;
    *reinterpret_cast<u32u*>(d + n - 4) = z;
  } else if (n >= 4) {
    uint32_t a = *reinterpret_cast<const u32u*>(s);
    uint32_t z = *reinterpret_cast<const u32u*>(s + n - 4);
    *reinterpret_cast<u32u*>(d) = a;
    *reinterpret_cast<u32u*>(d + n - 4) = z;
  } else if (n >= 2) {
    uint16_t a = *reinterpret_cast<const u16u*>(s);
    uint16_t z = *reinterpret_cast<const u16u*>(s + n - 2);
    *reinterpret_cast<u16u*>(d) = a;
    *reinterpret_cast<u16u*>(d + n - 2) = z;
  } else {
    *d = *s;
  }
}

// ---- the x87 form ------------------------------------------------------------

// An 8-byte unit held in an x87 register as the 64-bit integer it spells.
struct Unit8 {
  long double v;
};

inline Unit8 load8(const uint8_t* p) {
  Unit8 u;
  __asm__ volatile("fildll %1" : "=t"(u.v) : "m"(*reinterpret_cast<const int64_t*>(p)));
  return u;
}

inline void store8(uint8_t* p, Unit8 u) {
  __asm__ volatile("fistpll %0" : "=m"(*reinterpret_cast<int64_t*>(p)) : "t"(u.v) : "st");
}

// 17..32 bytes: the first, second and third unit as needed, and the last.
void copy_17_32_x87(const uint8_t* s, uint8_t* d, uint32_t n) {
  Unit8 a = load8(s);
  Unit8 b = load8(s + 8);
  Unit8 z = load8(s + n - 8);
  if (n > 24) {
    Unit8 c = load8(s + 16);
    store8(d + 16, c);
  }
  store8(d + n - 8, z);
  store8(d + 8, b);
  store8(d, a);
}

__attribute__((noinline)) void copy_large_x87(const uint8_t* s, uint8_t* d, uint32_t n) {
  Unit8 head = load8(s);
  Unit8 tail = load8(s + n - 8);
  uintptr_t delta = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n) {
    // Forward: reads run ahead of (or away from) the writes.
    uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 8) & ~uintptr_t{7});
    uint8_t* end = d + n - 8;
    for (; p < end; p += 8) store8(p, load8(p + delta));
  } else {
    // Backward: Dest lies inside the source, above it.
    uint8_t* p = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(d + n - 1) & ~uintptr_t{7});
    while (p > d + 8) {
      p -= 8;
      store8(p, load8(p + delta));
    }
  }
  store8(d + n - 8, tail);
  store8(d, head);
}

// ---- the SSE2 form -----------------------------------------------------------

// From this size on the loops prefetch the source 256 bytes ahead, which
// keeps the second-level cache streaming; below it the extra load costs.
constexpr uint32_t kPrefetchFrom = 32u << 10;
// The backward loop reads downwards, which the processor's own prefetcher
// follows well while the data sit in the second-level cache: its prefetch
// only pays from 1 MiB (bench_move, "up 9" at 64 KiB: 0.91 with it, 0.94 to
// 1.03 without).
constexpr uint32_t kBackwardPrefetchFrom = 1u << 20;

__attribute__((target("sse2"), noinline)) void copy_17_32_sse2(const uint8_t* s, uint8_t* d,
                                                               uint32_t n) {
  v16u a = *reinterpret_cast<const v16u*>(s);
  v16u z = *reinterpret_cast<const v16u*>(s + n - 16);
  *reinterpret_cast<v16u*>(d + n - 16) = z;
  *reinterpret_cast<v16u*>(d) = a;
}

// 33..64 bytes: four units that cover every size, all loaded before the
// first store, so no direction is needed.
__attribute__((target("sse2"), noinline)) void copy_33_64_sse2(const uint8_t* s, uint8_t* d,
                                                               uint32_t n) {
  v16u a = *reinterpret_cast<const v16u*>(s);
  v16u b = *reinterpret_cast<const v16u*>(s + 16);
  v16u y = *reinterpret_cast<const v16u*>(s + n - 32);
  v16u z = *reinterpret_cast<const v16u*>(s + n - 16);
  *reinterpret_cast<v16u*>(d) = a;
  *reinterpret_cast<v16u*>(d + 16) = b;
  *reinterpret_cast<v16u*>(d + n - 32) = y;
  *reinterpret_cast<v16u*>(d + n - 16) = z;
}

// Count > 64, forward (Dest below Source or disjoint): aligned units from
// the first unit boundary after Dest. The head unit is stored as soon as
// the first aligned unit (whose source it may cover) is loaded, and the tail
// unit is loaded only before the last aligned unit (which may cover its
// source) is stored: a repeated overlapping copy then reads the unaligned
// ends from stores a whole call old, not from the previous call's last
// ones, which stall the loads until they complete. One unit is always held
// loaded ahead (x) for that last step. The loops are aligned: their speed
// depends on it by up to a tenth.
template <bool Prefetch>
__attribute__((target("sse2"), noinline, optimize("align-loops=64"))) void copy_forward_sse2(
    const uint8_t* s, uint8_t* d, uint32_t n) {
  uintptr_t delta = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  v16u head = *reinterpret_cast<const v16u*>(s);
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 16) & ~uintptr_t{15});
  uint8_t* end = d + n - 16;
  v16u x = *reinterpret_cast<const v16u*>(p + delta);
  *reinterpret_cast<v16u*>(d) = head;
  // Four units stored per step while x and the four after it lie below end.
  for (; p + 80 < end; p += 64) {
    if (Prefetch) __builtin_prefetch(p + delta + 256);
    v16u x1 = *reinterpret_cast<const v16u*>(p + delta + 16);
    v16u x2 = *reinterpret_cast<const v16u*>(p + delta + 32);
    v16u x3 = *reinterpret_cast<const v16u*>(p + delta + 48);
    v16u y = *reinterpret_cast<const v16u*>(p + delta + 64);
    *reinterpret_cast<v16a*>(p) = x;
    *reinterpret_cast<v16a*>(p + 16) = x1;
    *reinterpret_cast<v16a*>(p + 32) = x2;
    *reinterpret_cast<v16a*>(p + 48) = x3;
    x = y;
  }
  for (; p + 16 < end; p += 16) {
    v16u y = *reinterpret_cast<const v16u*>(p + delta + 16);
    *reinterpret_cast<v16a*>(p) = x;
    x = y;
  }
  v16u tail = *reinterpret_cast<const v16u*>(s + n - 16);
  *reinterpret_cast<v16a*>(p) = x;
  *reinterpret_cast<v16u*>(end) = tail;
}

// Count > 64, backward (Dest inside the source, above it): the mirror image,
// aligned units ending at q from the top down; the tail is stored early and
// the head loaded late. Eight units per step measure faster than four here.
template <bool Prefetch>
__attribute__((target("sse2"), noinline, optimize("align-loops=64"))) void copy_backward_sse2(
    const uint8_t* s, uint8_t* d, uint32_t n) {
  uintptr_t delta = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  v16u tail = *reinterpret_cast<const v16u*>(s + n - 16);
  uint8_t* q = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(d + n) & ~uintptr_t{15});
  uint8_t* start = d + 16;
  v16u x = *reinterpret_cast<const v16u*>(q + delta - 16);
  *reinterpret_cast<v16u*>(d + n - 16) = tail;
  *reinterpret_cast<v16a*>(q - 16) = x;
  q -= 16;
  for (; q - 128 > start; q -= 128) {
    if (Prefetch) __builtin_prefetch(q + delta - 384);
    v16u x0 = *reinterpret_cast<const v16u*>(q + delta - 16);
    v16u x1 = *reinterpret_cast<const v16u*>(q + delta - 32);
    v16u x2 = *reinterpret_cast<const v16u*>(q + delta - 48);
    v16u x3 = *reinterpret_cast<const v16u*>(q + delta - 64);
    v16u x4 = *reinterpret_cast<const v16u*>(q + delta - 80);
    v16u x5 = *reinterpret_cast<const v16u*>(q + delta - 96);
    v16u x6 = *reinterpret_cast<const v16u*>(q + delta - 112);
    v16u x7 = *reinterpret_cast<const v16u*>(q + delta - 128);
    *reinterpret_cast<v16a*>(q - 16) = x0;
    *reinterpret_cast<v16a*>(q - 32) = x1;
    *reinterpret_cast<v16a*>(q - 48) = x2;
    *reinterpret_cast<v16a*>(q - 64) = x3;
    *reinterpret_cast<v16a*>(q - 80) = x4;
    *reinterpret_cast<v16a*>(q - 96) = x5;
    *reinterpret_cast<v16a*>(q - 112) = x6;
    *reinterpret_cast<v16a*>(q - 128) = x7;
  }
  x = *reinterpret_cast<const v16u*>(q + delta - 16);
  for (; q - 16 > start; q -= 16) {
    v16u y = *reinterpret_cast<const v16u*>(q + delta - 32);
    *reinterpret_cast<v16a*>(q - 16) = x;
    x = y;
  }
  v16u head = *reinterpret_cast<const v16u*>(s);
  *reinterpret_cast<v16a*>(q - 16) = x;
  *reinterpret_cast<v16u*>(d) = head;
}

// ---- the AVX form -------------------------------------------------------------

// The loops above with 32-byte units, for plans that say so (move_plan.h):
// the same order of loads and stores, four units per step. The compiler
// clears the upper register halves on the way out (vzeroupper), so SSE code
// that runs next pays no transition.

// Count >= 64, forward (Dest below Source or disjoint).
__attribute__((target("avx"), noinline, optimize("align-loops=64"))) void copy_forward_avx(
    const uint8_t* s, uint8_t* d, uint32_t n) {
  uintptr_t delta = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  v32u head = *reinterpret_cast<const v32u*>(s);
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 32) & ~uintptr_t{31});
  uint8_t* end = d + n - 32;
  v32u x = *reinterpret_cast<const v32u*>(p + delta);
  *reinterpret_cast<v32u*>(d) = head;
  for (; p + 160 < end; p += 128) {
    v32u x1 = *reinterpret_cast<const v32u*>(p + delta + 32);
    v32u x2 = *reinterpret_cast<const v32u*>(p + delta + 64);
    v32u x3 = *reinterpret_cast<const v32u*>(p + delta + 96);
    v32u y = *reinterpret_cast<const v32u*>(p + delta + 128);
    *reinterpret_cast<v32a*>(p) = x;
    *reinterpret_cast<v32a*>(p + 32) = x1;
    *reinterpret_cast<v32a*>(p + 64) = x2;
    *reinterpret_cast<v32a*>(p + 96) = x3;
    x = y;
  }
  for (; p + 32 < end; p += 32) {
    v32u y = *reinterpret_cast<const v32u*>(p + delta + 32);
    *reinterpret_cast<v32a*>(p) = x;
    x = y;
  }
  v32u tail = *reinterpret_cast<const v32u*>(s + n - 32);
  *reinterpret_cast<v32a*>(p) = x;
  *reinterpret_cast<v32u*>(end) = tail;
}

// From this size on the backward AVX loop prefetches each line of the source
// 8 KiB ahead of its loads: beyond the second-level cache the processor's
// own prefetcher does not keep up with a descending stream (16 MiB, Dest 9
// above Source: 1.3 to 2.0 times memmove with it, 0.96 to 1.16 without; 2 KiB
// ahead made 1.0 to 1.5, 16 and 32 KiB ahead lost at 1 and 4 MiB). Forward,
// the same prefetch cost a fifth.
constexpr uint32_t kBackwardAvxPrefetchFrom = 1u << 20;
constexpr uint32_t kBackwardAvxPrefetchAhead = 8192;

// Count >= 96, backward (Dest inside the source, above it). The first
// aligned unit below the top is loaded before the tail is stored, since the
// tail may cover its source when Dest is less than a unit above Source; 96
// bytes leave room for that unit and one more above the head. A prefetch
// below the source is harmless: it never faults.
template <bool Prefetch>
__attribute__((target("avx"), noinline, optimize("align-loops=64"))) void copy_backward_avx(
    const uint8_t* s, uint8_t* d, uint32_t n) {
  uintptr_t delta = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  v32u tail = *reinterpret_cast<const v32u*>(s + n - 32);
  uint8_t* q = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(d + n) & ~uintptr_t{31});
  uint8_t* start = d + 32;
  v32u x = *reinterpret_cast<const v32u*>(q + delta - 32);
  *reinterpret_cast<v32u*>(d + n - 32) = tail;
  *reinterpret_cast<v32a*>(q - 32) = x;
  q -= 32;
  for (; q - 128 > start; q -= 128) {
    if (Prefetch) {
      __builtin_prefetch(q + delta - kBackwardAvxPrefetchAhead);
      __builtin_prefetch(q + delta - kBackwardAvxPrefetchAhead - 64);
    }
    v32u x0 = *reinterpret_cast<const v32u*>(q + delta - 32);
    v32u x1 = *reinterpret_cast<const v32u*>(q + delta - 64);
    v32u x2 = *reinterpret_cast<const v32u*>(q + delta - 96);
    v32u x3 = *reinterpret_cast<const v32u*>(q + delta - 128);
    *reinterpret_cast<v32a*>(q - 32) = x0;
    *reinterpret_cast<v32a*>(q - 64) = x1;
    *reinterpret_cast<v32a*>(q - 96) = x2;
    *reinterpret_cast<v32a*>(q - 128) = x3;
  }
  x = *reinterpret_cast<const v32u*>(q + delta - 32);
  for (; q - 32 > start; q -= 32) {
    v32u y = *reinterpret_cast<const v32u*>(q + delta - 64);
    *reinterpret_cast<v32a*>(q - 32) = x;
    x = y;
  }
  v32u head = *reinterpret_cast<const v32u*>(s);
  *reinterpret_cast<v32a*>(q - 32) = x;
  *reinterpret_cast<v32u*>(d) = head;
}

// 33..64 bytes with Dest just below an overlapping Source.
__attribute__((target("sse2"), noinline)) void copy_33_64_down_sse2(const uint8_t* s, uint8_t* d,
                                                                    uint32_t n) {
  // The first and last unit kept aside, the aligned units between copied
  // upwards, then the kept ones. When the same copy repeats, every load
  // reads bytes the previous call has just stored, and this order measures
  // fastest there. The trip of p through memory delays the unit loads by a
  // few cycles, so that they find those stores completed instead of being
  // blocked by them (measured at 33 B: 7.0 ns without, 5.7 ns with).
  uintptr_t delta = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  v16u head = *reinterpret_cast<const v16u*>(s);
  v16u tail = *reinterpret_cast<const v16u*>(s + n - 16);
  uint8_t* end = d + n - 16;
  uint8_t* volatile delayed =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 16) & ~uintptr_t{15});
  uint8_t* p = delayed;
  for (; p < end; p += 16) *reinterpret_cast<v16a*>(p) = *reinterpret_cast<const v16u*>(p + delta);
  *reinterpret_cast<v16u*>(end) = tail;
  *reinterpret_cast<v16u*>(d) = head;
}

// The string copies, out of line so that the routine choosing among the
// methods needs no registers of its own and ends in a jump.

// Dest below an overlapping Source. The string copy moves the bytes in
// ascending order, so it is exact here too; it takes the whole range, since a
// head stored first could overwrite source bytes it reads.
__attribute__((noinline)) void copy_string_down(const uint8_t* s, uint8_t* d, uint32_t n) {
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

// Disjoint and long: the string copy from the first cache-line boundary of
// the destination to the end, after four head units that cover the bytes
// before it (none when the destination starts on one: then the string copy
// is exactly the processor's own copy of the whole region).
__attribute__((target("sse2"), noinline)) void copy_string_disjoint(const uint8_t* s, uint8_t* d,
                                                                    uint32_t n) {
  uintptr_t delta = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  if ((reinterpret_cast<uintptr_t>(d) & 63) != 0) {
    v16u h0 = *reinterpret_cast<const v16u*>(s);
    v16u h1 = *reinterpret_cast<const v16u*>(s + 16);
    v16u h2 = *reinterpret_cast<const v16u*>(s + 32);
    v16u h3 = *reinterpret_cast<const v16u*>(s + 48);
    *reinterpret_cast<v16u*>(d) = h0;
    *reinterpret_cast<v16u*>(d + 16) = h1;
    *reinterpret_cast<v16u*>(d + 32) = h2;
    *reinterpret_cast<v16u*>(d + 48) = h3;
  }
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 63) & ~uintptr_t{63});
  const uint8_t* from = p + delta;
  uint32_t count = static_cast<uint32_t>(d + n - p);
  __asm__ volatile("rep movsb" : "+D"(p), "+S"(from), "+c"(count) : : "memory");
}

// Count > 64: the method the plan gives for this size, direction and
// alignment.
__attribute__((target("sse2"), noinline)) void copy_large_sse2(const uint8_t* s, uint8_t* d,
                                                               uint32_t n) {
  const detail::MovePlan& plan = detail::move_plan;
  if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) < n) {
    if (plan.avx && n >= kBackwardAvxPrefetchFrom)
      copy_backward_avx<true>(s, d, n);
    else if (plan.avx && n >= 96)
      copy_backward_avx<false>(s, d, n);
    else if (n >= kBackwardPrefetchFrom)
      copy_backward_sse2<true>(s, d, n);
    else
      copy_backward_sse2<false>(s, d, n);
    return;
  }
  uintptr_t delta = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d);
  if (delta < n) {
    if (plan.overlap_string_from != 0 && n >= plan.overlap_string_from)
      return copy_string_down(s, d, n);
  } else if (plan.string_from != 0 && n >= plan.string_from &&
             ((delta & 15) == 0 ||
              (n >= plan.misaligned_string_from &&
               !(n >= plan.misaligned_loop_from && n < plan.misaligned_loop_to)))) {
    return copy_string_disjoint(s, d, n);
  }
  if (plan.avx)
    copy_forward_avx(s, d, n);
  else if (n >= kPrefetchFrom)
    copy_forward_sse2<true>(s, d, n);
  else
    copy_forward_sse2<false>(s, d, n);
}

}  // namespace

void ZULN_CALL Move(const void* Source, void* Dest, int32_t Count) {
  auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  if (Count <= 0 || s == d) return;
  uint32_t n = static_cast<uint32_t>(Count);
  // Every size class ends in a jump to its routine, so Move itself saves no
  // registers: the routines that need them save them.
  if (n <= 16) return copy_1_16(s, d, n);
  bool sse2 = detail::sse2_allowed();
  if (n <= 32) {
    if (sse2) return copy_17_32_sse2(s, d, n);
    return copy_17_32_x87(s, d, n);
  }
  if (!sse2) return copy_large_x87(s, d, n);
  if (n > 64) return copy_large_sse2(s, d, n);
  // Up to 64 bytes four units do, unless Dest lies just below an
  // overlapping Source: when the same copy repeats, the forward loop's
  // stores line up better with the next call's loads (measured).
  if (reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d) >= n)
    return copy_33_64_sse2(s, d, n);
  copy_33_64_down_sse2(s, d, n);
}

void ZULN_CALL MoveChars(const void* Source, void* Dest, int32_t Count) {
  // A count of 2^30 units or more wraps negative and moves nothing.
  Move(Source, Dest, static_cast<int32_t>(static_cast<uint32_t>(Count) * 2));
}

}  // namespace System

// Move and _FillChar against the C runtime's memcpy, memmove and memset
// (msvcrt.dll, reached through GetProcAddress so that the compiler cannot
// replace the calls), in the same run: every size 1 to 64, then 96 B,
// 128 B, 256 B, 1 KiB, 4 KiB, 64 KiB, 1 MiB and 16 MiB; aligned and
// misaligned; overlapping copies in both directions. From 1 MiB up it also
// measures the machine's copy bandwidth as the best of a `rep movsb` loop
// and an SSE2 loop.
//
// Both sides are called through pointers from GetProcAddress. Each figure
// is the median of 15 interleaved rounds, 41 where a round is 16 calls or
// fewer (about 1 MiB and up), so that one disturbed call cannot decide a row; a
// round repeats the call until it has run for about 0.2 ms, and which side
// runs first alternates from round to round (the bandwidth lines take the
// three copies in all six orders), so that no side always finds the caches
// as another left them. The ratio is peer time / our time, the median of the
// ratios of the rounds (Pair below): above 1.0 we are faster.

#include <kit/kit.h>

#include "bench.h"
#include "move_plan.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using CopyFn = void* (*)(void*, const void*, size_t);
using SetFn = void* (*)(void*, int, size_t);

CopyFn crt_memcpy, crt_memmove;
SetFn crt_memset;
// Ours are reached the same way as the peers, through a pointer from
// GetProcAddress, so that both sides pay the same call.
using MoveFn = void(ZULN_CALL*)(const void*, void*, int32_t);
using FillFn = void(ZULN_CALL*)(void*, int32_t, uint8_t);
MoveFn zuln_move;
FillFn zuln_fill;

using bench::now_ns;

constexpr int kRounds = 15;
// Rounds of a case whose round is this few calls or fewer.
constexpr int kRoundsFewCalls = 41;
constexpr long kFewCalls = 16;

int rounds_for(long reps) { return reps <= kFewCalls ? kRoundsFewCalls : kRounds; }

// Times one call of op (ns), repeated enough to fill about 0.2 ms.
template <class Op>
double time_call(Op op, long reps) {
  double t0 = now_ns();
  for (long i = 0; i < reps; ++i) op();
  return (now_ns() - t0) / static_cast<double>(reps);
}

template <class Op>
long calibrate(Op op) {
  long reps = 1;
  while (reps < (1L << 24)) {
    double t0 = now_ns();
    for (long i = 0; i < reps; ++i) op();
    if (now_ns() - t0 > 200000.0) break;
    reps *= 2;
  }
  return reps;
}

// The medians of both sides, and the median of the ratio taken round by
// round: the two calls of a round run a fraction of a millisecond apart, so
// they see the machine in the same state. The processor here switches
// between states in which a call of a few nanoseconds takes half as long
// again; a ratio of two medians over rounds split between the states can
// set one side's slow state against the other's fast one.
struct Pair {
  double ours, peer, ratio;
};

template <class A, class B>
Pair measure(A ours, B peer) {
  long reps = std::max(calibrate(ours), calibrate(peer));
  std::vector<double> a, b, ratios;
  for (int r = 0, rounds = rounds_for(reps); r < rounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(time_call(ours, reps));
      b.push_back(time_call(peer, reps));
    } else {
      b.push_back(time_call(peer, reps));
      a.push_back(time_call(ours, reps));
    }
    ratios.push_back(b.back() / a.back());
  }
  return {bench::median(a), bench::median(b), bench::median(ratios)};
}

// The machine's copy loops, for the bandwidth reference.
void rep_movsb(void* d, const void* s, size_t n) {
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

// The same with unaligned loads and stores, for regions at any addresses.
void sse2_loop_unaligned(void* d, const void* s, size_t n) {
  __asm__ volatile(
      "1:\n\t"
      "movdqu (%1), %%xmm0\n\t"
      "movdqu 16(%1), %%xmm1\n\t"
      "movdqu 32(%1), %%xmm2\n\t"
      "movdqu 48(%1), %%xmm3\n\t"
      "movdqu %%xmm0, (%0)\n\t"
      "movdqu %%xmm1, 16(%0)\n\t"
      "movdqu %%xmm2, 32(%0)\n\t"
      "movdqu %%xmm3, 48(%0)\n\t"
      "addl $64, %1\n\t"
      "addl $64, %0\n\t"
      "subl $64, %2\n\t"
      "jnz 1b"
      : "+r"(d), "+r"(s), "+r"(n)
      :
      : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "cc");
}

void sse2_loop(void* d, const void* s, size_t n) {
  // 16-byte aligned buffers, n a multiple of 64.
  __asm__ volatile(
      "1:\n\t"
      "movdqa (%1), %%xmm0\n\t"
      "movdqa 16(%1), %%xmm1\n\t"
      "movdqa 32(%1), %%xmm2\n\t"
      "movdqa 48(%1), %%xmm3\n\t"
      "movdqa %%xmm0, (%0)\n\t"
      "movdqa %%xmm1, 16(%0)\n\t"
      "movdqa %%xmm2, 32(%0)\n\t"
      "movdqa %%xmm3, 48(%0)\n\t"
      "addl $64, %1\n\t"
      "addl $64, %0\n\t"
      "subl $64, %2\n\t"
      "jnz 1b"
      : "+r"(d), "+r"(s), "+r"(n)
      :
      : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "cc");
}

uint8_t* big_src;
uint8_t* big_dst;

const char* size_name(size_t n, char* buf) {
  if (n >= (1u << 20))
    std::snprintf(buf, 16, "%zu MiB", n >> 20);
  else if (n >= 1024)
    std::snprintf(buf, 16, "%zu KiB", n >> 10);
  else
    std::snprintf(buf, 16, "%zu B", n);
  return buf;
}

// The vendor, family and model, the features Move's choice rests on, and
// the plan the package follows here (the same choice, from the same table).
void print_move_method() {
  const System::TCPUIDRec* t = System::CPUIDTable;
  char vendor[13] = {};
  std::memcpy(vendor, &t[0].EBX, 4);
  std::memcpy(vendor + 4, &t[0].EDX, 4);
  std::memcpy(vendor + 8, &t[0].ECX, 4);
  uint32_t sig = t[1].EAX;
  uint32_t family = ((sig >> 8) & 15) + (((sig >> 8) & 15) == 15 ? (sig >> 20) & 255 : 0);
  uint32_t model = ((sig >> 4) & 15) | (((sig >> 8) & 15) >= 6 ? ((sig >> 16) & 15) << 4 : 0);
  std::printf("vendor %s, family %u, model %u; ERMSB %d, FSRM %d\n", vendor, family, model,
              System::detail::cpu_has_ermsb(t) ? 1 : 0, System::detail::cpu_has_fsrm(t) ? 1 : 0);
  std::printf("Move's large-copy method: %s\n", System::detail::choose_move_plan(t).name);
}

double worst_ratio[4] = {1e9, 1e9, 1e9, 1e9};
const char* kKinds[4] = {"copy aligned", "copy misaligned", "overlap", "fill"};

void row(const char* what, int kind, size_t n, Pair p) {
  char b[16];
  double ratio = p.ratio;
  worst_ratio[kind] = std::min(worst_ratio[kind], ratio);
  std::printf("%-26s %8s %11.2f %11.2f %7.2f %9.2f %9.2f\n", what, size_name(n, b), p.ours, p.peer,
              ratio, n / p.ours, n / p.peer);
}

void bench_size(size_t n) {
  // Small sizes run on one hot pair of buffers; large ones on the big pair.
  uint8_t* s = big_src + 64;
  uint8_t* d = big_dst + 64;
  int32_t c = static_cast<int32_t>(n);
  row("Move vs memcpy, aligned", 0, n,
      measure([&] { zuln_move(s, d, c); }, [&] { crt_memcpy(d, s, n); }));
  row("Move vs memcpy, misaligned", 1, n,
      measure([&] { zuln_move(s + 1, d + 3, c); }, [&] { crt_memcpy(d + 3, s + 1, n); }));
  // Overlapping within one buffer: Dest below Source (forward) and above it
  // (backward), 8 bytes apart and misaligned.
  uint8_t* o = big_src + 64;
  row("Move vs memmove, down 9", 2, n,
      measure([&] { zuln_move(o + 9, o, c); }, [&] { crt_memmove(o, o + 9, n); }));
  row("Move vs memmove, up 9", 2, n,
      measure([&] { zuln_move(o, o + 9, c); }, [&] { crt_memmove(o + 9, o, n); }));
  row("FillChar vs memset, aligned", 3, n,
      measure([&] { zuln_fill(d, c, 0x5A); }, [&] { crt_memset(d, 0x5A, n); }));
  row("FillChar vs memset, +3", 3, n,
      measure([&] { zuln_fill(d + 3, c, 0x5A); }, [&] { crt_memset(d + 3, 0x5A, n); }));
}

double worst_bandwidth = 1e9;

// Aligned: both regions 64 bytes into their pages. Misaligned: source +1,
// destination +3, as in the rows above; the loop reference then uses
// unaligned loads and stores.
void bandwidth(size_t n, bool misaligned) {
  uint8_t* s = big_src + 64 + (misaligned ? 1 : 0);
  uint8_t* d = big_dst + 64 + (misaligned ? 3 : 0);
  int32_t c = static_cast<int32_t>(n);
  std::vector<double> mv, rm, sl;
  long reps = std::max(1L, calibrate([&] { zuln_move(s, d, c); }));
  // The rounds run the three copies in each of their six orders in turn, so
  // that each follows each of the others equally often: a copy finds the
  // caches as the one before it left them, and at 16 MiB that moved a copy's
  // time by a few per cent.
  static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                    {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  int rounds = rounds_for(reps);
  rounds += (6 - rounds % 6) % 6;  // whole sets of the six orders
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 3; ++k) switch (kOrders[r % 6][k]) {
        case 0:
          mv.push_back(time_call([&] { zuln_move(s, d, c); }, reps));
          break;
        case 1:
          rm.push_back(time_call([&] { rep_movsb(d, s, n); }, reps));
          break;
        default:
          if (misaligned)
            sl.push_back(time_call([&] { sse2_loop_unaligned(d, s, n); }, reps));
          else
            sl.push_back(time_call([&] { sse2_loop(d, s, n); }, reps));
      }
  double move_gbs = n / bench::median(mv), rep_gbs = n / bench::median(rm),
         sse_gbs = n / bench::median(sl);
  // Move against each reference round by round, as in measure(), and then
  // against the faster of the two. (The faster of each round's two would
  // favour the references: the lesser of two noisy times is below either's
  // typical time.)
  std::vector<double> to_rep, to_sse;
  for (size_t r = 0; r < mv.size(); ++r) {
    to_rep.push_back(rm[r] / mv[r]);
    to_sse.push_back(sl[r] / mv[r]);
  }
  double move_to_best = std::min(bench::median(to_rep), bench::median(to_sse));
  if (n >= (1u << 20)) worst_bandwidth = std::min(worst_bandwidth, move_to_best);
  char b[16];
  std::printf(
      "bandwidth %-8s %-10s  Move %6.2f GB/s  rep movsb %6.2f GB/s  SSE2 loop %6.2f GB/s  "
      "Move/best %5.3f\n",
      size_name(n, b), misaligned ? "misaligned" : "aligned", move_gbs, rep_gbs, sse_gbs,
      move_to_best);
}

}  // namespace

void main_block() {
  HMODULE crt = LoadLibraryA("msvcrt.dll");
  crt_memcpy = reinterpret_cast<CopyFn>(GetProcAddress(crt, "memcpy"));
  crt_memmove = reinterpret_cast<CopyFn>(GetProcAddress(crt, "memmove"));
  crt_memset = reinterpret_cast<SetFn>(GetProcAddress(crt, "memset"));
  HMODULE zuln = GetModuleHandleA("zuln.dll");
  zuln_move = reinterpret_cast<MoveFn>(GetProcAddress(zuln, "System::Move"));
  zuln_fill = reinterpret_cast<FillFn>(GetProcAddress(zuln, "System::_FillChar"));
  if (!crt_memcpy || !crt_memmove || !crt_memset || !zuln_move || !zuln_fill) {
    std::printf("cannot find the routines to measure\n");
    System::_Halt(1);
  }
  const size_t big = (16u << 20) + 4096;
  big_src =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, big, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  big_dst =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, big, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  std::memset(big_src, 1, big);
  std::memset(big_dst, 2, big);
  // `large`: only the sizes from 4 KiB on and the bandwidth lines.
  bool large_only = __argc > 1 && std::strcmp(__argv[1], "large") == 0;
  std::printf("processor: %s\n", bench::processor_name().c_str());
  print_move_method();
  std::printf(
      "TestSSE=%u; ns per call (median of %d interleaved rounds, %d where a round is %ld "
      "calls or fewer); ratio = peer/ours, median of the rounds' ratios\n",
      System::TestSSE, kRounds, kRoundsFewCalls, kFewCalls);
  std::printf("%-26s %8s %11s %11s %7s %9s %9s\n", "case", "size", "ours ns", "peer ns", "ratio",
              "ours GB/s", "peer GB/s");
  std::vector<size_t> sizes;
  if (!large_only)
    for (size_t n = 1; n <= 64; ++n) sizes.push_back(n);
  if (!large_only)
    for (size_t n : {96u, 128u, 256u, 1024u}) sizes.push_back(n);
  for (size_t n : {4096u, 65536u, 1u << 20, 16u << 20}) sizes.push_back(n);
  for (size_t n : sizes) bench_size(n);
  for (bool misaligned : {false, true})
    for (size_t n : {64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20})
      bandwidth(n, misaligned);
  std::printf("worst ratio per kind:");
  for (int k = 0; k < 4; ++k) std::printf("  %s %.2f", kKinds[k], worst_ratio[k]);
  std::printf("\nworst Move/best bandwidth from 1 MiB: %.3f\n", worst_bandwidth);
  std::fflush(stdout);
  System::_Halt(0);
}

int main() {
  System::IsConsole = true;
  kit::run_package_program(main_block);
}

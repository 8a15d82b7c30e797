// Resource strings and delayed imports against their peers, in one run:
// each case runs ours and the peer interleaved, nine rounds, and reports the
// medians in ns per operation and their ratio (peer / ours: above 1 means
// ours is faster).
//   LoadResString by identifier   vs LoadStringW into a stack buffer, then
//                                    a std::u16string of it
//   LoadResString of a text record vs a std::u16string of the same text
//   a first delayed call of dl_target (then the unload that makes the next
//   call first again)             vs LoadLibraryA + GetProcAddress + the call
//                                    (+ FreeLibrary): a real load each time
//   later delayed calls of dl_other vs calls through a direct import of it,
//                                    both by one loop function given the slot
//
//   ./zuln.sh bench            (or build/bin/bench_resources.exe under Wine)

#include <kit/kit.h>
#include <zuln/resources.h>
#include <zuln/ustring.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "delay_shared.h"

extern "C" int bound_fake() { return 555; }
// The direct import: the import library's slot for dl_other's other_value,
// called as compiled code calls an import. dl_target is not imported
// directly, so that every first delayed call of it really loads it.
extern "C" int (*const imported_other_value)() __asm__("__imp__other_value");

namespace {

using bench::keep;

constexpr int kRounds = 9;

void compare(const char* name, double ops, const std::function<void()>& ours,
             const std::function<void()>& peer, const char* target, int rounds = kRounds) {
  auto [x, y, ratio] = bench::interleaved(ours, peer, ops, rounds);
  kit::outf("%-44s %11.1f %11.1f %8.3fx   %s\n", name, x, y, ratio, target);
}

uintptr_t own = 0;

void bench_strings() {
  const int n = 200000;
  System::TResStringRec by_id{&own, 1};
  compare(
      "LoadResString by identifier", n,
      [&] {
        for (int i = 0; i < n; ++i) {
          zuln::UnicodeString s = zuln::load_res_string(by_id);
          keep(s);
        }
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          wchar_t buffer[4096];
          int len = LoadStringW(reinterpret_cast<HINSTANCE>(own), 1, buffer, 4096);
          std::u16string s(reinterpret_cast<char16_t*>(buffer), len);
          keep(s);
        }
      },
      "peer: LoadStringW + u16string; >= 1.2x");
  static const char16_t text[] = u"twenty units of text";
  System::TResStringRec as_text{&own, reinterpret_cast<uintptr_t>(text)};
  compare(
      "LoadResString of a text record (20 units)", n,
      [&] {
        for (int i = 0; i < n; ++i) {
          zuln::UnicodeString s = zuln::load_res_string(as_text);
          keep(s);
        }
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          std::u16string s(text);
          keep(s);
        }
      },
      "peer: std::u16string; >= 2.5x");
}

// Both loops read their slot from memory on every call, as compiled code
// calls an import; the sum stays in a register.
using Value = int (*)();
__attribute__((noinline)) void later_calls(const Value* slot, int calls) {
  int s = 0;
  for (int i = 0; i < calls; ++i) s += (*static_cast<const Value volatile*>(slot))();
  keep(s);
}

// Runs body with the stack moved down by one of 64 steps of 64 bytes, so
// that both loops meet the same stack addresses: which 4 KiB alias a call's
// return-address store has with the slot it reads next otherwise depends on
// where the stack happens to lie in a run.
void at_shifted_stack(int step, const std::function<void()>& body) {
  volatile char* pad = static_cast<char*>(__builtin_alloca(64 * (step % 64) + 16));
  pad[0] = 0;
  body();
}
int ours_shift = 0, peer_shift = 0;

void bench_delayed() {
  const int loads = 50;
  compare(
      "first delayed call (load, resolve, call)", loads,
      [&] {
        for (int i = 0; i < loads; ++i) {
          keep(::std_mul_delayed(3, 4));
          SysInit::__FUnloadDelayLoadedDLL2("dl_target.dll");
        }
      },
      [&] {
        for (int i = 0; i < loads; ++i) {
          HMODULE h = LoadLibraryA("dl_target.dll");
          auto f = reinterpret_cast<int(__stdcall*)(int, int)>(GetProcAddress(h, "std_mul"));
          keep(f(3, 4));
          FreeLibrary(h);
        }
      },
      "peer: LoadLibraryA + GetProcAddress; ours <= 1.05x their time");
  // Short rounds, many of them: a few nanoseconds per call, on a machine
  // that others share, need more samples for a steady median.
  const int calls = 2000000;
  keep(other_value());  // the delayed slot is resolved from here on
  const Value* delayed_slot = reinterpret_cast<const Value*>(&delay_iat_oth[0]);
  const Value* direct_slot = &imported_other_value;
  compare(
      "later delayed calls", calls,
      [&] { at_shifted_stack(ours_shift++, [&] { later_calls(delayed_slot, calls); }); },
      [&] { at_shifted_stack(peer_shift++, [&] { later_calls(direct_slot, calls); }); },
      "peer: direct import; within 2%", 41);
}

void print_method() {
  bench::print_processor();
  kit::outf(
      "method: medians of %d interleaved rounds (41 for later calls), ns per operation; "
      "ratio = peer / ours, the median of the rounds' ratios\n\n",
      kRounds);
}

void main_block() {
  own = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  print_method();
  kit::outf("%-44s %11s %11s %9s\n", "case", "zuln ns/op", "peer ns/op", "ratio");
  bench_strings();
  bench_delayed();
  System::_Halt(0);
}

}  // namespace

int main() { kit::run_package_program(main_block); }

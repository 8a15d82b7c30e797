// Raising and catching a language exception against a C++ throw/catch of a
// small object (same compiler, same run), through 1 and through 10 plain
// frames between the handler and the raise; and entering and leaving a
// try/finally without an exception against the same calls without the
// frame. Medians of interleaved rounds; ratio = C++ time / ours.
//
//   bench_exceptions [rounds]   (default 7)

#include <kit/classes.h>
#include <kit/kit.h>

#include "bench.h"
#include <kit/protect.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

volatile int sink;

// ---- language exceptions: an instance of a class derived from TObject ----
kit::ClassRecord bench_error;

__attribute__((noinline)) void raise_at(int depth) {
  if (depth > 1) {
    raise_at(depth - 1);
    sink = sink + 1;  // keeps the frame a real one
    return;
  }
  kit::raise(System::TObject_Create(const_cast<void*>(bench_error.ref()), 1));
}

int depth_arg;
void raise_body(void*) { raise_at(depth_arg); }
void count_handler(void*) { sink = sink + 1; }

double ours_raise(int depth, int n) {
  depth_arg = depth;
  double start = bench::now_ns();
  for (int i = 0; i < n; ++i) kit::try_except(raise_body, count_handler, nullptr);
  return (bench::now_ns() - start) / n;
}

// ---- C++ exceptions ----------------------------------------------------------
struct SmallError {
  int code;
};

__attribute__((noinline)) void throw_at(int depth) {
  if (depth > 1) {
    throw_at(depth - 1);
    sink = sink + 1;
    return;
  }
  throw SmallError{depth};
}

double cpp_throw(int depth, int n) {
  double start = bench::now_ns();
  for (int i = 0; i < n; ++i) {
    try {
      throw_at(depth);
    } catch (const SmallError& e) {
      sink = sink + e.code;
    }
  }
  return (bench::now_ns() - start) / n;
}

// ---- try/finally without an exception ------------------------------------------
__attribute__((noinline)) void body(void*) { sink = sink + 1; }
__attribute__((noinline)) void fin(void*) { sink = sink + 1; }

double with_finally(int n) {
  double start = bench::now_ns();
  for (int i = 0; i < n; ++i) kit::try_finally(body, fin, nullptr);
  return (bench::now_ns() - start) / n;
}

// The same two calls through a kit-style frame function without the
// registration, so the difference is the frame's link and unlink.
__attribute__((noinline)) void plain(kit::Body b, kit::Handler f, void* arg) {
  b(arg);
  f(arg);
}
double without_finally(int n) {
  double start = bench::now_ns();
  for (int i = 0; i < n; ++i) plain(body, fin, nullptr);
  return (bench::now_ns() - start) / n;
}

void main_block() {
  int rounds = __argc > 1 ? std::atoi(__argv[1]) : 7;
  if (rounds < 1) rounds = 1;
  kit::derive_class(bench_error, "EBench", 8, &System::TObject);

  std::printf("exceptions: ns per operation, median of %d interleaved rounds\n\n", rounds);
  std::printf("%-40s %12s %12s %8s\n", "case", "zuln", "C++", "ratio");
  for (int depth : {1, 10}) {
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        ours.push_back(ours_raise(depth, 20000));
        theirs.push_back(cpp_throw(depth, 20000));
      } else {
        theirs.push_back(cpp_throw(depth, 20000));
        ours.push_back(ours_raise(depth, 20000));
      }
    }
    double a = bench::median(ours), b = bench::median(theirs);
    char name[64];
    std::snprintf(name, sizeof name, "raise and catch through %d frame%s", depth,
                  depth > 1 ? "s" : "");
    std::printf("%-40s %12.1f %12.1f %8.2f\n", name, a, b, b / a);
    std::fflush(stdout);
  }
  std::vector<double> framed, bare;
  for (int r = 0; r < rounds; ++r) {
    framed.push_back(with_finally(5000000));
    bare.push_back(without_finally(5000000));
  }
  double f = bench::median(framed), p = bench::median(bare);
  std::printf("%-40s %12.2f %12.2f\n", "try/finally, no exception / plain calls", f, p);
  std::printf("%-40s %12.2f\n", "  cost of the try/finally frame", f - p);
  std::fflush(stdout);
}

}  // namespace

int main() {
  System::IsConsole = true;
  kit::run_package_program(main_block);
}

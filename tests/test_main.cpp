// The main program of every test binary: a program built against the
// package, whose unit table holds the package's SysInit and System units, and
// whose main block runs the tests and halts with their result.
//
// A thread that is still being set up when the process ends can bring Wine
// down with a segmentation fault. The test framework starts such a thread
// behind our back: the first time the main thread touches one of its
// per-thread values (a SCOPED_TRACE, a failed assertion), it starts a
// watcher thread that waits for the main thread to end, which it never does
// before the process ends. When that first use came in the last
// milliseconds of a run, the watcher was still starting at exit (objects_test
// died so after every case had passed, in a few runs of a hundred). So the
// main block starts the watcher first, and waits until it has attached (the
// thread-attach callback below, which runs after every DLL's), before any
// test runs.

#include <gtest/gtest.h>
#include <kit/kit.h>

#include <windows.h>

#include <cstdio>

namespace {
int test_result = 0;

volatile LONG threads_attached = 0;

void NTAPI count_thread_attach(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&threads_attached);
}

// Starts the framework's watcher of the main thread and waits (at most
// five seconds) until the new thread has been set up.
void settle_framework_threads() {
  LONG before = threads_attached;
  { SCOPED_TRACE("start-up"); }
  for (int waited = 0; threads_attached == before && waited < 5000; ++waited) Sleep(1);
}

void main_block() {
  settle_framework_threads();
  test_result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  System::_Halt(test_result);
}
}  // namespace

// The program's own thread-attach callback (the loader calls the TLS
// callbacks of the program after the DLLs' thread attaches).
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK zuln_test_thread_attach = count_thread_attach;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  System::IsConsole = true;
  kit::run_package_program(main_block);
}

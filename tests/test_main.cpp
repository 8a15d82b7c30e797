// The main program of every test binary: a program built against the
// package, whose unit table holds the package's SysInit and System units, and
// whose main block runs the tests and halts with their result.

#include <gtest/gtest.h>
#include <kit/kit.h>

#include <cstdio>

namespace {
int test_result = 0;

void main_block() {
  test_result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  System::_Halt(test_result);
}
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  System::IsConsole = true;
  kit::run_package_program(main_block);
}

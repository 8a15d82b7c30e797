// Fixtures of the memory-manager tests: run-time errors caught in process,
// the class and size of a block read from its header, and the allocator's
// validation walk reached through the test channel (docs/memory.md).
#pragma once

#include <gtest/gtest.h>

#include <support/run_error.h>
#include <zuln/zuln.h>

#include <stdint.h>

#include "test_hooks.h"

namespace memtest {

// The run-time error (a TRuntimeError value) a call ends with, or -1 when it
// returns normally.
using testsupport::runtime_error_of;

enum class Class { small, medium, large, none };
struct BlockInfo {
  Class cls;
  uint32_t block_size;  // small: the type's size; medium: the medium size; large: the region size
};
BlockInfo info_of(void* p);
inline uint32_t header_of(void* p) { return static_cast<uint32_t*>(p)[-1]; }

// The record in zuln.dll's ".zhooks" section, or nil when the package was
// built without ZULN_TEST_HOOKS.
const System::detail::TestHooks* hooks();

// In a test: `hooks` for the record, or the test skips.
#define NEED_HOOKS()                                         \
  const System::detail::TestHooks* hooks = memtest::hooks(); \
  if (hooks == nullptr) GTEST_SKIP() << "built without ZULN_TEST_HOOKS"

// Runs the validation walk; a failure names the first fault.
void expect_consistent(const char* where);

// True when `pool` is the data address of a medium block that currently
// holds a small-block pool.
bool is_live_pool(void* pool);

// The address of an export of zuln.dll itself (a routine named in a test
// is its import thunk, a different address).
void* exported_address(const char* name);
template <typename F>
F exported(const char* name) {
  return reinterpret_cast<F>(exported_address(name));
}

void fill(void* p, uint32_t n, uint8_t seed);
bool holds(const void* p, uint32_t n, uint8_t seed);

}  // namespace memtest

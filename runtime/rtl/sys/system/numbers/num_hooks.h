// The test channel of numbers/: routines with no export, reached by tests
// through a record in the DLL's section ".znumhk" (builds with
// ZULN_TEST_HOOKS only), as the memory manager's hooks are (docs/memory.md).
// Nothing is exported for it, so the export table is the same in every build.
//
// Plain data only: tests include this file as it is.
#pragma once

#include "bcd.h"

namespace System::detail {

constexpr uint32_t kNumbersHooksMagic = 0x4D554E48;  // "HNUM"
constexpr char kNumbersHooksSection[] = ".znumhk";

struct NumbersTestHooks {
  uint32_t magic;
  uint32_t size;  // sizeof(NumbersTestHooks)
  PackedBcd(ZULN_CALL* get_bcd_bytes)(long double val);
};

}  // namespace System::detail

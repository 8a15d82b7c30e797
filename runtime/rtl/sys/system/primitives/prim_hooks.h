// The test channel of primitives/: Move's plan, reached by tests through a
// record in the DLL's section ".zprimhk" (builds with ZULN_TEST_HOOKS only),
// so that the copy paths of every plan run on whatever processor runs the
// tests. Nothing is exported for it, so the export table is the same in every
// build.
//
// Plain data only: tests include this file as it is.
#pragma once

#include "move_plan.h"

namespace System::detail {

constexpr uint32_t kPrimitivesHooksMagic = 0x4D495248;  // "HRIM"
constexpr char kPrimitivesHooksSection[] = ".zprimhk";

struct PrimitivesTestHooks {
  uint32_t magic;
  uint32_t size;        // sizeof(PrimitivesTestHooks)
  MovePlan* move_plan;  // the plan Move reads; tests swap it and put it back
};

}  // namespace System::detail

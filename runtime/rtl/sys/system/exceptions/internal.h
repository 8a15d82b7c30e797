// What the exception files share with the rest of the System unit.
#pragma once

#include <zuln/zuln.h>

namespace System::detail {

// toplevel.cpp: builds the top-level registration at entry_ebp - 12 for
// context and makes it the head of the thread's chain.
void ZULN_CALL set_top_level_handler(TInitContext* context, void* entry_ebp)
    __asm__("_zuln_set_top_level_handler");

}  // namespace System::detail

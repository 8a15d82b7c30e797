// Strings: code-page settings (the part start-up needs).
#pragma once

#include "abi.h"

namespace System {

extern int32_t DefaultSystemCodePage ZULN_LINK(System, DefaultSystemCodePage);
extern int32_t DefaultUnicodeCodePage ZULN_LINK(System, DefaultUnicodeCodePage);

}  // namespace System

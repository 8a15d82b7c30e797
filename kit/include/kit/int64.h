// C++-callable forms of the checking 64-bit helpers, which the package
// answers in the overflow flag (as compiled code branches on it with jo):
// each calls the package's routine, stores its EDX:EAX result and turns the
// flag into a bool (true = overflow).
#pragma once

#include <zuln/zuln.h>

namespace kit {

bool ZULN_CALL llmulo(int64_t a, int64_t b, int64_t& result) __asm__("_kit_llmulo");
bool ZULN_CALL llumulo(uint64_t a, uint64_t b, uint64_t& result) __asm__("_kit_llumulo");
bool ZULN_CALL lldivo(int64_t a, int64_t b, int64_t& result) __asm__("_kit_lldivo");
bool ZULN_CALL llmodo(int64_t a, int64_t b, int64_t& result) __asm__("_kit_llmodo");

}  // namespace kit

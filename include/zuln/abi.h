// The binary interface of zuln.dll, shared by the DLL and its callers.
//
// Every exported routine, hook type and method slot uses ZULN_CALL: the
// register convention, first three integer or pointer arguments in EAX, EDX,
// ECX, the rest on the stack, the caller pops them; results in EAX, EDX:EAX or
// ST(0).
//
// Every exported name is unit-qualified ("System::_Halt0"). C++ cannot spell
// such a symbol, so each declaration carries its link name through ZULN_LINK:
// the qualified name with "::" written as "$" ("System$_Halt0"). Inside the
// DLL that label names the definition; in a caller it names the import
// library's thunk (routines) or its auto-imported cell (variables), so one
// header serves both sides without dllimport.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ZULN_CALL __attribute__((regparm(3)))
#define ZULN_STDCALL __attribute__((stdcall))
#define ZULN_NORETURN __attribute__((noreturn))
#define ZULN_LINK(unit, name) __asm__("_" #unit "$" #name)

namespace Zuln {
// The shapes of routine pointers that records and hooks hold.
using TProcedure = void(ZULN_CALL*)();
}  // namespace Zuln

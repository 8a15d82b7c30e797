// _IntfDispCall: a late-bound call through a dispatch interface, handed on
// to the installed dispatcher exactly as compiled code made it.
//
// Convention: whatever the compiler passes (registers and stack arguments
// of the dispatcher's own convention). Keeps every register and the stack:
// a jump, not a call, so the dispatcher sees the caller's return address at
// [esp] and returns straight to it.
//
//   [esp]   return into the compiled call site
//   [esp+4] the compiler's stack arguments, untouched
//
// C++ view: void _IntfDispCall() (include/zuln/managed.h); kit::intf_disp_call
// calls it with chosen registers.

#include <zuln/abi_asm.h>

    .text
ZULN_ROUTINE System, _IntfDispCall
    jmp     *_System$DispCallByIDProc   // the dispatcher (default _DispCallByIDError)

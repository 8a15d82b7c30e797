// Protected blocks as compiled code builds them: a real TExcFrame linked
// into the thread's registration chain whose descriptor is executable code
// (a jump to the run-time's handler, then the block's code or on table).
// The bodies and handlers are C++ callbacks; the frames and blocks are the
// kit's assembly (protect.S), entered and left through the run-time's real
// routines (_DoneExcept, _RaiseAgain, _TryFinallyExit, RtlUnwind).
#pragma once

#include <zuln/zuln.h>

namespace kit {

using Body = void (*)(void* arg);
using Handler = void (*)(void* arg);                     // except / finally code
using OnHandler = void (*)(void* exception, void* arg);  // on E do ...
using ExitingBody = bool (*)(void* arg);                 // true: leave by a jump

// try body(arg) except handler(arg) end. Returns true when the handler ran.
bool try_except(Body body, Handler handler, void* arg);

// try body(arg) finally fin(arg) end.
void try_finally(Body body, Handler fin, void* arg);
// The same, where the body may leave the block by a jump (exit/break):
// when it returns true the frame is left through _TryFinallyExit.
void try_finally_exit(ExitingBody body, Handler fin, void* arg);

// try body(arg) except on ... do ...; else ... end.
struct OnClause {
  System::TClass* class_cell;  // the cell that holds the clause's class; nil: else part
  OnHandler handler;
};
// The descriptor of one try/except with on clauses: made once (like the
// code a compiler emits for one statement) and used for every entry.
struct OnTable;
OnTable* make_on_table(const OnClause* clauses, int count);
// Returns the index of the clause that ran, or -1 when none did.
int try_on(Body body, OnTable* table, void* arg);

// raise obj / raise (in an except block).
[[noreturn]] inline void raise(void* obj) { System::_RaiseExcept(obj); }
[[noreturn]] inline void reraise() { System::_RaiseAgain(); }

// A safecall method body: returns its HRESULT; an exception becomes the
// result chosen by SafeCallException of self (or 0x8000FFFF).
using SafeBody = int32_t (*)(void* self, void* arg);
int32_t safecall(SafeBody body, void* self, void* arg);

// Addresses in the kit's block code, as compiled code knows its own: the
// start of try_except's except block, where execution continues after its
// _DoneExcept, and the start of try_finally's finally block.
extern "C" const char kit_except_block[], kit_except_continuation[], kit_finally_block[];

}  // namespace kit

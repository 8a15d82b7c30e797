// What the exception files share with the rest of the System unit.
//
// Symbols named _zuln_* are the C++ halves that the assembly handlers
// (handlers.S, raise.S) call; all take the register convention.
#pragma once

#include <zuln/exceptions.h>
#include <zuln/lifecycle.h>
#include <zuln/numbers.h>
#include <zuln/objects.h>

#include "protect.h"

namespace System::detail {

// toplevel.cpp: builds the top-level registration at entry_ebp - 12 for
// context and makes it the head of the thread's chain.
void ZULN_CALL set_top_level_handler(TInitContext* context,
                                     void* entry_ebp) __asm__("_zuln_set_top_level_handler");

// raise.cpp
// Frees an exception object through its virtual destructor (nil: nothing).
void ZULN_CALL free_object(void* obj) __asm__("_zuln_free_object");
// The calling thread's raise-list head.
TRaiseFrame*& raise_list_head();
// Installed at package attach, removed at detach: makes the exception
// address of every language exception its raise address.
void install_raise_address_fix();
void remove_raise_address_fix();

// notify.cpp: the debugger notifications (each tests DebugHook itself).
void ZULN_CALL NotifyReRaise() __asm__("_zuln_notify_reraise");
void ZULN_CALL NotifyNonOstralException(void* object, void* context);
void ZULN_CALL NotifyExcept(void* handler) __asm__("_zuln_notify_except");
void ZULN_CALL NotifyExceptFinally(void* target) __asm__("_zuln_notify_finally");
void ZULN_CALL NotifyTerminate(void* continuation) __asm__("_zuln_notify_terminate");
void ZULN_CALL NotifyUnhandled(void* object, void* address);
void* CheckJmp(void* target);

// handlers.cpp: the decisions of the handlers.
struct OnChoice {
  void* address;  // ExceptAddr of the raise frame
  void* handler;  // where the block starts
};
void* ZULN_CALL take_any(TExceptionRecord* rec, void* context,
                         void** address) __asm__("_zuln_take_any");
void* ZULN_CALL take_on(TExceptionRecord* rec, TExcFrame* frame, OnChoice* out,
                        void* context) __asm__("_zuln_take_on");
bool ZULN_CALL auto_takes(TExceptionRecord* rec, void* context) __asm__("_zuln_auto_takes");
int32_t ZULN_CALL auto_result(TExceptionRecord* rec, TExcFrame* frame) __asm__("_zuln_auto_result");
// Resets the string direction and the x87 unit before foreign code runs.
void reset_processor();
// The just-in-time rule: false when the OS filter says the block must not
// take the exception.
bool jit_allows(TExceptionRecord* rec, void* context, uint8_t level);
bool classes_match(TClass clause, TClass cls);

}  // namespace System::detail

// What every assembly file of the package and the kit shares: how a routine
// is defined under its link name, the descriptor jump of a protected block,
// and the offsets and values of the records the frames are made of.
//
// In a .S file (preprocessed assembly):
//
//   ZULN_ROUTINE System, _UStrCmp   defines the routine _System$_UStrCmp, the
//                                   link name ZULN_LINK gives System::_UStrCmp
//                                   in C++: global, typed as a function,
//                                   aligned to 16 bytes
//   ZULN_FUNCTION zuln_take_any     the same for a plain C link name
//                                   (_zuln_take_any)
//   ZULN_LABEL kit_except_block     a global label inside a routine's code:
//                                   no alignment, because code before it may
//                                   fall through or a descriptor may end there
//   DESC_JMP(target)                the five-byte "jmp rel32" that starts
//                                   every exception descriptor
//
// References to other routines are written out as link names
// (call _System$_RaiseAgain).
//
// The constants below are byte offsets (or values) of records declared in
// C++. Included from C++, this file checks each one against the record, so
// a layout change stops the build instead of breaking a frame; one source of
// the package (exceptions/handlers.cpp) and one of the kit include it.
#pragma once

// --- The OS registration record (<zuln/seh.h>) ---
#define REG_NEXT 0
#define REG_HANDLER 4
#define REG_FRAME 8         // FrameRegistration: the protected routine's EBP
#define REG_FRAME_SIZE 12
// The top-level record of a module entry, below the entry's saved EBP.
#define ENTRY_REG_OFFSET 12
// A library entry reserves the record and a saved TInitContext below it.
#define ENTRY_LIB_RESERVE 60

// --- TExceptionRecord ---
#define REC_CODE 0
#define REC_FLAGS 4
#define REC_OUTER 8         // ExceptionRecord: the enclosing record
#define REC_ADDRESS 12
#define REC_PARAM_COUNT 16
#define REC_EXCEPT_ADDR 20  // a language exception's first two parameters
#define REC_EXCEPT_OBJECT 24
#define REC_PARAMS 20       // ExceptionInformation[0]
#define REC_SIZE 80
#define REC_MAX_PARAMS 15
// ExceptionCode of a language exception (cOstralException).
#define OSTRAL_EXCEPTION 0x0EEDFADE
// ExceptionFlags (cNonContinuable, cUnwinding, cUnwindInProgress): a handler
// called with any bit of UNWIND_IN_PROGRESS set is called during an unwind.
#define NON_CONTINUABLE 1
#define UNWINDING 2
#define UNWIND_IN_PROGRESS 6

// --- TExcFrame: a protected block's registration ---
#define FRAME_NEXT 0
#define FRAME_DESC 4
#define FRAME_HEBP 8
#define FRAME_OBJECT 12     // ConstructedObject / SelfOfMethod
#define FRAME_SIZE 12       // without the fourth word
#define FRAME4_SIZE 16      // constructor and safecall frames
// The block's code (or an on table) follows the descriptor's jump.
#define DESC_CODE 5

// --- TRaiseFrame ---
#define RAISE_NEXT 0
#define RAISE_ADDR 4
#define RAISE_OBJECT 8
#define RAISE_RECORD 12
#define RAISE_SIZE 16

// --- The activation a handler leaves when it enters a block (handlers.S),
// measured from its raise frame R, which heads the thread's raise list ---
#define ACT_CHAIN_HEAD 16   // the chain head when the handler began
#define ACT_SAVED 20        // EBP, EDI, ESI, EBX of the handler
#define ACT_RETURN 36       // return into the OS dispatcher
#define ACT_RECORD 40       // the handler's arguments: the record,
#define ACT_FRAME 44        //   the block's TExcFrame

// --- TThreadVars: the thread block SysInit::_GetTls answers ---
#define TLS_RAISE_LIST 0
#define TLS_IN_OUT_RES 4

// --- Class record slots, from the class reference ---
#define VMT_AFTER_CONSTRUCTION (-28)
#define VMT_BEFORE_DESTRUCTION (-24)
#define VMT_NEW_INSTANCE (-12)
#define VMT_DESTROY (-4)

#ifdef __ASSEMBLER__

#define DESC_JMP(target) .byte 0xE9; .long target - (. + 4)

.macro ZULN_ROUTINE unit, name
    .globl  _\unit\()$\name
    .def    _\unit\()$\name; .scl 2; .type 32; .endef
    .p2align 4
_\unit\()$\name:
.endm

.macro ZULN_FUNCTION name
    .globl  _\name
    .def    _\name; .scl 2; .type 32; .endef
    .p2align 4
_\name:
.endm

.macro ZULN_LABEL name
    .globl  _\name
_\name:
.endm

#else  // C++: each constant against its record

#include "exceptions.h"
#include "lifecycle.h"
#include "objects.h"
#include "seh.h"

namespace Zuln::detail::abi_asm_check {
using namespace System;

// The handler activation of handlers.S, as a record.
struct HandlerActivation {
  TRaiseFrame raise;
  void* chain_head;
  void* saved[4];
  void* return_address;
  TExceptionRecord* record;
  TExcFrame* frame;
};

static_assert(REG_NEXT == offsetof(seh::Registration, next));
static_assert(REG_HANDLER == offsetof(seh::Registration, handler));
static_assert(REG_FRAME == offsetof(seh::FrameRegistration, frame));
static_assert(REG_FRAME_SIZE == sizeof(seh::FrameRegistration));
static_assert(ENTRY_REG_OFFSET == seh::kEntryRegistrationOffset);
static_assert(ENTRY_LIB_RESERVE == ENTRY_REG_OFFSET + sizeof(TInitContext));

static_assert(REC_CODE == offsetof(TExceptionRecord, ExceptionCode));
static_assert(REC_FLAGS == offsetof(TExceptionRecord, ExceptionFlags));
static_assert(REC_OUTER == offsetof(TExceptionRecord, ExceptionRecord));
static_assert(REC_ADDRESS == offsetof(TExceptionRecord, ExceptionAddress));
static_assert(REC_PARAM_COUNT == offsetof(TExceptionRecord, NumberParameters));
static_assert(REC_EXCEPT_ADDR == offsetof(TExceptionRecord, ExceptAddr));
static_assert(REC_EXCEPT_OBJECT == offsetof(TExceptionRecord, ExceptObject));
static_assert(REC_PARAMS == offsetof(TExceptionRecord, ExceptionInformation));
static_assert(REC_SIZE == sizeof(TExceptionRecord));
static_assert(REC_MAX_PARAMS * 4 == sizeof(TExceptionRecord::ExceptionInformation));
static_assert(OSTRAL_EXCEPTION == cOstralException);
static_assert(NON_CONTINUABLE == cNonContinuable);
static_assert(UNWINDING == cUnwinding);
static_assert(UNWIND_IN_PROGRESS == cUnwindInProgress);

static_assert(FRAME_NEXT == offsetof(TExcFrame, next));
static_assert(FRAME_DESC == offsetof(TExcFrame, desc));
static_assert(FRAME_HEBP == offsetof(TExcFrame, hEBP));
static_assert(FRAME_OBJECT == offsetof(TExcFrame, ConstructedObject));
static_assert(FRAME_OBJECT == offsetof(TExcFrame, SelfOfMethod));
static_assert(FRAME4_SIZE == sizeof(TExcFrame) && FRAME_SIZE == FRAME_OBJECT);
static_assert(DESC_CODE == offsetof(TExcDesc, instructions) && DESC_CODE == offsetof(TExcDesc, cnt));

static_assert(RAISE_NEXT == offsetof(TRaiseFrame, NextRaise));
static_assert(RAISE_ADDR == offsetof(TRaiseFrame, ExceptAddr));
static_assert(RAISE_OBJECT == offsetof(TRaiseFrame, ExceptObject));
static_assert(RAISE_RECORD == offsetof(TRaiseFrame, ExceptionRecord));
static_assert(RAISE_SIZE == sizeof(TRaiseFrame));

static_assert(ACT_CHAIN_HEAD == offsetof(HandlerActivation, chain_head));
static_assert(ACT_SAVED == offsetof(HandlerActivation, saved));
static_assert(ACT_RETURN == offsetof(HandlerActivation, return_address));
static_assert(ACT_RECORD == offsetof(HandlerActivation, record));
static_assert(ACT_FRAME == offsetof(HandlerActivation, frame));

static_assert(TLS_RAISE_LIST == offsetof(SysInit::TThreadVars, RaiseListHead));
static_assert(TLS_IN_OUT_RES == offsetof(SysInit::TThreadVars, InOutRes));

static_assert(VMT_AFTER_CONSTRUCTION == vmtAfterConstruction);
static_assert(VMT_BEFORE_DESTRUCTION == vmtBeforeDestruction);
static_assert(VMT_NEW_INSTANCE == vmtNewInstance);
static_assert(VMT_DESTROY == vmtDestroy);
}  // namespace Zuln::detail::abi_asm_check

#endif

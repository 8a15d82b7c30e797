// Threads, the processor count and 64-bit atomics.
#pragma once

#include "abi.h"

namespace System {

using TThreadFunc = int32_t(ZULN_CALL*)(void* Parameter);
using TSystemThreadFuncProc = void*(ZULN_CALL*)(TThreadFunc ThreadFunc, void* Parameter);
using TSystemThreadEndProc = void(ZULN_CALL*)(int32_t ExitCode);

// The record a new thread receives.
struct TThreadRec {
  TThreadFunc Func;
  void* Parameter;
};
static_assert(sizeof(TThreadRec) == 8);

extern bool IsMultiThread ZULN_LINK(System, IsMultiThread);
extern int32_t CPUCount ZULN_LINK(System, CPUCount);
extern TSystemThreadFuncProc SystemThreadFuncProc ZULN_LINK(System, SystemThreadFuncProc);
extern TSystemThreadEndProc SystemThreadEndProc ZULN_LINK(System, SystemThreadEndProc);

int32_t ZULN_CALL GetCPUCount() ZULN_LINK(System, GetCPUCount);
uintptr_t ZULN_CALL BeginThread(void* SecurityAttributes, uint32_t StackSize,
                                TThreadFunc ThreadFunc, void* Parameter, uint32_t CreationFlags,
                                uint32_t& ThreadId) ZULN_LINK(System, BeginThread);
ZULN_NORETURN void ZULN_CALL EndThread(int32_t ExitCode) ZULN_LINK(System, EndThread);
// The OS start routine of every thread BeginThread makes (stdcall).
int32_t ZULN_STDCALL ThreadWrapper(void* Parameter) ZULN_LINK(System, ThreadWrapper);
int64_t ZULN_CALL _AtomicIncInt64(int64_t& Target, int64_t Increment)
    ZULN_LINK(System, _AtomicIncInt64);
int64_t ZULN_CALL _AtomicXchgInt64(int64_t& Target, int64_t Exchange)
    ZULN_LINK(System, _AtomicXchgInt64);
// Parenthesised: the OS headers define a function-like macro of this name.
void ZULN_CALL(YieldProcessor)() ZULN_LINK(System, YieldProcessor);

}  // namespace System

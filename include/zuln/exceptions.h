// Exception records, codes, hooks and the top-level handler.
#pragma once

#include "abi.h"
#include "lifecycle.h"

namespace System {

struct TExceptionRecord {
  uint32_t ExceptionCode;
  uint32_t ExceptionFlags;
  TExceptionRecord* ExceptionRecord;
  void* ExceptionAddress;
  uint32_t NumberParameters;
  union {
    struct {
      void* ExceptAddr;
      void* ExceptObject;
    };
    uintptr_t ExceptionInformation[15];
  };
};
static_assert(sizeof(TExceptionRecord) == 80 && offsetof(TExceptionRecord, ExceptAddr) == 20);

constexpr uint32_t cOstralException = 0x0EEDFADE;
constexpr uint32_t cOstralReRaise = 0x0EEDFADF;
constexpr uint32_t cOstralExcept = 0x0EEDFAE0;
constexpr uint32_t cOstralFinally = 0x0EEDFAE1;
constexpr uint32_t cOstralTerminate = 0x0EEDFAE2;
constexpr uint32_t cOstralUnhandled = 0x0EEDFAE3;
constexpr uint32_t cNonOstralException = 0x0EEDFAE4;
constexpr uint32_t cCppException = 0x0EEFFACE;

constexpr uint32_t cContinuable = 0;
constexpr uint32_t cNonContinuable = 1;
constexpr uint32_t cUnwinding = 2;
constexpr uint32_t cUnwindingForExit = 4;
constexpr uint32_t cUnwindInProgress = 6;

// The OS services, called through these cells so that a debugger or a test
// may interpose.
using TRaiseExceptionProc = void(ZULN_STDCALL*)(uint32_t Code, uint32_t Flags, uint32_t ArgCount,
                                                const uintptr_t* Args);
using TRTLUnwindProc = void(ZULN_STDCALL*)(void* TargetFrame, void* TargetIp,
                                           TExceptionRecord* Record, void* ReturnValue);
using TExceptClsProc = void*(ZULN_CALL*)(TExceptionRecord* P);
using TExceptObjProc = void*(ZULN_CALL*)(TExceptionRecord* P);
using TExceptProc = void(ZULN_CALL*)(void* ExceptObject, void* ExceptAddr);

extern TRaiseExceptionProc RaiseExceptionProc ZULN_LINK(System, RaiseExceptionProc);
extern TRTLUnwindProc RTLUnwindProc ZULN_LINK(System, RTLUnwindProc);
extern TExceptClsProc ExceptClsProc ZULN_LINK(System, ExceptClsProc);
extern TExceptObjProc ExceptObjProc ZULN_LINK(System, ExceptObjProc);
extern TExceptProc ExceptProc ZULN_LINK(System, ExceptProc);
extern uint8_t DebugHook ZULN_LINK(System, DebugHook);
extern uint8_t JITEnable ZULN_LINK(System, JITEnable);

// The OS calls this with its own (cdecl) handler convention.
extern "C++" int32_t __attribute__((cdecl))
_ExceptionHandler(TExceptionRecord* Record, void* EstablisherFrame, void* Context,
                  void* DispatcherContext) ZULN_LINK(System, _ExceptionHandler);
ZULN_NORETURN void ZULN_CALL MapToRunError(TExceptionRecord* P) ZULN_LINK(System, MapToRunError);
// Builds the three-word top-level registration 12 bytes below the calling
// entry routine's EBP (assembly: it reads the caller's EBP).
void ZULN_CALL SetExceptionHandler(TInitContext* Context) ZULN_LINK(System, SetExceptionHandler);
void ZULN_CALL UnsetExceptionHandler(TInitContext* Context)
    ZULN_LINK(System, UnsetExceptionHandler);

}  // namespace System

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

// One record per except or finally block running on a thread, innermost
// first; lives on the stack inside the block's activation.
struct TRaiseFrame {
  TRaiseFrame* NextRaise;
  void* ExceptAddr;
  void* ExceptObject;
  TExceptionRecord* ExceptionRecord;
};
static_assert(sizeof(TRaiseFrame) == 16 && offsetof(TRaiseFrame, ExceptionRecord) == 12);

struct TExcDesc;
// The registration compiled code links for a protected block. Constructor
// and safecall frames have a fourth word.
struct TExcFrame {
  TExcFrame* next;
  TExcDesc* desc;  // the OS calls this word as the handler
  void* hEBP;
  union {
    void* ConstructedObject;
    void* SelfOfMethod;
  };
};
static_assert(sizeof(TExcFrame) == 16 && offsetof(TExcFrame, hEBP) == 8);

struct __attribute__((packed)) JmpInstruction {
  uint8_t opCode;
  int32_t distance;
};
struct TExcDescEntry {
  void* vTable;   // the cell holding the clause's class reference; nil: else
  void* handler;  // the clause's code
};
struct __attribute__((packed)) TExcDesc {
  JmpInstruction jmp;
  union __attribute__((packed)) {
    uint8_t instructions[1];
    struct __attribute__((packed)) {
      int32_t cnt;
      TExcDescEntry excTab[1];
    };
  };
};
static_assert(sizeof(JmpInstruction) == 5 && offsetof(TExcDesc, cnt) == 5);
static_assert(offsetof(TExcDesc, excTab) == 9 && sizeof(TExcDescEntry) == 8);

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
using TRaiseExceptObjProc = void(ZULN_CALL*)(TExceptionRecord* P);
using TExceptionAcquiredProc = void(ZULN_CALL*)(void* Obj);
extern TRaiseExceptObjProc RaiseExceptObjProc ZULN_LINK(System, RaiseExceptObjProc);
extern TExceptionAcquiredProc ExceptionAcquired ZULN_LINK(System, ExceptionAcquired);
extern void* ExceptionClass ZULN_LINK(System, ExceptionClass);
extern uint8_t JITEnable ZULN_LINK(System, JITEnable);

// ---- Raising and the raise list (compiled code calls the first four as
// assembly routines: see docs/abi.md) ----
ZULN_NORETURN void ZULN_CALL _RaiseExcept(void* Obj) ZULN_LINK(System, _RaiseExcept);
ZULN_NORETURN void ZULN_CALL _RaiseAgain() ZULN_LINK(System, _RaiseAgain);
void ZULN_CALL _DoneExcept() ZULN_LINK(System, _DoneExcept);
void ZULN_CALL _TryFinallyExit() ZULN_LINK(System, _TryFinallyExit);
void* ZULN_CALL ExceptObject() ZULN_LINK(System, ExceptObject);
void* ZULN_CALL ExceptAddr() ZULN_LINK(System, ExceptAddr);
void* ZULN_CALL AcquireExceptionObject() ZULN_LINK(System, AcquireExceptionObject);
void ZULN_CALL ReleaseExceptionObject() ZULN_LINK(System, ReleaseExceptionObject);
TRaiseFrame* ZULN_CALL RaiseList() ZULN_LINK(System, RaiseList);
TRaiseFrame* ZULN_CALL SetRaiseList(TRaiseFrame* NewPtr) ZULN_LINK(System, SetRaiseList);

// ---- Handlers: the OS calls these with its own (cdecl) handler convention ----
using TOSHandler = int32_t(__attribute__((cdecl)) *)(TExceptionRecord* Record,
                                                     void* EstablisherFrame, void* Context,
                                                     void* DispatcherContext);
int32_t __attribute__((cdecl)) _HandleAnyException(TExceptionRecord*, void*, void*, void*)
    ZULN_LINK(System, _HandleAnyException);
int32_t __attribute__((cdecl)) _HandleOnException(TExceptionRecord*, void*, void*, void*)
    ZULN_LINK(System, _HandleOnException);
int32_t __attribute__((cdecl)) _HandleFinally(TExceptionRecord*, void*, void*, void*)
    ZULN_LINK(System, _HandleFinally);
int32_t __attribute__((cdecl)) _HandleFinallyInternal(TExceptionRecord*, void*, void*, void*)
    ZULN_LINK(System, _HandleFinallyInternal);
int32_t __attribute__((cdecl)) _HandleAutoException(TExceptionRecord*, void*, void*, void*)
    ZULN_LINK(System, _HandleAutoException);
int32_t __attribute__((cdecl)) _ExceptionHandler(TExceptionRecord* Record, void* EstablisherFrame,
                                                 void* Context, void* DispatcherContext)
    ZULN_LINK(System, _ExceptionHandler);
void ZULN_CALL _UnhandledException() ZULN_LINK(System, _UnhandledException);
ZULN_NORETURN void ZULN_CALL MapToRunError(TExceptionRecord* P) ZULN_LINK(System, MapToRunError);
// Builds the three-word top-level registration 12 bytes below the calling
// entry routine's EBP (assembly: it reads the caller's EBP).
void ZULN_CALL SetExceptionHandler(TInitContext* Context) ZULN_LINK(System, SetExceptionHandler);
void ZULN_CALL UnsetExceptionHandler(TInitContext* Context)
    ZULN_LINK(System, UnsetExceptionHandler);

}  // namespace System

// Module life cycle: unit tables, start-up entries, halt and run-time errors,
// thread-local storage of the package.
#pragma once

#include "abi.h"

namespace System {

// ---- Records of the start-up protocol ------------------------------------

struct TPackageTypeInfo {
  int32_t TypeCount;
  void*** TypeTable;  // TypeCount entries, each the address of a type-info pointer
  // This count is the bound for walking UnitNames, since the name bytes carry no end mark. With a
  // count of 2, the bytes 3 'A' 'b' 'c' 1 'X' hold two names in six bytes. Reaching a later name
  // means stepping over those before it by their length bytes.
  int32_t UnitCount;
  const uint8_t* UnitNames;  // UnitCount length-prefixed names back to back
};

struct PackageUnitEntry {
  Zuln::TProcedure Init;
  Zuln::TProcedure FInit;
};

// TypeInfo is embedded here by value, whereas TLibModule refers to the same kind of record by
// pointer. The size is therefore 4 + 4 + 16 = 24 bytes.
struct PackageInfoTable {
  int32_t UnitCount;
  PackageUnitEntry* UnitInfo;
  TPackageTypeInfo TypeInfo;
};

// The link is part of the record, so one record can sit in one list at a time and has to stay
// allocated while it is linked.
struct TLibModule {
  TLibModule* Next;
  uintptr_t Instance;
  uintptr_t CodeInstance;
  uintptr_t DataInstance;
  uintptr_t ResInstance;
  TPackageTypeInfo* TypeInfo;
  intptr_t Reserved;
};

// A library's entry frame reserves room for a saved copy of this record, so changing its size also
// changes the frame that each such entry routine must set up.
struct TInitContext {
  TInitContext* OuterContext;
  void* ExcFrame;
  PackageInfoTable* InitTable;
  int32_t InitCount;
  TLibModule* Module;
  // The saved registers take four bytes each from offset 20 to 35, in the order EBP, EBX, ESI,
  // EDI. Only the first and last offsets are asserted, so swapping the middle two would still
  // compile.
  void* DLLSaveEBP;
  void* DLLSaveEBX;
  void* DLLSaveESI;
  void* DLLSaveEDI;
  Zuln::TProcedure ExitProcessTLS;
  // This single byte at offset 40 is followed by three bytes of padding, which bring ThreadID to
  // 44 and the whole record to 48.
  uint8_t DLLInitState;
  uint32_t ThreadID;
};

// The sizes hold only with 4-byte pointers: two counts and two pointers make 16. A 64-bit build
// stops here instead of running with shifted fields.
static_assert(sizeof(TPackageTypeInfo) == 16);
static_assert(sizeof(PackageUnitEntry) == 8);
static_assert(sizeof(PackageInfoTable) == 24 && offsetof(PackageInfoTable, TypeInfo) == 8);
static_assert(sizeof(TLibModule) == 28 && offsetof(TLibModule, ResInstance) == 16 &&
              offsetof(TLibModule, Reserved) == 24);
static_assert(offsetof(TInitContext, InitCount) == 12 && offsetof(TInitContext, Module) == 16);
static_assert(offsetof(TInitContext, DLLSaveEBP) == 20 && offsetof(TInitContext, DLLSaveEDI) == 32);
static_assert(offsetof(TInitContext, ExitProcessTLS) == 36 &&
              offsetof(TInitContext, DLLInitState) == 40 && offsetof(TInitContext, ThreadID) == 44);
static_assert(sizeof(TInitContext) == 48);

// A library's entry routine's table of four storage routines, indexed by the
// OS entry reason (0 process detach, 1 process attach, 2 thread attach,
// 3 thread detach).
using TTlsProcTable = Zuln::TProcedure[4];
using TDLLProcEx = void(ZULN_CALL*)(int32_t Reason, void* Reserved);

// ---- Run-time errors -----------------------------------------------------

enum TRuntimeError : uint8_t {
  // The values follow from position, starting at 0, so a new member anywhere but at the end
  // renumbers all those behind it.
  reNone,
  reOutOfMemory,
  reInvalidPtr,
  reDivByZero,
  reRangeError,
  reIntOverflow,
  reInvalidOp,
  reZeroDivide,
  reOverflow,
  reUnderflow,
  reInvalidCast,
  reAccessViolation,
  rePrivInstruction,
  reControlBreak,
  reStackOverflow,
  reVarTypeCast,
  reVarInvalidOp,
  reVarDispatch,
  reVarArrayCreate,
  reVarNotArray,
  reVarArrayBounds,
  reAssertionFailed,
  reExternalException,
  reIntfCastError,
  reSafeCallError,
  reMonitorNotLocked,
  reNoMonitorSupport,
  rePlatformNotImplemented,
  reObjectDisposed
};
// Catches a member added or removed before the last one, as 29 members must end at 28. It does not
// notice two members that change places.
static_assert(reObjectDisposed == 28);

using TErrorProc = void(ZULN_CALL*)(uint8_t ErrorCode, void* ErrorAddr);
using TAssertErrorProc = void(ZULN_CALL*)(const char16_t* Message, const char16_t* Filename,
                                          int32_t LineNumber, void* ErrorAddr);

// ---- Process-wide variables ---------------------------------------------

extern int32_t ExitCode ZULN_LINK(System, ExitCode);
// The parameter of the same name in ErrorAt hides this variable inside that routine, where the
// global needs the System:: prefix. RunErrorAt names its parameter differently.
extern void* ErrorAddr ZULN_LINK(System, ErrorAddr);
// The hook's type allows it to return, while ErrorAt is declared not to. Code that calls the hook
// from such a routine still needs a way to end afterwards.
extern TErrorProc ErrorProc ZULN_LINK(System, ErrorProc);
extern Zuln::TProcedure AbstractErrorProc ZULN_LINK(System, AbstractErrorProc);
extern TAssertErrorProc AssertErrorProc ZULN_LINK(System, AssertErrorProc);
extern Zuln::TProcedure ExitProc ZULN_LINK(System, ExitProc);
extern Zuln::TProcedure ExitProcessProc ZULN_LINK(System, ExitProcessProc);
extern Zuln::TProcedure DLLShutdownProc ZULN_LINK(System, DLLShutdownProc);
// Declared as a bare address, unlike the neighbouring TProcedure variables, so it must be cast to
// a routine type before it can be called.
extern void* InitProc ZULN_LINK(System, InitProc);
extern bool NoErrMsg ZULN_LINK(System, NoErrMsg);
extern bool IsConsole ZULN_LINK(System, IsConsole);
extern bool IsLibrary ZULN_LINK(System, IsLibrary);
extern uintptr_t MainInstance ZULN_LINK(System, MainInstance);
extern uint32_t MainThreadID ZULN_LINK(System, MainThreadID);
extern char16_t* CmdLine ZULN_LINK(System, CmdLine);
extern int32_t CmdShow ZULN_LINK(System, CmdShow);
extern uint32_t HPrevInst ZULN_LINK(System, HPrevInst);
extern TInitContext InitContext ZULN_LINK(System, InitContext);
extern TInitContext DLLThreadContext ZULN_LINK(System, DLLThreadContext);
// Head of a chain of records joined through TLibModule::Next.
extern TLibModule* LibModuleList ZULN_LINK(System, LibModuleList);

// ---- Unit tables and start-up entries -----------------------------------

void ZULN_CALL initialization() ZULN_LINK(System, initialization);
void ZULN_CALL Finalization() ZULN_LINK(System, Finalization);
void ZULN_CALL InitUnits() ZULN_LINK(System, InitUnits);
void ZULN_CALL FinalizeUnits() ZULN_LINK(System, FinalizeUnits);
void ZULN_CALL _PackageLoad(PackageInfoTable* Table, TLibModule* Module)
    ZULN_LINK(System, _PackageLoad);
void ZULN_CALL _PackageUnload(PackageInfoTable* Table, TLibModule* Module)
    ZULN_LINK(System, _PackageUnload);
// Called by a program's entry routine, which must have a standard EBP frame
// with 12 bytes reserved right below the saved EBP (docs/abi.md).
void ZULN_CALL _StartExe(PackageInfoTable* InitTable, TLibModule* Module)
    ZULN_LINK(System, _StartExe);
// Called by a library's stdcall entry routine; besides the registration
// record the frame reserves a saved TInitContext below it (docs/abi.md).
void ZULN_CALL _StartLib(PackageInfoTable* InitTable, TLibModule* Module, TTlsProcTable* TlsProc,
                         TDLLProcEx Hook) ZULN_LINK(System, _StartLib);
// Because this is declared not to return, the compiler may drop whatever follows a call, and
// returning from the implementation would be undefined behaviour. DLLShutdown below has no such
// promise.
ZULN_NORETURN void ZULN_CALL ExitDll(TInitContext* Context) ZULN_LINK(System, ExitDll);
void ZULN_CALL DLLShutdown() ZULN_LINK(System, DLLShutdown);
int32_t ZULN_CALL GetCmdShow() ZULN_LINK(System, GetCmdShow);

void ZULN_CALL RegisterModule(TLibModule* LibModule) ZULN_LINK(System, RegisterModule);
void ZULN_CALL UnregisterModule(TLibModule* LibModule) ZULN_LINK(System, UnregisterModule);

// ---- Halt and run-time errors -------------------------------------------

ZULN_NORETURN void ZULN_CALL Error(TRuntimeError errorCode) ZULN_LINK(System, Error);
ZULN_NORETURN void ZULN_CALL ErrorAt(uint8_t ErrorCode, void* ErrorAddr) ZULN_LINK(System, ErrorAt);
// Takes a 32-bit code where ErrorAt and _RunError take a byte. Passing 300 to a byte parameter
// would arrive as 44, that is 300 - 256.
ZULN_NORETURN void ZULN_CALL RunErrorAt(int32_t ErrCode, void* ErrorAtAddr)
    ZULN_LINK(System, RunErrorAt);
ZULN_NORETURN void ZULN_CALL _RunError(uint8_t errorCode) ZULN_LINK(System, _RunError);
ZULN_NORETURN void ZULN_CALL _Run0Error() ZULN_LINK(System, _Run0Error);
ZULN_NORETURN void ZULN_CALL _Halt(int32_t Code) ZULN_LINK(System, _Halt);
ZULN_NORETURN void ZULN_CALL _Halt0() ZULN_LINK(System, _Halt0);
// Not marked as non-returning, so callers must stay correct if execution goes on behind the call.
// AssertErrorProc takes the same three arguments plus an address.
void ZULN_CALL _Assert(const char16_t* Message, const char16_t* Filename, int32_t LineNumber)
    ZULN_LINK(System, _Assert);
void ZULN_CALL _AbstractError() ZULN_LINK(System, _AbstractError);
ZULN_NORETURN void ZULN_CALL _BoundErr() ZULN_LINK(System, _BoundErr);
ZULN_NORETURN void ZULN_CALL _IntOver() ZULN_LINK(System, _IntOver);
ZULN_NORETURN void ZULN_CALL _IntDivByZero() ZULN_LINK(System, _IntDivByZero);
// Keeps every register and flag of its caller when the I/O result is 0;
// compiled code calls it as an assembly routine.
void ZULN_CALL __IOTest() ZULN_LINK(System, __IOTest);
void ZULN_CALL SetInOutRes(int32_t NewValue) ZULN_LINK(System, SetInOutRes);
void ZULN_CALL InOutError() ZULN_LINK(System, InOutError);
int32_t ZULN_CALL IOResult() ZULN_LINK(System, IOResult);
void ZULN_CALL MakeErrorMessage() ZULN_LINK(System, MakeErrorMessage);
void ZULN_CALL WriteErrorMessage() ZULN_LINK(System, WriteErrorMessage);

}  // namespace System

namespace SysInit {

extern System::TLibModule Module ZULN_LINK(SysInit, Module);
extern bool ModuleIsLib ZULN_LINK(SysInit, ModuleIsLib);
extern bool ModuleIsPackage ZULN_LINK(SysInit, ModuleIsPackage);
extern uintptr_t HInstance ZULN_LINK(SysInit, HInstance);
// _StartLib takes a pointer to the whole table, so an entry is reached as (*TlsProc)[Reason].
// Indexing that pointer directly would step 16 bytes, a full table, at a time.
extern System::TTlsProcTable TlsProc ZULN_LINK(SysInit, TlsProc);
extern int32_t TlsIndex ZULN_LINK(SysInit, TlsIndex);
extern void* tlsBuffer ZULN_LINK(SysInit, tlsBuffer);
extern void* PtrToNil ZULN_LINK(SysInit, PtrToNil);

// The per-thread block of the package's thread variables.
struct TThreadVars {
  void* RaiseListHead;
  // Being in the per-thread block, this value is separate for each thread.
  int32_t InOutRes;
  void* WeakRefTypeInfo;
  bool WeakRefAnswer;
};
static_assert(sizeof(TThreadVars) == 16 && offsetof(TThreadVars, InOutRes) == 4);

// Has the shape of a Windows DLL entry point. Under stdcall the callee removes the 12 bytes of
// arguments, so another convention would unbalance the stack.
int32_t ZULN_STDCALL _InitPkg(uintptr_t AHInst, uint32_t Reason, void* Resvd)
    ZULN_LINK(SysInit, _InitPkg);
// Takes the table alone. The System routine of this name also wants the module, and the Zuln one
// takes nothing, so qualify the name when calling.
void ZULN_CALL _PackageLoad(System::PackageInfoTable* Table) ZULN_LINK(SysInit, _PackageLoad);
void ZULN_CALL _PackageUnload(System::PackageInfoTable* Table) ZULN_LINK(SysInit, _PackageUnload);
void ZULN_CALL InitializeModule() ZULN_LINK(SysInit, InitializeModule);
void ZULN_CALL UninitializeModule() ZULN_LINK(SysInit, UninitializeModule);
void ZULN_CALL initialization() ZULN_LINK(SysInit, initialization);
void ZULN_CALL Finalization() ZULN_LINK(SysInit, Finalization);

// The block belongs to one thread, so fetch the pointer on the thread that uses it rather than
// passing it to another.
TThreadVars* ZULN_CALL _GetTls() ZULN_LINK(SysInit, _GetTls);
// These four storage routines match the entry type of TTlsProcTable, but their order here is not
// the table's: index 0 is process detach, followed by process attach, thread attach and thread
// detach.
void ZULN_CALL InitProcessTLS() ZULN_LINK(SysInit, InitProcessTLS);
void ZULN_CALL InitThreadTLS() ZULN_LINK(SysInit, InitThreadTLS);
void ZULN_CALL ExitThreadTLS() ZULN_LINK(SysInit, ExitThreadTLS);
void ZULN_CALL ExitProcessTLS() ZULN_LINK(SysInit, ExitProcessTLS);
void* ZULN_CALL AllocTlsBuffer(int32_t Size) ZULN_LINK(SysInit, AllocTlsBuffer);
int32_t ZULN_CALL GetTlsSize() ZULN_LINK(SysInit, GetTlsSize);

}  // namespace SysInit

namespace Zuln {
// Takes the three stdcall arguments of a DLL entry, unlike the argument-less routines of the same
// name in System and SysInit.
int32_t ZULN_STDCALL initialization(uintptr_t hinst, uint32_t reason, void* reserved)
    ZULN_LINK(Zuln, initialization);
System::PackageInfoTable* ZULN_CALL _GetPackageInfoTable() ZULN_LINK(Zuln, _GetPackageInfoTable);
void ZULN_CALL _PackageLoad() ZULN_LINK(Zuln, _PackageLoad);
void ZULN_CALL _PackageUnload() ZULN_LINK(Zuln, _PackageUnload);
}  // namespace Zuln

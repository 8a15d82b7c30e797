// Halt and run-time errors.
//
// Every way a module activation ends goes through _Halt0, the shutdown walk:
// report a pending run-time error, end a library thread notification at once,
// run the exit procedures, release held exception objects, finalise the unit
// table, unregister the module, and end the process or return from the
// library entry. A halt inside a nested activation (a package loaded at run
// time) finalises each level in turn, innermost first.
//
// Error numbers: Error(kind) masks the kind to 7 bits, offers it to
// ErrorProc, and maps it through reMap (reNone reports the low 8 bits of the
// thread's I/O result). RunErrorAt and _RunError take a number as it is.
//
// Not locked: a run-time error ends the process, so one halt runs at a time.
// The I/O result is per thread (SysInit.cpp).

#include "internal.h"

#include "../../WindowsAPIs.h"
#include "../exceptions/internal.h"

namespace System {

namespace {

constexpr uint8_t reMap[29] = {0,   203, 204, 200, 201, 215, 207, 200, 205, 206,
                               219, 216, 218, 217, 202, 220, 221, 222, 223, 224,
                               225, 227, 0,   228, 229, 235, 236, 237, 238};
static_assert(reMap[reAssertionFailed] == 227 && reMap[reObjectDisposed] == 238);

// "Runtime error     at 00000000": the number ends at position 16, the
// address at 28. Filled in place and never reset.
constinit char runErrMsg[30] = "Runtime error     at 00000000";
constexpr char errCaption[] = "Error";
constexpr char hexDigits[] = "0123456789ABCDEF";
constexpr int kNumberEnd = 16;
constexpr int kAddressEnd = 28;
static_assert(sizeof runErrMsg == 30);

}  // namespace

void ZULN_CALL MakeErrorMessage() {
  uint32_t code = static_cast<uint32_t>(ExitCode);
  int pos = kNumberEnd;
  do {
    runErrMsg[pos--] = static_cast<char>('0' + code % 10);
    code /= 10;
  } while (code != 0 && pos >= 0);
  uintptr_t addr = reinterpret_cast<uintptr_t>(ErrorAddr);
  pos = kAddressEnd;
  do {
    runErrMsg[pos--] = hexDigits[addr & 15];
    addr >>= 4;
  } while (addr != 0);
}

void ZULN_CALL WriteErrorMessage() {
  if (IsConsole) {
    if (Output.Mode == fmOutput && Output.BufPos > 0 && Output.InOutFunc != nullptr)
      Output.InOutFunc(Output);
    win::HANDLE out = GetStdHandle(win::STD_OUTPUT_HANDLE);
    win::DWORD written;
    WriteFile(out, runErrMsg, 29, &written, nullptr);
    WriteFile(out, "\r\n", 2, &written, nullptr);
  } else if (!NoErrMsg) {
    zuln_delayed_MessageBoxA(nullptr, runErrMsg, errCaption, win::MB_OK);
  }
}

namespace detail {
void unregister_and_free_resources(TLibModule* module) {
  UnregisterModule(module);
  if (module->ResInstance != 0 && module->ResInstance != module->Instance)
    FreeLibrary(reinterpret_cast<void*>(module->ResInstance));
}
}  // namespace detail

void ZULN_CALL _Halt0() {
  if (ErrorAddr != nullptr) {
    MakeErrorMessage();
    WriteErrorMessage();
    ErrorAddr = nullptr;
  }
  if (DLLThreadContext.ExcFrame != nullptr && GetCurrentThreadId() == DLLThreadContext.ThreadID) {
    UnsetExceptionHandler(&DLLThreadContext);
    ExitDll(&DLLThreadContext);
  }
  if (InitContext.DLLInitState == 0) {
    while (ExitProc != nullptr) {
      Zuln::TProcedure p = ExitProc;
      ExitProc = nullptr;
      p();
    }
  }
  for (;;) {
    if (InitContext.DLLInitState == 2 && ExitCode == 0) InitContext.InitCount = 0;
    if (InitContext.DLLInitState == 0) {
      while (void* obj = AcquireExceptionObject()) detail::free_object(obj);
    }
    FinalizeUnits();
    if (InitContext.DLLInitState == 2 && ExitCode != 0)
      detail::note_failed_attach(InitContext.InitTable);
    if (!(InitContext.DLLInitState > 1 && ExitCode == 0) && InitContext.Module != nullptr)
      detail::unregister_and_free_resources(InitContext.Module);
    UnsetExceptionHandler(&InitContext);
    if (InitContext.DLLInitState == 1 && InitContext.ExitProcessTLS != nullptr)
      InitContext.ExitProcessTLS();
    if (InitContext.DLLInitState != 0) ExitDll(&InitContext);
    if (InitContext.OuterContext == nullptr) {
      if (ExitProcessProc != nullptr) ExitProcessProc();
      ExitProcess(static_cast<win::DWORD>(ExitCode));
    }
    InitContext = *InitContext.OuterContext;
  }
}

void ZULN_CALL _Halt(int32_t Code) {
  ExitCode = Code;
  _Halt0();
}

void ZULN_CALL RunErrorAt(int32_t ErrCode, void* ErrorAtAddr) {
  ErrorAddr = ErrorAtAddr;
  _Halt(ErrCode);
}

void ZULN_CALL _RunError(uint8_t errorCode) {
  ErrorAddr = __builtin_return_address(0);
  _Halt(errorCode);
}

void ZULN_CALL _Run0Error() {
  ErrorAddr = __builtin_return_address(0);
  _Halt(0);
}

void ZULN_CALL ErrorAt(uint8_t ErrorCode, void* ErrorAddr) {
  uint8_t code = ErrorCode & 127;
  if (ErrorProc != nullptr) ErrorProc(code, ErrorAddr);
  if (code == 0)
    code = static_cast<uint8_t>(detail::tls::in_out_res() & 0xFF);
  else if (code <= reObjectDisposed)
    code = reMap[code];
  RunErrorAt(code, ErrorAddr);
}

void ZULN_CALL Error(TRuntimeError errorCode) { ErrorAt(errorCode, __builtin_return_address(0)); }

void ZULN_CALL _BoundErr() { ErrorAt(reRangeError, __builtin_return_address(0)); }
void ZULN_CALL _IntOver() { ErrorAt(reIntOverflow, __builtin_return_address(0)); }
void ZULN_CALL _IntDivByZero() { ErrorAt(reDivByZero, __builtin_return_address(0)); }

void ZULN_CALL _Assert(const char16_t* Message, const char16_t* Filename, int32_t LineNumber) {
  void* caller = __builtin_return_address(0);
  if (AssertErrorProc != nullptr) {
    AssertErrorProc(Message, Filename, LineNumber, caller);
    return;
  }
  ErrorAt(reAssertionFailed, caller);
}

void ZULN_CALL _AbstractError() {
  void* caller = __builtin_return_address(0);
  if (AbstractErrorProc != nullptr) AbstractErrorProc();
  RunErrorAt(210, caller);
}

void ZULN_CALL SetInOutRes(int32_t NewValue) { detail::tls::in_out_res() = NewValue; }

void ZULN_CALL InOutError() { detail::tls::in_out_res() = static_cast<int32_t>(GetLastError()); }

int32_t ZULN_CALL IOResult() {
  int32_t& cell = detail::tls::in_out_res();
  int32_t result = cell;
  cell = 0;
  return result;
}

}  // namespace System

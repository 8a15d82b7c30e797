// Threads: starting them with a clean floating-point state and the
// top-level exception handler, ending them, the processor count, and the
// 64-bit atomics of the 32-bit target.
//
// IsMultiThread goes from false to true once: in BeginThread, before the new
// thread exists, or at the first thread attach after the System unit has
// initialised (a thread made by the OS's CreateThread, a thread pool or a
// host allocates through the package just as well). From then on the memory
// manager and the other shared structures take their locks. Attaches before
// the initialisation (the loader's own workers) change nothing: no unit has
// run yet, and the first unit initialisation runs on one thread.

#include "internal.h"

#include <zuln/seh.h>

#include "../../WindowsAPIs.h"

namespace System {

constinit bool IsMultiThread = false;
constinit int32_t CPUCount = 1;
constinit TSystemThreadFuncProc SystemThreadFuncProc = nullptr;
constinit TSystemThreadEndProc SystemThreadEndProc = nullptr;

namespace {
win::DWORD __attribute__((stdcall)) os_start(void* p) {
  return static_cast<win::DWORD>(ThreadWrapper(p));
}
}  // namespace

namespace detail {
void thread_attached() {
  if (system_initialised()) IsMultiThread = true;
}
}  // namespace detail

int32_t ZULN_CALL GetCPUCount() {
  win::SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return static_cast<int32_t>(info.dwNumberOfProcessors);
}

uintptr_t ZULN_CALL BeginThread(void* SecurityAttributes, uint32_t StackSize,
                                TThreadFunc ThreadFunc, void* Parameter, uint32_t CreationFlags,
                                uint32_t& ThreadId) {
  void* p;
  if (SystemThreadFuncProc != nullptr) {
    p = SystemThreadFuncProc(ThreadFunc, Parameter);
  } else {
    auto* rec = static_cast<TThreadRec*>(_GetMem(sizeof(TThreadRec)));
    rec->Func = ThreadFunc;
    rec->Parameter = Parameter;
    p = rec;
  }
  IsMultiThread = true;
  win::DWORD id = 0;
  win::HANDLE h = CreateThread(SecurityAttributes, StackSize, os_start, p, CreationFlags, &id);
  ThreadId = id;
  if (h == nullptr) _FreeMem(p);
  return reinterpret_cast<uintptr_t>(h);
}

int32_t ZULN_STDCALL ThreadWrapper(void* Parameter) {
  _FpuInit();
  Zuln::seh::FrameRegistration reg{{nullptr, reinterpret_cast<void*>(&_ExceptionHandler)},
                                   __builtin_frame_address(0)};
  Zuln::seh::link(&reg.link);
  auto* rec = static_cast<TThreadRec*>(Parameter);
  TThreadFunc func = rec->Func;
  void* param = rec->Parameter;
  _FreeMem(rec);
  int32_t result = func(param);
  Zuln::seh::unlink(&reg.link);
  return result;
}

void ZULN_CALL EndThread(int32_t ExitCode) {
  if (SystemThreadEndProc != nullptr) SystemThreadEndProc(ExitCode);
  ExitThread(static_cast<win::DWORD>(ExitCode));
}

// Both read the target in two halves (possibly torn) and retry the locked
// 8-byte compare-exchange until it replaced the value read.
int64_t ZULN_CALL _AtomicIncInt64(int64_t& Target, int64_t Increment) {
  volatile int64_t* t = &Target;
  int64_t old;
  do {
    old = *t;
  } while (!__sync_bool_compare_and_swap(&Target, old, old + Increment));
  return old + Increment;
}

int64_t ZULN_CALL _AtomicXchgInt64(int64_t& Target, int64_t Exchange) {
  volatile int64_t* t = &Target;
  int64_t old;
  do {
    old = *t;
  } while (!__sync_bool_compare_and_swap(&Target, old, Exchange));
  return old;
}

void ZULN_CALL YieldProcessor() { __asm__ volatile("pause"); }

}  // namespace System

// The top-level registration of a module activation and its handler.
//
// Each module entry (and, later, each thread) links a three-word record
// {next, _ExceptionHandler, entry frame} into the thread's registration
// chain. An exception that no inner frame takes reaches _ExceptionHandler,
// which unwinds the frames above it and ends the activation: through
// ExceptProc when a module installed it, otherwise with run-time error 217
// for a language exception or the run-time error its OS code maps to.

#include "internal.h"

#include <zuln/seh.h>

#include "../../WindowsAPIs.h"
#include "../lifecycle/internal.h"

namespace System {

constinit TRaiseExceptionProc RaiseExceptionProc = nullptr;
constinit TRTLUnwindProc RTLUnwindProc = nullptr;
constinit TExceptClsProc ExceptClsProc = nullptr;
constinit TExceptObjProc ExceptObjProc = nullptr;
constinit TExceptProc ExceptProc = nullptr;
constinit uint8_t DebugHook = 0;
constinit uint8_t JITEnable = 0;

namespace {

using Zuln::seh::FrameRegistration;
using Zuln::seh::Registration;

struct MappedCode {
  uint32_t code;
  uint8_t error;
};
constexpr MappedCode kRunErrorOfCode[] = {
    {0xC0000005, 216}, {0xC000008C, 201}, {0xC000008D, 206}, {0xC000008E, 200}, {0xC000008F, 207},
    {0xC0000090, 207}, {0xC0000091, 205}, {0xC0000092, 207}, {0xC0000093, 206}, {0xC0000094, 200},
    {0xC0000095, 215}, {0xC0000096, 218}, {0xC00000FD, 202}, {0xC000013A, 217},
};

}  // namespace

namespace detail {
void ZULN_CALL set_top_level_handler(TInitContext* context, void* entry_ebp) {
  auto* record = reinterpret_cast<FrameRegistration*>(static_cast<uint8_t*>(entry_ebp) -
                                                      Zuln::seh::kEntryRegistrationOffset);
  record->link.handler = reinterpret_cast<void*>(&_ExceptionHandler);
  record->frame = entry_ebp;
  Zuln::seh::link(&record->link);
  context->ExcFrame = record;
}
}  // namespace detail

void ZULN_CALL UnsetExceptionHandler(TInitContext* Context) {
  auto* record = static_cast<Registration*>(Context->ExcFrame);
  if (record == nullptr) return;
  Registration* head = Zuln::seh::chain_head();
  if (head == record) {
    Zuln::seh::unlink(record);
    return;
  }
  for (Registration* r = head;
       reinterpret_cast<uintptr_t>(r) != Zuln::seh::kChainEnd && r != nullptr; r = r->next) {
    if (r->next == record) {
      r->next = record->next;
      return;
    }
  }
}

void ZULN_CALL MapToRunError(TExceptionRecord* P) {
  uint8_t error = 255;
  for (const MappedCode& m : kRunErrorOfCode)
    if (m.code == P->ExceptionCode) error = m.error;
  RunErrorAt(error, P->ExceptionAddress);
}

int32_t __attribute__((cdecl)) _ExceptionHandler(TExceptionRecord* Record, void* EstablisherFrame,
                                                 void* Context, void* /*DispatcherContext*/) {
  if (Record->ExceptionFlags & cUnwindInProgress) return 0;
  if (DebugHook == 0) {
    win::EXCEPTION_POINTERS pointers{reinterpret_cast<win::EXCEPTION_RECORD*>(Record), Context};
    if (UnhandledExceptionFilter(&pointers) == 0) return 0;
  }
  __asm__ volatile("cld");
  _FpuInit();
  RTLUnwindProc(EstablisherFrame, nullptr, Record, nullptr);
  void* object;
  void* address;
  if (Record->ExceptionCode == cOstralException) {
    object = Record->ExceptObject;
    address = Record->ExceptAddr;
  } else {
    if (ExceptObjProc == nullptr) MapToRunError(Record);
    object = ExceptObjProc(Record);
    if (object == nullptr) MapToRunError(Record);
    address = Record->ExceptionAddress;
  }
  detail::NotifyUnhandled(object, address);
  if (ExceptProc != nullptr) ExceptProc(object, address);
  RunErrorAt(217, address);
}

void ZULN_CALL _UnhandledException() {
  if (ExceptProc != nullptr) {
    ExceptProc(ExceptObject(), ExceptAddr());
    return;
  }
  ErrorAddr = ExceptAddr();
  _Halt(230);
}

}  // namespace System

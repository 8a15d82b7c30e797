// Raising exceptions and the per-thread raise list.
//
// A language exception is an OS exception with code cOstralException whose
// first two parameters are the raise address and the object. While an
// except or finally block runs, its TRaiseFrame (on the stack, inside the
// activation the handler built: see handlers.S) heads the thread's raise
// list, so the current object can be asked for, re-raised or taken over.
// The register-level routines (_RaiseExcept, _RaiseAgain, _DoneExcept,
// _TryFinallyExit) are in raise.S; this file holds the accessors.
//
// The raise list is per thread and needs no lock.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

constinit TRaiseExceptObjProc RaiseExceptObjProc = nullptr;
constinit TExceptionAcquiredProc ExceptionAcquired = nullptr;
constinit void* ExceptionClass = nullptr;

namespace detail {

TRaiseFrame*& raise_list_head() {
  return *reinterpret_cast<TRaiseFrame**>(&SysInit::_GetTls()->RaiseListHead);
}

void ZULN_CALL free_object(void* obj) {
  if (obj == nullptr) return;
  auto destroy = reinterpret_cast<TDestructor>(class_slot(class_of(obj), vmtDestroy));
  destroy(obj, 1);
}

// The OS raise service records its own address as the exception address;
// the run-time's records must carry the raise address there, which the
// first parameter holds. This vectored handler, which runs before any frame
// handler sees the record, puts it in place.
namespace {
constinit void* raise_address_fixer = nullptr;

int32_t __attribute__((stdcall)) fix_raise_address(win::EXCEPTION_POINTERS* info) {
  auto* rec = reinterpret_cast<TExceptionRecord*>(info->ExceptionRecord);
  if (rec->ExceptionCode == cOstralException && rec->NumberParameters == 7)
    rec->ExceptionAddress = rec->ExceptAddr;
  return 0;  // continue the search
}
}  // namespace

void install_raise_address_fix() {
  if (raise_address_fixer == nullptr)
    raise_address_fixer = AddVectoredExceptionHandler(1, fix_raise_address);
}

void remove_raise_address_fix() {
  if (raise_address_fixer != nullptr) RemoveVectoredExceptionHandler(raise_address_fixer);
  raise_address_fixer = nullptr;
}

}  // namespace detail

void* ZULN_CALL ExceptObject() {
  TRaiseFrame* head = detail::raise_list_head();
  return head != nullptr ? head->ExceptObject : nullptr;
}

void* ZULN_CALL ExceptAddr() {
  TRaiseFrame* head = detail::raise_list_head();
  return head != nullptr ? head->ExceptAddr : nullptr;
}

void* ZULN_CALL AcquireExceptionObject() {
  TRaiseFrame* head = detail::raise_list_head();
  if (head == nullptr) return nullptr;
  void* obj = head->ExceptObject;
  head->ExceptObject = nullptr;
  if (ExceptionAcquired != nullptr && obj != nullptr) ExceptionAcquired(obj);
  return obj;
}

void ZULN_CALL ReleaseExceptionObject() {}

TRaiseFrame* ZULN_CALL RaiseList() { return detail::raise_list_head(); }

TRaiseFrame* ZULN_CALL SetRaiseList(TRaiseFrame* NewPtr) {
  TRaiseFrame*& head = detail::raise_list_head();
  TRaiseFrame* old = head;
  head = NewPtr;
  return old;
}

}  // namespace System

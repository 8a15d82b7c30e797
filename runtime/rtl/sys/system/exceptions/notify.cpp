// Debugger notifications: short continuable OS exceptions with reserved
// codes, raised only while DebugHook asks for them (a byte compare when no
// debugger is attached).

#include "internal.h"

namespace System::detail {

namespace {
// Calls through the pointer with no null test, so RaiseExceptionProc must be set before DebugHook
// is. The arguments may live on the caller's stack, since the raise is synchronous.
void notify(uint32_t code, uint32_t count, const uintptr_t* args) {
  RaiseExceptionProc(code, cContinuable, count, args);
}
}  // namespace

// Follows one jump only; a jump that lands on another jump is not chased.
void* CheckJmp(void* target) {
  if (target == nullptr) return target;
  auto* p = static_cast<const uint8_t*>(target);
  // The displacement counts from the end of the five-byte jump: 0x20 at 0x1000 gives 0x1025.
  if (p[0] == 0xE9) return const_cast<uint8_t*>(p + 5 + *reinterpret_cast<const int32_t*>(p + 1));
  // The cast keeps the sign, so byte 0xF0 at 0x1000 goes back 16 from 0x1002, to 0xFF2.
  if (p[0] == 0xEB) return const_cast<uint8_t*>(p + 2 + static_cast<int8_t>(p[1]));
  return target;
}

void ZULN_CALL NotifyReRaise() {
  if (DebugHook > 1) notify(cOstralReRaise, 0, nullptr);
}

void ZULN_CALL NotifyNonOstralException(void* object, void* context) {
  // Any nonzero DebugHook is enough here; the other notifications need at least 2.
  if (DebugHook == 0) return;
  const uintptr_t args[2] = {reinterpret_cast<uintptr_t>(context),
                             reinterpret_cast<uintptr_t>(object)};
  notify(cNonOstralException, 2, args);
}

void ZULN_CALL NotifyExcept(void* handler) {
  if (DebugHook <= 1) return;
  const uintptr_t args[1] = {reinterpret_cast<uintptr_t>(handler)};
  notify(cOstralExcept, 1, args);
}

void ZULN_CALL NotifyExceptFinally(void* target) {
  if (DebugHook <= 1) return;
  // Reports the jump's destination instead of the jump itself, unlike NotifyExcept.
  const uintptr_t args[1] = {reinterpret_cast<uintptr_t>(CheckJmp(target))};
  notify(cOstralFinally, 1, args);
}

void ZULN_CALL NotifyTerminate(void* continuation) {
  if (DebugHook <= 1) return;
  const uintptr_t args[1] = {reinterpret_cast<uintptr_t>(continuation)};
  notify(cOstralTerminate, 1, args);
}

void ZULN_CALL NotifyUnhandled(void* object, void* address) {
  if (DebugHook <= 1) return;
  // The address goes first, the reverse of the parameter order.
  const uintptr_t args[2] = {reinterpret_cast<uintptr_t>(address),
                             reinterpret_cast<uintptr_t>(object)};
  notify(cOstralUnhandled, 2, args);
}

}  // namespace System::detail

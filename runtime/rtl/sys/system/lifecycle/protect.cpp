// The run-time's own try/finally for its C++ code, built on the OS's
// registration chain: a registration record on the stack whose handler runs
// the clean-up when an unwind passes it.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System::detail {

namespace {

struct FinallyFrame {
  FinallyFrame* next;  // OS chain link
  void* handler;       // finally_handler
  void (*on_unwind)(void*);
  void* arg;
};

extern "C" int32_t __attribute__((cdecl))
finally_handler(win::EXCEPTION_RECORD* record, void* establisher, void*, void*) {
  if (record->ExceptionFlags & cUnwindInProgress) {
    auto* frame = static_cast<FinallyFrame*>(establisher);
    auto run = frame->on_unwind;
    frame->on_unwind = nullptr;  // once only, even if the clean-up fails
    if (run != nullptr) run(frame->arg);
  }
  return 1;  // continue the search / the unwind
}

FinallyFrame* chain_head() {
  FinallyFrame* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void set_chain_head(FinallyFrame* head) { __asm__ volatile("movl %0, %%fs:0" ::"r"(head) : "memory"); }

}  // namespace

void call_with_finally(void (*body)(void*), void (*on_unwind)(void*), void* arg) {
  FinallyFrame frame{chain_head(), reinterpret_cast<void*>(&finally_handler), on_unwind, arg};
  set_chain_head(&frame);
  body(arg);
  set_chain_head(frame.next);
  on_unwind(arg);
}

}  // namespace System::detail

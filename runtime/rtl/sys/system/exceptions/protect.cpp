// The run-time's own try/finally for its C++ code, built on the OS's
// registration chain: a registration record on the stack whose handler runs
// the clean-up when an unwind passes it.

#include "internal.h"

#include <zuln/seh.h>

#include "../../WindowsAPIs.h"

namespace System::detail {

namespace {

struct FinallyFrame {
  Zuln::seh::Registration link;  // handler: finally_handler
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

}  // namespace

void call_with_finally(void (*body)(void*), void (*on_unwind)(void*), void* arg) {
  FinallyFrame frame{{nullptr, reinterpret_cast<void*>(&finally_handler)}, on_unwind, arg};
  Zuln::seh::link(&frame.link);
  body(arg);
  Zuln::seh::unlink(&frame.link);
  on_unwind(arg);
}

}  // namespace System::detail

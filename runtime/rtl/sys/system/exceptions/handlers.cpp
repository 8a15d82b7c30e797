// The decisions of the handler frames: whether a block takes an exception,
// with which object and at which address. The stack work around them is in
// handlers.S (see the picture there).
//
// A foreign exception (any code but cOstralException) is taken only when a
// hook turns it into an object (ExceptObjProc; for on clauses first
// ExceptClsProc gives its class). Before the hooks run, the string direction
// and the x87 unit are reset, because the fault may have left them in any
// state. The just-in-time rule may hand the exception to the OS's
// unhandled-exception filter first.

#include "internal.h"

#include <zuln/abi_asm.h>  // its constants checked against the records

#include "../../WindowsAPIs.h"

namespace System::detail {

void reset_processor() {
  __asm__ volatile("cld");
  _FpuInit();
}

bool jit_allows(TExceptionRecord* rec, void* context, uint8_t level) {
  if (DebugHook != 0 || JITEnable < level) return true;
  win::EXCEPTION_POINTERS pointers{reinterpret_cast<win::EXCEPTION_RECORD*>(rec), context};
  return UnhandledExceptionFilter(&pointers) != 0;
}

bool classes_match(TClass clause, TClass cls) {
  const uint8_t* name = class_name(clause);
  int32_t size = class_instance_size(clause);
  for (TClass c = cls; c != nullptr; c = class_parent(c)) {
    if (c == clause) return true;
    if (class_instance_size(c) != size) continue;
    const uint8_t* other = class_name(c);
    if (other[0] != name[0]) continue;
    bool same = true;
    for (int i = 1; i <= name[0] && same; ++i) same = other[i] == name[i];
    if (same) return true;
  }
  return false;
}

namespace {
constexpr uint8_t kJitForeign = 1;
constexpr uint8_t kJitLanguage = 2;

// The object a foreign exception stands for, after the notification and
// the foreign just-in-time rule; nil when the block does not take it.
void* foreign_object(TExceptionRecord* rec, void* context, bool announce) {
  if (ExceptObjProc == nullptr) return nullptr;
  void* obj = ExceptObjProc(rec);
  if (obj == nullptr) return nullptr;
  if (announce) {
    NotifyNonOstralException(obj, context);
    if (!jit_allows(rec, context, kJitForeign)) {
      free_object(obj);  // nobody else will ever see this object
      return nullptr;
    }
  }
  return obj;
}
}  // namespace

void* ZULN_CALL take_any(TExceptionRecord* rec, void* context, void** address) {
  void* obj;
  if (rec->ExceptionCode == cOstralException) {
    obj = rec->ExceptObject;
    *address = rec->ExceptAddr;
  } else {
    reset_processor();
    bool cpp = rec->ExceptionCode == cCppException;
    obj = foreign_object(rec, context, !cpp);
    if (obj == nullptr) return nullptr;
    *address = rec->ExceptionAddress;
    if (!cpp) return obj;
  }
  if (!jit_allows(rec, context, kJitLanguage)) {
    if (rec->ExceptionCode != cOstralException) free_object(obj);
    return nullptr;
  }
  return obj;
}

void* ZULN_CALL take_on(TExceptionRecord* rec, TExcFrame* frame, OnChoice* out, void* context) {
  bool language = rec->ExceptionCode == cOstralException;
  TClass cls;
  if (language) {
    cls = class_of(rec->ExceptObject);
  } else {
    reset_processor();
    if (ExceptClsProc == nullptr) return nullptr;
    cls = ExceptClsProc(rec);
    if (cls == nullptr) return nullptr;
  }
  const TExcDesc* desc = frame->desc;
  // The table runs on past the one entry the record type declares.
  auto* table = reinterpret_cast<const TExcDescEntry*>(reinterpret_cast<const uint8_t*>(desc) +
                                                       offsetof(TExcDesc, excTab));
  const TExcDescEntry* entry = nullptr;
  for (int32_t i = 0; i < desc->cnt; ++i) {
    const TExcDescEntry& e = table[i];
    if (e.vTable == nullptr || classes_match(*static_cast<TClass*>(e.vTable), cls)) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) return nullptr;
  void* obj;
  if (language) {
    obj = rec->ExceptObject;
    out->address = rec->ExceptAddr;
    if (!jit_allows(rec, context, kJitLanguage)) return nullptr;
  } else {
    obj = foreign_object(rec, context, true);
    if (obj == nullptr) return nullptr;
    out->address = rec->ExceptionAddress;
  }
  out->handler = entry->handler;
  return obj;
}

bool ZULN_CALL auto_takes(TExceptionRecord* rec, void* context) {
  reset_processor();
  return jit_allows(rec, context,
                    rec->ExceptionCode == cOstralException ? kJitLanguage : kJitForeign);
}

int32_t ZULN_CALL auto_result(TExceptionRecord* rec, TExcFrame* frame) {
  int32_t result = static_cast<int32_t>(0x8000FFFF);
  if (rec->ExceptionCode != cOstralException) return result;
  void* obj = rec->ExceptObject;
  void* self = frame->SelfOfMethod;
  if (self != nullptr) {
    auto safecall =
        reinterpret_cast<TSafeCallException>(class_slot(class_of(self), vmtSafeCallException));
    result = safecall(self, obj, rec->ExceptAddr);
  }
  free_object(obj);
  return result;
}

}  // namespace System::detail

// WideString: the OLE automation string of the OS, one allocation per
// variable, never counted or shared.
//
// Glossary:
//   OLE string  the OS's layout: a 32-bit byte count (units x 2, terminator
//               excluded) in front of the units, a zero unit after them;
//   units       byte count / 2; nil has 0 units, and so has a non-nil OLE
//               string received with byte count 0 (it counts as empty).
//
// Memory comes only from oleaut32 (SysAllocStringLen, SysReAllocStringLen,
// SysFreeString), never from the package's memory manager.
//
// Replacing a variable, in this order:
//   1. build the new OLE string completely (a refusal of the OS raises
//      reOutOfMemory through WStrError; the variable still holds its value);
//   2. exchange it into the variable (WStrSet);
//   3. free the old one.
// Assignment lets the OS reallocate the destination in place
// (SysReAllocStringLen), which leaves it unchanged when it refuses.
//
// Not done: nothing is edited in place; every edit allocates.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

using namespace detail;

// ---- Life cycle ------------------------------------------------------------

void ZULN_CALL WStrError() { Error(reOutOfMemory); }

char16_t* ZULN_CALL _NewWideString(int32_t CharLength) {
  if (CharLength == 0) return nullptr;
  // A negative length reaches the OS as a huge one, which it refuses.
  char16_t* s = SysAllocStringLen(nullptr, static_cast<uint32_t>(CharLength));
  if (s == nullptr) WStrError();
  return s;
}

char16_t** ZULN_CALL _WStrClr(char16_t*& S) {
  if (S != nullptr) {
    char16_t* old = exchange(S, static_cast<char16_t*>(nullptr));
    if (old != nullptr) SysFreeString(old);
  }
  return &S;
}

void ZULN_CALL _WStrArrayClr(char16_t** First, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) _WStrClr(First[i]);
}

void ZULN_CALL _WStrAddRef(char16_t*& S) {
  char16_t* s = S;
  if (s == nullptr) return;
  char16_t* copy = SysAllocStringLen(s, static_cast<uint32_t>(wide_length(s)));
  if (copy == nullptr) WStrError();
  S = copy;  // the variable held a duplicate of another's pointer: nothing to free
}

void ZULN_CALL WStrSet(char16_t*& S, char16_t* P) {
  char16_t* old = exchange(S, P);
  if (old != nullptr) SysFreeString(old);
}

void ZULN_CALL _WStrAsg(char16_t*& Dest, const char16_t* Source) {
  char16_t* d = Dest;
  if (d == Source) return;
  int32_t units = wide_length(Source);
  if (units == 0) {
    _WStrClr(Dest);
    return;
  }
  if (d == nullptr) {
    // The OS's reallocation of a nil string allocates and reports success
    // even when the allocation fails: allocate directly.
    char16_t* fresh = SysAllocStringLen(Source, static_cast<uint32_t>(units));
    if (fresh == nullptr) WStrError();
    WStrSet(Dest, fresh);
    return;
  }
  if (!SysReAllocStringLen(&Dest, Source, static_cast<uint32_t>(units))) WStrError();
}

void ZULN_CALL _WStrLAsg(char16_t*& Dest, const char16_t* Source) { _WStrAsg(Dest, Source); }

// ---- Construction ------------------------------------------------------------

void ZULN_CALL _WStrFromPWCharLen(char16_t*& Dest, const char16_t* Source, int32_t CharLength) {
  if (CharLength == 0) {
    _WStrClr(Dest);
    return;
  }
  char16_t* fresh = SysAllocStringLen(Source, static_cast<uint32_t>(CharLength));
  if (fresh == nullptr) WStrError();
  WStrSet(Dest, fresh);
}

void ZULN_CALL _WStrFromUStr(char16_t*& Dest, const char16_t* Source) {
  _WStrFromPWCharLen(Dest, Source, length_of(Source));
}

}  // namespace System

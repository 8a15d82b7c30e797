// The layout of class records and instances: the slot positions that
// compiled code and the run-time read, and plain readers of them. Nothing
// here calls into the package, so code that must not call managed code (the
// memory manager's leak report) can read class records through it.
#pragma once

#include "abi.h"

namespace System {

// Header slots, in bytes relative to the class reference (one word each).
constexpr int32_t vmtSelfPtr = -88;
constexpr int32_t vmtIntfTable = -84;
constexpr int32_t vmtAutoTable = -80;
constexpr int32_t vmtInitTable = -76;
constexpr int32_t vmtTypeInfo = -72;
constexpr int32_t vmtFieldTable = -68;
constexpr int32_t vmtMethodTable = -64;
constexpr int32_t vmtDynamicTable = -60;
constexpr int32_t vmtClassName = -56;
constexpr int32_t vmtInstanceSize = -52;
constexpr int32_t vmtParent = -48;
// TObject's eleven virtual methods.
constexpr int32_t vmtEquals = -44;
constexpr int32_t vmtGetHashCode = -40;
constexpr int32_t vmtToString = -36;
constexpr int32_t vmtSafeCallException = -32;
constexpr int32_t vmtAfterConstruction = -28;
constexpr int32_t vmtBeforeDestruction = -24;
constexpr int32_t vmtDispatch = -20;
constexpr int32_t vmtDefaultHandler = -16;
constexpr int32_t vmtNewInstance = -12;
constexpr int32_t vmtFreeInstance = -8;
constexpr int32_t vmtDestroy = -4;

// The hidden monitor field ends every instance.
constexpr int32_t hfFieldSize = 4;
constexpr int32_t hfMonitorOffset = 0;
constexpr uintptr_t monWeakReferencedFlag = 1;
constexpr uintptr_t monFlagsMask = 1;
constexpr uintptr_t monMonitorMask = 0xFFFFFFFE;

// A class reference points just behind the header: slot s is the word at
// (char*)cls + s.
using TClass = const void*;

inline uintptr_t class_slot(TClass cls, int32_t slot) {
  return *reinterpret_cast<const uintptr_t*>(static_cast<const char*>(cls) + slot);
}
inline TClass class_of(const void* instance) { return *static_cast<TClass const*>(instance); }
inline TClass class_parent(TClass cls) {
  auto cell = reinterpret_cast<TClass const*>(class_slot(cls, vmtParent));
  return cell != nullptr ? *cell : nullptr;
}
inline int32_t class_instance_size(TClass cls) {
  return static_cast<int32_t>(class_slot(cls, vmtInstanceSize));
}
inline const uint8_t* class_name(TClass cls) {
  return reinterpret_cast<const uint8_t*>(class_slot(cls, vmtClassName));
}

}  // namespace System

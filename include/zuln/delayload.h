// The delay-load helper that every module carries in its SysInit: the
// records of the OS's delay-import format, the hooks and the helper's
// routines. Nothing here is exported: each module that has delayed imports
// links its own copy of the helper (runtime/rtl/sys/delayhlp.cpp), and these
// names are that copy's.
#pragma once

#include "abi.h"

namespace SysInit {

// One delay-loaded library, in the module image (a file format). With the
// RVA attribute (bit 0 of grAttrs) every address field is relative to the
// module's image base.
struct ImgDelayDescr {
  uint32_t grAttrs;
  uint32_t szName;       // zero-terminated 8-bit name of the library
  uint32_t hmod;         // the cell holding its module handle, 0 until loaded
  uint32_t pIAT;         // import address table, one slot per function
  uint32_t pINT;         // import name table, TImageThunkData per function
  uint32_t pBoundIAT;    // precomputed addresses, or 0
  uint32_t pUnloadIAT;   // the IAT as built (stub addresses), or 0
  uint32_t dwTimeStamp;  // the library's stamp pBoundIAT was made for, or 0
};
static_assert(sizeof(ImgDelayDescr) == 32 && offsetof(ImgDelayDescr, dwTimeStamp) == 28);
constexpr uint32_t dlattrRva = 1;

// Bit 31 set: by ordinal (the low 16 bits); clear: the relative address of
// a 16-bit hint followed by the name.
using TImageThunkData = uint32_t;
constexpr uint32_t kImportByOrdinal = 0x80000000;

struct DelayLoadProc {
  int32_t fImportByName;
  union {
    const char* szProcName;
    uint32_t dwOrdinal;
  };
};

struct DelayLoadInfo {
  uint32_t cb;  // 36
  const ImgDelayDescr* pidd;
  void** ppfn;
  const char* szDll;
  DelayLoadProc dlp;
  uintptr_t hmodCur;
  void* pfnCur;
  uint32_t dwLastError;
};
static_assert(sizeof(DelayLoadInfo) == 36 && offsetof(DelayLoadInfo, dlp) == 16 &&
              offsetof(DelayLoadInfo, hmodCur) == 24 && offsetof(DelayLoadInfo, dwLastError) == 32);

enum dliNotification : uint32_t {
  dliStartProcessing = 0,
  dliNoteStartProcessing = dliStartProcessing,
  dliNotePreLoadLibrary = 1,
  dliNotePreGetProcAddress = 2,
  dliFailLoadLibrary = 3,
  dliFailGetProcAddress = 4,
  dliNoteEndProcessing = 5,
};

// The OS exceptions the helper raises, each continuable with one argument,
// the address of the DelayLoadInfo: 0xC06D0000 plus the OS error.
constexpr uint32_t kDelayInvalidParameter = 0xC06D0057;
constexpr uint32_t kDelayModuleNotFound = 0xC06D007E;
constexpr uint32_t kDelayProcNotFound = 0xC06D007F;

// The hooks have the OS's format: stdcall.
using TDelayedLoadHook = void*(ZULN_STDCALL*)(dliNotification dliNotify, DelayLoadInfo* pdli);
using TDelayLoadHelper = void*(ZULN_STDCALL*)(const ImgDelayDescr* pidd, void** ppfnIATEntry);

extern TDelayedLoadHook __pfnDliNotifyHook2 ZULN_LINK(SysInit, __pfnDliNotifyHook2);
extern TDelayedLoadHook __pfnDliFailureHook2 ZULN_LINK(SysInit, __pfnDliFailureHook2);
extern TDelayLoadHelper DelayLoadHelper ZULN_LINK(SysInit, DelayLoadHelper);

// The resolver: the stubs call _DelayLoadHelper2, which goes to whatever
// DelayLoadHelper holds (initially __delayLoadHelper2).
extern "C" void* ZULN_STDCALL __delayLoadHelper2(const ImgDelayDescr* pidd, void** ppfnIATEntry);
extern "C" void* ZULN_STDCALL _DelayLoadHelper2(const ImgDelayDescr* pidd, void** ppfnIATEntry);
// Unloads the delay-loaded library of that exact name, or all of them for
// nil; true when one was unloaded.
bool ZULN_STDCALL __FUnloadDelayLoadedDLL2(const char* szDll)
    ZULN_LINK(SysInit, __FUnloadDelayLoadedDLL2);
void ZULN_CALL ShutdownDelayHelp2() ZULN_LINK(SysInit, ShutdownDelayHelp2);

}  // namespace SysInit

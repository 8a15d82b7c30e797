// The delay-load helper: resolves a module's delayed imports on their first
// call, and unloads the libraries it loaded again. Every module with delayed
// imports links its own copy of this file (the package, and kit modules), so
// it uses nothing but the OS and the image base of the module it is in.
//
// A delayed import's slot in the import address table (IAT) first points at
// a stub of its own, which passes the slot and the library's descriptor to
// _DelayLoadHelper2 and continues into the address it answers.
//
// __delayLoadHelper2(descriptor, slot):
//   1. refuse a descriptor without the RVA attribute (0xC06D0057);
//   2. the start-processing hook may answer for the whole call (the slot is
//      then not written, so the next call comes here again);
//   3. load the library unless its cell holds a handle: the pre-load hook,
//      LoadLibraryA, the failure hook, else 0xC06D007E; the handle goes into
//      the cell by an atomic exchange, and a thread that finds its own
//      handle there already drops its extra reference;
//   4. find the function: the pre-lookup hook, a bound address when the
//      library's stamp, signature and base match, GetProcAddress, the
//      failure hook, else 0xC06D007F;
//   5. store it into the slot and tell the end-processing hook.
// A handler that resumes one of the exceptions decides the answer through
// pfnCur (nil for 0xC06D0057).
//
// Unload list: records {next, descriptor} from LocalAlloc, pushed by an
// atomic compare-and-exchange on the head, so two threads registering
// different libraries lose neither. Unloading expects no other thread to
// call into the library.

#include <zuln/delayload.h>

#include "WindowsAPIs.h"

extern const uint8_t image_base[] __asm__("___ImageBase");

namespace SysInit {

constinit TDelayedLoadHook __pfnDliNotifyHook2 = nullptr;
constinit TDelayedLoadHook __pfnDliFailureHook2 = nullptr;
constinit TDelayLoadHelper DelayLoadHelper = __delayLoadHelper2;

namespace {

struct UnloadRec {
  UnloadRec* next;
  const ImgDelayDescr* pidd;
};
static_assert(sizeof(UnloadRec) == 8);

constinit UnloadRec* unload_list = nullptr;  // pushed by CAS, unlinked by unloading
// One record kept back by the last unload for the next load, so that a
// library unloaded and loaded again does not pay LocalFree and LocalAlloc
// each time. Taken and given by atomic exchange; freed at shutdown.
constinit UnloadRec* spare_record = nullptr;

UnloadRec* new_record() {
  UnloadRec* rec = __atomic_exchange_n(&spare_record, nullptr, __ATOMIC_ACQ_REL);
  if (rec != nullptr) return rec;
  return static_cast<UnloadRec*>(LocalAlloc(win::LMEM_ZEROINIT, sizeof(UnloadRec)));
}

void free_record(UnloadRec* rec) {
  UnloadRec* none = nullptr;
  if (!__atomic_compare_exchange_n(&spare_record, &none, rec, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    LocalFree(rec);
}

template <typename T>
T* at_rva(uint32_t rva) {
  return rva == 0 ? nullptr : reinterpret_cast<T*>(const_cast<uint8_t*>(image_base) + rva);
}

// The descriptor with its relative fields turned into addresses.
struct Descriptor {
  uint32_t grAttrs;
  const char* szName;
  uintptr_t* hmod;
  void** pIAT;
  const TImageThunkData* pINT;
  void* const* pBoundIAT;
  void* const* pUnloadIAT;
  uint32_t dwTimeStamp;
};

Descriptor resolve(const ImgDelayDescr* d) {
  return {d->grAttrs,
          at_rva<const char>(d->szName),
          at_rva<uintptr_t>(d->hmod),
          at_rva<void*>(d->pIAT),
          at_rva<const TImageThunkData>(d->pINT),
          at_rva<void* const>(d->pBoundIAT),
          at_rva<void* const>(d->pUnloadIAT),
          d->dwTimeStamp};
}

// Raises code with the info's address as its one argument; answers what a
// resuming handler left in pfnCur.
void* raise_for(uint32_t code, DelayLoadInfo& info) {
  uintptr_t arg = reinterpret_cast<uintptr_t>(&info);
  RaiseException(code, 0, 1, &arg);
  return info.pfnCur;
}

void* notify(dliNotification what, DelayLoadInfo& info) {
  return __pfnDliNotifyHook2 != nullptr ? __pfnDliNotifyHook2(what, &info) : nullptr;
}

void* fail(dliNotification what, DelayLoadInfo& info) {
  return __pfnDliFailureHook2 != nullptr ? __pfnDliFailureHook2(what, &info) : nullptr;
}

void push_unload_record(const ImgDelayDescr* pidd) {
  UnloadRec* rec = new_record();
  if (rec == nullptr) return;  // the library simply stays loaded
  rec->pidd = pidd;
  UnloadRec* head = __atomic_load_n(&unload_list, __ATOMIC_ACQUIRE);
  do rec->next = head;
  while (!__atomic_compare_exchange_n(&unload_list, &head, rec, true, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE));
}

// The bound address of entry index when the library is exactly the one the
// bound table was made for; nil otherwise.
void* bound_entry(const Descriptor& d, uintptr_t hmod, uint32_t index) {
  if (d.pBoundIAT == nullptr || d.dwTimeStamp == 0) return nullptr;
  auto* base = reinterpret_cast<const uint8_t*>(hmod);
  auto* nt = base + *reinterpret_cast<const uint32_t*>(base + 0x3C);
  if (*reinterpret_cast<const uint32_t*>(nt) != 0x4550) return nullptr;  // "PE\0\0"
  if (*reinterpret_cast<const uint32_t*>(nt + 8) != d.dwTimeStamp) return nullptr;
  if (*reinterpret_cast<const uint32_t*>(nt + 0x34) != hmod) return nullptr;
  return d.pBoundIAT[index];
}

uint32_t name_length(const char* s) {
  uint32_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" void* ZULN_STDCALL __delayLoadHelper2(const ImgDelayDescr* pidd, void** ppfnIATEntry) {
  Descriptor d = resolve(pidd);
  DelayLoadInfo info{};
  info.cb = sizeof(DelayLoadInfo);
  info.pidd = pidd;
  info.ppfn = ppfnIATEntry;
  info.szDll = d.szName;
  if ((d.grAttrs & dlattrRva) == 0) {
    raise_for(kDelayInvalidParameter, info);
    return nullptr;
  }

  uintptr_t hmod = __atomic_load_n(d.hmod, __ATOMIC_ACQUIRE);
  uint32_t index = static_cast<uint32_t>(ppfnIATEntry - d.pIAT);
  TImageThunkData entry = d.pINT[index];
  if ((entry & kImportByOrdinal) == 0) {
    info.dlp.fImportByName = 1;
    info.dlp.szProcName = at_rva<const char>(entry) + 2;  // past the hint
  } else {
    info.dlp.dwOrdinal = entry & 0xFFFF;
  }

  void* result = notify(dliStartProcessing, info);
  if (result != nullptr) goto end_processing;

  if (hmod == 0) {
    hmod = reinterpret_cast<uintptr_t>(notify(dliNotePreLoadLibrary, info));
    if (hmod == 0) hmod = reinterpret_cast<uintptr_t>(LoadLibraryA(d.szName));
    if (hmod == 0) {
      info.dwLastError = GetLastError();
      hmod = reinterpret_cast<uintptr_t>(fail(dliFailLoadLibrary, info));
    }
    if (hmod == 0) return raise_for(kDelayModuleNotFound, info);
    uintptr_t old = __atomic_exchange_n(d.hmod, hmod, __ATOMIC_ACQ_REL);
    if (old == hmod)
      FreeLibrary(reinterpret_cast<void*>(hmod));
    else if (d.pUnloadIAT != nullptr)
      push_unload_record(pidd);
  }
  info.hmodCur = hmod;

  result = notify(dliNotePreGetProcAddress, info);
  if (result == nullptr) {
    result = bound_entry(d, hmod, index);
    if (result == nullptr) {
      result = GetProcAddress(
          reinterpret_cast<void*>(hmod),
          info.dlp.fImportByName
              ? info.dlp.szProcName
              : reinterpret_cast<const char*>(static_cast<uintptr_t>(info.dlp.dwOrdinal)));
      if (result == nullptr) {
        info.dwLastError = GetLastError();
        result = fail(dliFailGetProcAddress, info);
        if (result == nullptr) result = raise_for(kDelayProcNotFound, info);
      }
    }
  }
  *ppfnIATEntry = result;

end_processing:
  if (__pfnDliNotifyHook2 != nullptr) {
    info.dwLastError = 0;
    info.hmodCur = hmod;
    info.pfnCur = result;
    __pfnDliNotifyHook2(dliNoteEndProcessing, &info);
  }
  return result;
}

extern "C" void* ZULN_STDCALL _DelayLoadHelper2(const ImgDelayDescr* pidd, void** ppfnIATEntry) {
  return DelayLoadHelper(pidd, ppfnIATEntry);
}

bool ZULN_STDCALL __FUnloadDelayLoadedDLL2(const char* szDll) {
  uint32_t length = name_length(szDll);
  bool result = false;
  UnloadRec** link = &unload_list;
  for (UnloadRec* rec = *link; rec != nullptr;) {
    UnloadRec* next = rec->next;
    Descriptor d = resolve(rec->pidd);
    bool match = szDll == nullptr;
    if (!match && name_length(d.szName) == length) {
      match = true;
      for (uint32_t i = 0; i < length; ++i)
        if (d.szName[i] != szDll[i]) match = false;
    }
    if (match && d.pUnloadIAT != nullptr) {
      uint32_t slots = 0;
      while (d.pIAT[slots] != nullptr) ++slots;
      for (uint32_t i = 0; i < slots; ++i) d.pIAT[i] = d.pUnloadIAT[i];
      FreeLibrary(reinterpret_cast<void*>(*d.hmod));
      *d.hmod = 0;
      *link = next;
      free_record(rec);
      result = true;
      if (szDll != nullptr) break;
    } else {
      link = &rec->next;
    }
    rec = next;
  }
  return result;
}

void ZULN_CALL ShutdownDelayHelp2() {
  __FUnloadDelayLoadedDLL2(nullptr);
  UnloadRec* spare = __atomic_exchange_n(&spare_record, nullptr, __ATOMIC_ACQ_REL);
  if (spare != nullptr) LocalFree(spare);
}

}  // namespace SysInit

// Resource strings, language-specific resource modules and the preferred UI
// languages; and a thin C++ binding over them and over the module list.
#pragma once

#include "abi.h"
#include "lifecycle.h"
#include "modules.h"

namespace System {

// A resource string as compiled code refers to it: the cell holding the
// owning module's handle, and a string-table identifier (below 0x10000) or
// the address of the zero-terminated text itself.
struct TResStringRec {
  uintptr_t* Module;
  uintptr_t Identifier;
};
static_assert(sizeof(TResStringRec) == 8 && offsetof(TResStringRec, Identifier) == 4);

using TLoadResStringFunc = void(ZULN_CALL*)(const TResStringRec* ResStringRec, char16_t*& Result);
extern TLoadResStringFunc LoadResStringFunc ZULN_LINK(System, LoadResStringFunc);
extern char16_t* PreferredLanguagesOverride ZULN_LINK(System, PreferredLanguagesOverride);

// The tables that compiled code's start-up and shutdown hand to the
// routines below: a 32-bit count, then the entries.
struct TResStringTableEntry {
  void* Variable;
  const void* ResStringRec;  // import form: a cell holding the record's address
  uint32_t Kind;             // low 16 bits: kResString*; high 16: AnsiString code page
};
constexpr uint32_t kResStringAnsi = 0;
constexpr uint32_t kResStringWide = 1;
constexpr uint32_t kResStringUnicode = 2;
struct TImportTableEntry {
  void** Variable;
  void* const* Cell;  // holds the address of the data in the other module
  int32_t Offset;
};
struct TWideStringInitTableElem {
  char16_t** variableAddress;
  const char16_t* stringAddress;
};
static_assert(sizeof(TResStringTableEntry) == 12 && sizeof(TImportTableEntry) == 12);
static_assert(sizeof(TWideStringInitTableElem) == 8);

void ZULN_CALL LoadResString(const TResStringRec* ResStringRec, char16_t*& Result)
    ZULN_LINK(System, LoadResString);
void ZULN_CALL _InitResStrings(const int32_t* Table) ZULN_LINK(System, _InitResStrings);
void ZULN_CALL _InitResStringImports(const int32_t* Table) ZULN_LINK(System, _InitResStringImports);
void ZULN_CALL _FinalizeResStrings(const int32_t* Table) ZULN_LINK(System, _FinalizeResStrings);
void ZULN_CALL _FinalizeResStringImports(const int32_t* Table)
    ZULN_LINK(System, _FinalizeResStringImports);
void ZULN_CALL _InitImports(const int32_t* Table) ZULN_LINK(System, _InitImports);
void ZULN_CALL _InitWideStrings(const int32_t* Table) ZULN_LINK(System, _InitWideStrings);
void ZULN_CALL _FinalizeWideStrings(const int32_t* Table) ZULN_LINK(System, _FinalizeWideStrings);

uintptr_t ZULN_CALL FindResourceHInstance(uintptr_t Instance)
    ZULN_LINK(System, FindResourceHInstance);
uintptr_t ZULN_CALL LoadResourceModule(const char16_t* ModuleName, bool CheckOwner)
    ZULN_LINK(System, LoadResourceModule);
void ZULN_CALL GetResourceModuleName(const char16_t* HostAppName, const char16_t* ModuleName,
                                     char16_t*& Result) ZULN_LINK(System, GetResourceModuleName);
void ZULN_CALL GetUILanguages(uint16_t LANGID, char16_t*& Result) ZULN_LINK(System, GetUILanguages);
void ZULN_CALL GetLocaleOverride(const char16_t* AppName, char16_t*& Result)
    ZULN_LINK(System, GetLocaleOverride);
void ZULN_CALL SetLocaleOverride(const char16_t* NewPreferredLanguages)
    ZULN_LINK(System, SetLocaleOverride);

}  // namespace System

// ---- The C++ binding ---------------------------------------------------------

#include "ustring.h"

#include <type_traits>

namespace zuln {

// The text of a resource string (from the module's resource module when one
// is chosen), as LoadResString gives it.
inline UnicodeString load_res_string(const System::TResStringRec& rec) {
  UnicodeString s;
  System::LoadResString(&rec, s.var());
  return s;
}

// Calls fn(handle) for every module that uses the run-time, newest first. A
// callable that returns bool stops the walk by returning false.
template <typename Fn>
void for_each_module(Fn&& fn) {
  System::EnumModules(
      [](uintptr_t instance, void* data) ZULN_CALL -> bool {
        Fn& f = *static_cast<std::remove_reference_t<Fn>*>(data);
        if constexpr (std::is_same_v<decltype(f(instance)), bool>) {
          return f(instance);
        } else {
          f(instance);
          return true;
        }
      },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

// The module that holds an address (its handle), or 0 for memory that is
// not committed.
inline uintptr_t module_of(const void* address) { return System::FindHInstance(address); }

// Keeps proc registered for module unload notifications while it lives.
class unload_notification {
 public:
  explicit unload_notification(System::TModuleUnloadProcLW proc) : proc_(proc) {
    System::AddModuleUnloadProc(proc_);
  }
  ~unload_notification() { System::RemoveModuleUnloadProc(proc_); }
  unload_notification(const unload_notification&) = delete;
  unload_notification& operator=(const unload_notification&) = delete;

 private:
  System::TModuleUnloadProcLW proc_;
};

}  // namespace zuln

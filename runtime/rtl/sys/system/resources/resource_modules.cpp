// Language-specific resource modules: which file beside a module supplies
// its resources, found once per module on first use.
//
// Glossary: a "body" is a module's file name up to and including the last
// "." of its file-name part ("C:\app\Prog." for "C:\app\Prog.exe"); a
// "list" is a comma-separated text of language tags, most preferred first,
// whose empty items are skipped.
//
// Choosing a resource file for a module (GetResourceModuleName):
//   1. the override list (override.cpp), when there is one: the first tag
//      whose body+tag file exists, or none at all;
//   2. otherwise the user's UI languages (languages.cpp), then on systems
//      before major version 6 the system's, then the three-letter and
//      two-letter abbreviations of the user's UI language.
// The file is loaded as a data file and its handle kept in the module's
// ResInstance; a module without one keeps its own handle there, so the
// search runs once per module.
//
// Not locked: two threads asking at once may both search and load, the
// later store winning (the other handle stays loaded until process end).

#include <zuln/resources.h>
#include <zuln/ustring.h>

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

namespace {

constexpr uint32_t kMaxPath = 261;

bool file_exists(const char16_t* name) {
  win::WIN32_FIND_DATAW data;
  win::HANDLE h = FindFirstFileW(name, &data);
  if (reinterpret_cast<uintptr_t>(h) == win::INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// The first non-empty item of List whose Body+item file exists.
zuln::UnicodeString LoadLanguageList(const zuln::UnicodeString& Body, const char16_t* List) {
  int32_t n = _UStrLen(List);
  int32_t start = 0;
  while (start < n) {
    int32_t end = start;
    while (end < n && List[end] != u',') ++end;
    if (end > start) {
      zuln::UnicodeString name = Body;
      _UStrCat(name.var(), zuln::UnicodeString(List + start, end - start).get());
      if (file_exists(name.c_str())) return name;
    }
    start = end + 1;
  }
  return {};
}

zuln::UnicodeString Load3LettersModule(const zuln::UnicodeString& Body) {
  char16_t abbrev[4] = {};
  GetLocaleInfoW(GetUserDefaultUILanguage(), win::LOCALE_SABBREVLANGNAME, abbrev, 4);
  if (abbrev[0] == 0) return {};
  zuln::UnicodeString name = Body;
  _UStrCat(name.var(), zuln::UnicodeString(abbrev).get());
  if (file_exists(name.c_str())) return name;
  name = Body;
  _UStrCat(name.var(), zuln::UnicodeString(abbrev, abbrev[1] == 0 ? 1 : 2).get());
  if (file_exists(name.c_str())) return name;
  return {};
}

}  // namespace

uintptr_t DelayLoadResourceModule(TLibModule* Module) {
  if (Module->ResInstance == 0) {
    char16_t name[kMaxPath] = {};
    GetModuleFileNameW(reinterpret_cast<void*>(Module->Instance), name, kMaxPath);
    uintptr_t res = LoadResourceModule(name, true);
    Module->ResInstance = res != 0 ? res : Module->Instance;
  }
  return Module->ResInstance;
}

// A module's handle fields that are 0 (the package's CodeInstance and
// DataInstance) match nothing, so handle 0 never finds a module.
uintptr_t ZULN_CALL FindResourceHInstance(uintptr_t Instance) {
  if (Instance == 0) return 0;
  for (TLibModule* m = LibModuleList; m != nullptr; m = m->Next)
    if (m->Instance == Instance || m->CodeInstance == Instance || m->DataInstance == Instance)
      return DelayLoadResourceModule(m);
  return Instance;
}

uintptr_t ZULN_CALL LoadResourceModule(const char16_t* ModuleName, bool /*CheckOwner*/) {
  char16_t host[kMaxPath] = {};
  GetModuleFileNameW(nullptr, host, kMaxPath);
  zuln::UnicodeString file;
  GetResourceModuleName(zuln::UnicodeString(host).get(), zuln::UnicodeString(ModuleName).get(),
                        file.var());
  if (file.empty()) return 0;
  return reinterpret_cast<uintptr_t>(
      LoadLibraryExW(file.c_str(), nullptr, win::LOAD_LIBRARY_AS_DATAFILE));
}

void ZULN_CALL GetResourceModuleName(const char16_t* HostAppName, const char16_t* ModuleName,
                                     char16_t*& Result) {
  int32_t n = _UStrLen(ModuleName);
  if (n == 0) {
    _UStrClr(Result);
    return;
  }
  // The last "." of the file name itself: a dot in a folder name does not
  // start an extension.
  int32_t dot = -1;
  for (int32_t i = n - 1; i >= 0; --i) {
    char16_t c = ModuleName[i];
    if (c == u'\\' || c == u'/' || c == u':') break;
    if (c == u'.') {
      dot = i;
      break;
    }
  }
  zuln::UnicodeString body(ModuleName, dot < 0 ? n : dot + 1);
  zuln::UnicodeString answer;
  zuln::UnicodeString override_list;
  GetLocaleOverride(HostAppName, override_list.var());
  if (!override_list.empty()) {
    answer = LoadLanguageList(body, override_list.get());
  } else {
    zuln::UnicodeString list;
    GetUILanguages(GetUserDefaultUILanguage(), list.var());
    answer = LoadLanguageList(body, list.get());
    if (answer.empty() && !UseThreadUILanguageAPI) {
      GetUILanguages(GetSystemDefaultUILanguage(), list.var());
      answer = LoadLanguageList(body, list.get());
    }
    if (answer.empty()) answer = Load3LettersModule(body);
  }
  _UStrAsg(Result, answer.get());
}

}  // namespace System

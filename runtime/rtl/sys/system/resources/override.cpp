// The per-user override of the preferred UI languages, read from the
// registry and kept in PreferredLanguagesOverride.
//
// Reading it (InternalGetLocaleOverride):
//   1. the value name is the application's file name in its long form;
//   2. the first of the six keys below that opens is the one used, even
//      when it holds neither the named nor the default value;
//   3. the named value, else the key's default value, read by its byte
//      size: no terminator is needed and nothing past the size is read.
// The stored override is a zero-terminated copy in a block of the built-in
// allocator, whatever memory manager is installed, so that it can be freed
// after another manager has been removed (and before the built-in one
// finishes). Not locked.

#include <zuln/resources.h>
#include <zuln/ustring.h>

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

constinit char16_t* PreferredLanguagesOverride = nullptr;

namespace {

constexpr uint32_t kMaxPath = 261;

struct OverrideKey {
  uintptr_t root;
  const char16_t* path;
};
constexpr OverrideKey kKeys[6] = {
    {win::HKEY_CURRENT_USER, u"Software\\Tolvane\\Locales"},
    {win::HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\Locales"},
    {win::HKEY_CURRENT_USER, u"Software\\Nimrax\\Locales"},
    {win::HKEY_LOCAL_MACHINE, u"Software\\Nimrax\\Locales"},
    {win::HKEY_CURRENT_USER, u"Software\\Kestrune\\Locales"},
    {win::HKEY_CURRENT_USER, u"Software\\Kestrune\\Ostral\\Locales"},
};

// Reads a string value by its byte size. False when the value is missing.
bool read_value(uintptr_t key, const char16_t* name, zuln::UnicodeString& out) {
  win::DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != 0) return false;
  if (size < 2) {
    out = {};
    return true;
  }
  auto* buffer = static_cast<char16_t*>(_GetMem(static_cast<int32_t>(size)));
  win::DWORD got = size;
  if (RegQueryValueExW(key, name, nullptr, &type, buffer, &got) == 0) {
    int32_t units = static_cast<int32_t>((got < size ? got : size) / 2);
    int32_t n = 0;
    while (n < units && buffer[n] != 0) ++n;
    out = zuln::UnicodeString(buffer, n);
  }
  _FreeMem(buffer);
  return true;
}

// The long form built one component at a time, for systems without
// GetLongPathNameW. The path is returned unchanged when a component is not
// found, when the result would pass 260 characters, for a path beginning
// with a single backslash, and for a drive-relative path ("C:name").
zuln::UnicodeString long_path_by_components(const zuln::UnicodeString& path) {
  const char16_t* p = path.c_str();
  int32_t n = path.length();
  if (n < 2 || (p[0] == u'\\' && p[1] != u'\\')) return path;
  int32_t prefix = 2;
  if (p[0] == u'\\' && p[1] == u'\\') {
    int32_t slashes = 0;  // the server's and the share's ends
    while (prefix < n && !(p[prefix] == u'\\' && ++slashes == 2)) ++prefix;
  }
  if (prefix >= n || p[prefix] != u'\\') return path;
  zuln::UnicodeString built(p, prefix);
  const char16_t* at = p + prefix;
  while (*at != 0) {
    while (*at == u'\\') at = CharNextW(at);
    if (*at == 0) break;
    const char16_t* end = at;
    while (*end != 0 && *end != u'\\') end = CharNextW(end);
    zuln::UnicodeString probe = built;
    _UStrCat(probe.var(), zuln::UnicodeString(u"\\").get());
    _UStrCat(probe.var(), zuln::UnicodeString(at, static_cast<int32_t>(end - at)).get());
    win::WIN32_FIND_DATAW data;
    win::HANDLE h = FindFirstFileW(probe.c_str(), &data);
    if (reinterpret_cast<uintptr_t>(h) == win::INVALID_HANDLE_VALUE) return path;
    FindClose(h);
    _UStrCat(built.var(), zuln::UnicodeString(u"\\").get());
    _UStrCat(built.var(), zuln::UnicodeString(data.cFileName).get());
    if (built.length() > 260) return path;
    at = end;
  }
  return built;
}

zuln::UnicodeString long_path(const zuln::UnicodeString& path) {
  using TGetLongPathNameW = win::DWORD(ZULN_STDCALL*)(const char16_t*, char16_t*, win::DWORD);
  auto get_long = reinterpret_cast<TGetLongPathNameW>(
      GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "GetLongPathNameW"));
  if (get_long != nullptr) {
    char16_t buffer[kMaxPath];
    win::DWORD n = get_long(path.c_str(), buffer, kMaxPath);
    if (n > 0 && n < kMaxPath) return zuln::UnicodeString(buffer, static_cast<int32_t>(n));
  }
  return long_path_by_components(path);
}

zuln::UnicodeString InternalGetLocaleOverride(const char16_t* AppName) {
  zuln::UnicodeString name(AppName);
  if (name.empty()) {
    char16_t exe[kMaxPath] = {};
    GetModuleFileNameW(nullptr, exe, kMaxPath);
    name = zuln::UnicodeString(exe);
  }
  if (name.empty()) return {};
  uintptr_t key = 0;
  bool opened = false;
  for (const OverrideKey& k : kKeys)
    if ((opened = RegOpenKeyExW(k.root, k.path, 0, win::KEY_READ, &key) == 0)) break;
  if (!opened) return {};
  zuln::UnicodeString list;
  if (!read_value(key, long_path(name).c_str(), list)) read_value(key, nullptr, list);
  RegCloseKey(key);
  return list;
}

}  // namespace

void ZULN_CALL GetLocaleOverride(const char16_t* AppName, char16_t*& Result) {
  if (PreferredLanguagesOverride == nullptr) {
    zuln::UnicodeString found = InternalGetLocaleOverride(AppName);
    SetLocaleOverride(found.get());
  }
  _UStrFromPWChar(Result, PreferredLanguagesOverride);
}

void ZULN_CALL SetLocaleOverride(const char16_t* NewPreferredLanguages) {
  if (PreferredLanguagesOverride != nullptr) {
    SysFreeMem(PreferredLanguagesOverride);
    PreferredLanguagesOverride = nullptr;
  }
  int32_t n = _UStrLen(NewPreferredLanguages);
  if (n == 0) return;
  auto* block = static_cast<char16_t*>(SysGetMem((n + 1) * 2));
  if (block == nullptr) Error(reOutOfMemory);
  for (int32_t i = 0; i < n; ++i) block[i] = NewPreferredLanguages[i];
  block[n] = 0;
  PreferredLanguagesOverride = block;
}

}  // namespace System

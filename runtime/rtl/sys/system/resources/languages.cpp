// The user's preferred UI languages as a list of tags, cached for the last
// language identifier asked.
//
// GetUILanguages(LANGID):
//   1. under CrSec: the cached list when the cache is filled for LANGID;
//   2. without the lock: on systems of major version 6 or later the OS's
//      own preferred list for LANGID (the thread's preferences are set to
//      LANGID for the query and put back afterwards); on older systems the
//      fallback table below, or language-country,language from the locale's
//      ISO names, followed by the system default UI language's list;
//   3. under CrSec: the answer becomes the cache when it fits in 84 units;
//      a longer one is answered whole and not kept.
//
// The cache starts unfilled. Its identifier starts at 127, the invariant
// locale, which the OS accepts like any other: a separate "filled" flag,
// not the identifier, says whether the cache holds an answer.
//
// Lock: CrSec guards CachedLangID, CachedLanguageNames and the flag, and is
// held only while they are read or written, never across an OS query or an
// allocation.

#include <zuln/resources.h>
#include <zuln/ustring.h>

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

using TGetThreadPreferredUILanguages = win::BOOL(ZULN_STDCALL*)(win::DWORD dwFlags,
                                                                uint32_t* pulNumLanguages,
                                                                char16_t* pwszLanguagesBuffer,
                                                                uint32_t* pcchLanguagesBuffer);
using TSetThreadPreferredUILanguages = win::BOOL(ZULN_STDCALL*)(win::DWORD dwFlags,
                                                                const char16_t* pwszLanguagesBuffer,
                                                                uint32_t* pulNumLanguages);
using TGetThreadUILanguage = uint16_t(ZULN_STDCALL*)();

constinit win::CRITICAL_SECTION CrSec{};
constinit uint16_t CachedLangID = 0x7F;
constinit char16_t CachedLanguageNames[85] = {};
constinit bool UseThreadUILanguageAPI = false;
constinit TGetThreadPreferredUILanguages GetThreadPreferredUILanguages = nullptr;
constinit TSetThreadPreferredUILanguages SetThreadPreferredUILanguages = nullptr;
constinit TGetThreadUILanguage GetThreadUILanguage = nullptr;

namespace {

constinit bool cache_filled = false;  // under CrSec

struct LocaleEntry {
  uint16_t id;
  const char* text;
};

// Fallback lists for systems before major version 6, sorted by identifier.
// A text without a comma stands for itself and each shorter prefix cut at
// its last "-" (see expand).
constexpr LocaleEntry LocaleTable[65] = {
    {0x0404, "zh-TW,zh-Hant,zh"}, {0x040A, "es-ES_tradnl"},     {0x0414, "nb-NO,nb,no"},
    {0x0428, "tg-Cyrl-TJ"},       {0x042C, "az-Latn-AZ"},       {0x0443, "uz-Latn-UZ"},
    {0x0450, "mn-MN,mn-Cyrl,mn"}, {0x045D, "iu-Cans-CA"},       {0x0468, "ha-Latn-NG"},
    {0x0501, "qps-ploc,en"},      {0x05FE, "qps-ploca,ja"},     {0x0804, "zh-CN,zh-Hans,zh"},
    {0x0814, "nn-NO,nn,no"},      {0x081A, "sr-Latn-CS"},       {0x082C, "az-Cyrl-AZ"},
    {0x082E, "dsb-DE,dsb,hsb"},   {0x0843, "uz-Cyrl-UZ"},       {0x0850, "mn-Mong-CN"},
    {0x085D, "iu-Latn-CA"},       {0x085F, "tzm-Latn-DZ"},      {0x09FF, "qps-plocm,ar"},
    {0x0C04, "zh-HK,zh-Hant,zh"}, {0x0C1A, "sr-Cyrl-CS"},       {0x1004, "zh-SG,zh-Hans,zh"},
    {0x103B, "smj-NO,smj,se"},    {0x1404, "zh-MO,zh-Hant,zh"}, {0x141A, "bs-Latn-BA"},
    {0x143B, "smj-SE,smj,se"},    {0x181A, "sr-Latn-BA"},       {0x183B, "sma-NO,sma,se"},
    {0x1C1A, "sr-Cyrl-BA"},       {0x1C3B, "sma-SE,sma,se"},    {0x201A, "bs-Cyrl-BA"},
    {0x203B, "sms-FI,sms,se"},    {0x241A, "sr-Latn-RS"},       {0x243B, "smn-FI,smn,se"},
    {0x281A, "sr-Cyrl-RS"},       {0x2C1A, "sr-Latn-ME"},       {0x301A, "sr-Cyrl-ME"},
    {0x641A, "bs-Cyrl-BA"},       {0x681A, "bs-Latn-BA"},       {0x6C1A, "sr-Cyrl-RS"},
    {0x701A, "sr-Latn-RS"},       {0x703B, "smn-FI,smn,se"},    {0x742C, "az-Cyrl-AZ"},
    {0x743B, "sms-FI,sms,se"},    {0x7804, "zh-CN,zh-Hans,zh"}, {0x7814, "nn-NO,nn,no"},
    {0x781A, "bs-Latn-BA"},       {0x782C, "az-Latn-AZ"},       {0x783B, "sma-SE,sma,se"},
    {0x7843, "uz-Cyrl-UZ"},       {0x7850, "mn-MN,mn-Cyrl,mn"}, {0x785D, "iu-Cans-CA"},
    {0x7C04, "zh-HK,zh-Hant,zh"}, {0x7C14, "nb-NO,nb,no"},      {0x7C1A, "sr-Latn-RS"},
    {0x7C28, "tg-Cyrl-TJ"},       {0x7C2E, "dsb-DE,dsb,hsb"},   {0x7C3B, "smj-SE,smj,se"},
    {0x7C43, "uz-Latn-UZ"},       {0x7C50, "mn-Mong-CN"},       {0x7C5D, "iu-Latn-CA"},
    {0x7C5F, "tzm-Latn-DZ"},      {0x7C68, "ha-Latn-NG"},
};

constexpr bool table_sorted() {
  for (int i = 1; i < 65; ++i)
    if (LocaleTable[i - 1].id >= LocaleTable[i].id) return false;
  return true;
}
static_assert(table_sorted(), "LocaleTable must stay sorted for the binary search");

zuln::UnicodeString from_ascii(const char* s, int32_t n) {
  char16_t buf[85] = {};
  if (n > 84) n = 84;
  for (int32_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(s[i]);
  return zuln::UnicodeString(buf, n);
}

void append(zuln::UnicodeString& to, const zuln::UnicodeString& s) { _UStrCat(to.var(), s.get()); }
void append_comma(zuln::UnicodeString& to) { append(to, zuln::UnicodeString(u",")); }

// "sr-Latn-CS" -> "sr-Latn-CS,sr-Latn,sr"; a text with a comma unchanged.
zuln::UnicodeString expand(const char* text) {
  int32_t n = 0;
  bool has_comma = false;
  while (text[n] != 0) has_comma |= text[n++] == ',';
  if (has_comma) return from_ascii(text, n);
  zuln::UnicodeString list = from_ascii(text, n);
  for (int32_t cut = n - 1; cut > 0; --cut) {
    if (text[cut] != '-') continue;
    append_comma(list);
    append(list, from_ascii(text, cut));
  }
  return list;
}

zuln::UnicodeString GetPreferredLangForOldOS(uint16_t LANGID) {
  if (LANGID >= LocaleTable[0].id && LANGID <= LocaleTable[64].id) {
    int lo = 0, hi = 64;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      if (LocaleTable[mid].id == LANGID) return expand(LocaleTable[mid].text);
      if (LocaleTable[mid].id < LANGID)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  }
  if (!IsValidLocale(LANGID, win::LCID_SUPPORTED)) return {};
  char16_t lang[85] = {}, country[85] = {};
  GetLocaleInfoW(LANGID, win::LOCALE_SISO639LANGNAME, lang, 85);
  GetLocaleInfoW(LANGID, win::LOCALE_SISO3166CTRYNAME, country, 85);
  zuln::UnicodeString list(lang);
  append(list, zuln::UnicodeString(u"-"));
  append(list, zuln::UnicodeString(country));
  append_comma(list);
  append(list, zuln::UnicodeString(lang));
  return list;
}

// The thread's preferred UI languages as a multi-string (flags 0x38: names,
// merged with the system's and the user's fallbacks), in a _GetMem block.
struct LanguageBlock {
  char16_t* units = nullptr;
  uint32_t count = 0;
  ~LanguageBlock() {
    if (units != nullptr) _FreeMem(units);
  }
};

bool read_thread_languages(LanguageBlock& out) {
  uint32_t num = 0, size = 0;
  if (!GetThreadPreferredUILanguages(0x38, &num, nullptr, &size) || size == 0) return false;
  out.units = static_cast<char16_t*>(_GetMem(static_cast<int32_t>(size * 2)));
  out.count = size;
  if (!GetThreadPreferredUILanguages(0x38, &num, out.units, &size)) {
    _FreeMem(out.units);  // nothing was read: no list, not a garbage one
    out.units = nullptr;
    out.count = 0;
    return false;
  }
  if (size < out.count) out.count = size;
  return true;
}

bool same_block(const LanguageBlock& a, const LanguageBlock& b) {
  if (a.count != b.count) return false;
  for (uint32_t i = 0; i < a.count; ++i)
    if (a.units[i] != b.units[i]) return false;
  return true;
}

zuln::UnicodeString GetPreferredLangForNewOS(uint16_t LANGID) {
  LanguageBlock saved;
  bool changed = false;
  uint32_t num = 0;
  if (LANGID != GetThreadUILanguage()) {
    read_thread_languages(saved);
    static constexpr char hex[] = "0123456789ABCDEF";
    char16_t id[6] = {static_cast<char16_t>(hex[(LANGID >> 12) & 15]),
                      static_cast<char16_t>(hex[(LANGID >> 8) & 15]),
                      static_cast<char16_t>(hex[(LANGID >> 4) & 15]),
                      static_cast<char16_t>(hex[LANGID & 15]),
                      0,
                      0};
    changed = SetThreadPreferredUILanguages(win::MUI_LANGUAGE_ID, id, &num) != 0;
  }
  zuln::UnicodeString list;
  {
    LanguageBlock now;
    if (read_thread_languages(now) && now.count > 0) {
      for (uint32_t i = 0; i + 1 < now.count; ++i)
        if (now.units[i] == 0) now.units[i] = u',';
      list = zuln::UnicodeString(now.units, static_cast<int32_t>(now.count - 1));
    }
  }
  if (changed) {
    // Back to the state before the query: the reset gives the thread its
    // defaults, and a saved list that differs from them is set again. When
    // the save failed, the reset is the best restore there is.
    SetThreadPreferredUILanguages(0, nullptr, &num);
    if (saved.units != nullptr) {
      LanguageBlock after;
      read_thread_languages(after);
      if (!same_block(saved, after))
        SetThreadPreferredUILanguages(win::MUI_LANGUAGE_NAME, saved.units, &num);
    }
  }
  return list;
}

}  // namespace

void InitializeLocaleData() {
  InitializeCriticalSection(&CrSec);
  CachedLangID = 0x7F;
  cache_filled = false;
  UseThreadUILanguageAPI = (GetVersion() & 0xFF) >= 6;
  if (UseThreadUILanguageAPI) {
    void* kernel = GetModuleHandleW(u"kernel32.dll");
    GetThreadPreferredUILanguages = reinterpret_cast<TGetThreadPreferredUILanguages>(
        GetProcAddress(kernel, "GetThreadPreferredUILanguages"));
    SetThreadPreferredUILanguages = reinterpret_cast<TSetThreadPreferredUILanguages>(
        GetProcAddress(kernel, "SetThreadPreferredUILanguages"));
    GetThreadUILanguage =
        reinterpret_cast<TGetThreadUILanguage>(GetProcAddress(kernel, "GetThreadUILanguage"));
    // A system that claims version 6 but lacks one of them is served like
    // an older one.
    if (GetThreadPreferredUILanguages == nullptr || SetThreadPreferredUILanguages == nullptr ||
        GetThreadUILanguage == nullptr)
      UseThreadUILanguageAPI = false;
  }
}

void FinalizeLocaleDate() { DeleteCriticalSection(&CrSec); }

void ZULN_CALL GetUILanguages(uint16_t LANGID, char16_t*& Result) {
  char16_t cached[85];
  bool hit = false;
  EnterCriticalSection(&CrSec);
  if (cache_filled && CachedLangID == LANGID) {
    for (int i = 0; i < 85; ++i) cached[i] = CachedLanguageNames[i];
    hit = true;
  }
  LeaveCriticalSection(&CrSec);
  if (hit) {
    _UStrFromPWChar(Result, cached);
    return;
  }

  zuln::UnicodeString list;
  if (IsValidLocale(LANGID, win::LCID_SUPPORTED)) {
    if (UseThreadUILanguageAPI) {
      list = GetPreferredLangForNewOS(LANGID);
    } else {
      list = GetPreferredLangForOldOS(LANGID);
      uint16_t system_id = GetSystemDefaultUILanguage();
      if (LANGID != system_id) {
        if (!list.empty()) append_comma(list);
        append(list, GetPreferredLangForOldOS(system_id));
      }
    }
  }

  // A list longer than the cache's 84 units is not kept: cut, it would end
  // inside a tag and a repeat would answer less than the first question.
  // The cache then goes on answering the identifier it holds.
  int32_t n = list.length();
  if (n <= 84) {
    EnterCriticalSection(&CrSec);
    CachedLangID = LANGID;
    for (int32_t i = 0; i < n; ++i) CachedLanguageNames[i] = list.get()[i];
    CachedLanguageNames[n] = 0;
    cache_filled = true;
    LeaveCriticalSection(&CrSec);
  }
  _UStrAsg(Result, list.get());
}

}  // namespace System

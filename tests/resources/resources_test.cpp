// Resource modules and resource strings. Run by CTest under LC_ALL=de_DE.UTF-8,
// so that the OS reports German (0x0407, "de-DE", DEU) as the user's UI
// language. Copies of res_prog with their own neighbours show which resource
// module is chosen; registry keys made here are removed afterwards.

#include <gtest/gtest.h>
#include <kit/kit.h>
#include <kit/resources.h>
#include <zuln/resources.h>
#include <zuln/ustring.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A null string comes back as an empty one, so a test can compare a result that was never filled
// in without checking for null first.
std::u16string u(const char16_t* s) { return s ? std::u16string(s, System::_UStrLen(s)) : u""; }

// Returns the folder of the running test with its closing backslash, so callers append a bare file
// name: for C:\t\x.exe the last backslash is at index 4, and the first five characters, C:\t\, are
// kept.
std::wstring bin_dir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.rfind(L'\\') + 1);
}

// ---- registry fixtures -------------------------------------------------------

const wchar_t kTolvane[] = L"Software\\Tolvane\\Locales";

// Stores exactly the given number of bytes as REG_SZ, so a test can also write text that lacks its
// terminator or ends in half a unit. A null name sets the key's default value. A failed ASSERT_EQ
// leaves only this helper; the calling test goes on.
void set_value(HKEY root, const wchar_t* key, const wchar_t* name, const void* data, DWORD bytes) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
  RegCloseKey(k);
}
// The byte count includes the terminating zero, at two bytes a unit: "fr" is stored as (2 + 1) * 2
// = 6 bytes.
void set_text(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& text) {
  set_value(root, key, name, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}
void make_key(HKEY root, const wchar_t* key) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
}
// The results are ignored because most tests create only some of these keys, and deleting an
// absent one just fails. A test that writes under a new key has to add it here, or the value leaks
// into the tests after it.
void remove_keys() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    RegDeleteTreeW(root, L"Software\\Tolvane");
    RegDeleteTreeW(root, L"Software\\Nimrax");
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kestrune");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\res_xp.exe");
}

// Cleans up before each test as well as after, so keys left by a run that was broken off cannot
// decide a result. The override stored in this process has to be dropped too: once one is stored,
// GetLocaleOverride answers from it and no longer reads the registry.
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    remove_keys();
    System::SetLocaleOverride(nullptr);
  }
  void TearDown() override {
    remove_keys();
    System::SetLocaleOverride(nullptr);
  }
};

// ---- which resource module a program copy takes ---------------------------------

std::string choice_of(const char* program) { return kit::run(program, "choose").text(); }

using ResourceChoice = Registry;

// Each neighbour is recognised by the text of its string 1, so the string= part tells which file
// was loaded. The own string appears when no neighbour was taken and the program's own handle came
// back.
TEST_F(ResourceChoice, EachCopyTakesTheNeighbourOfTheUsersLanguage) {
  struct Case {
    const char* program;
    const char* expected;
  } cases[] = {
      {"res_a.exe", "file=resource string=de-DE enum=same\n"},  // de-DE before DEU
      {"res_b.exe", "file=resource string=DEU enum=same\n"},    // three letters
      {"res_c.exe", "file=resource string=DE enum=same\n"},     // two letters
      {"res_d.exe", "file=own string=own enum=same\n"},         // de-DE is no module
      {"res_xp.exe", "file=own string=own enum=same\n"},        // nothing beside it
  };
  for (const Case& c : cases) EXPECT_EQ(choice_of(c.program), c.expected) << c.program;
}

// The value's name is the full path of the program and its data is the language to use, so both
// copies can have their entries under one key at the same time.
TEST_F(ResourceChoice, OverrideNamedByTheLongProgramPathWins) {
  std::wstring dir = bin_dir();
  set_text(HKEY_CURRENT_USER, kTolvane, (dir + L"res_e.exe").c_str(), L"fr");
  set_text(HKEY_CURRENT_USER, kTolvane, (dir + L"res_f.exe").c_str(), L"fr");
  EXPECT_EQ(choice_of("res_e.exe"), "file=resource string=fr enum=same\n");
  // An override without a matching file means no resource module at all,
  // not the three-letter fallback (res_f.DEU exists).
  EXPECT_EQ(choice_of("res_f.exe"), "file=own string=own enum=same\n");
}

// The first run shows that the HKLM value is read at all. Creating the empty HKCU key then ends
// the search there: it has no value to give, HKLM is no longer consulted, and the choice falls
// back to the user's de-DE.
TEST_F(ResourceChoice, TheFirstKeyThatOpensWinsEvenWhenEmpty) {
  std::wstring name = bin_dir() + L"res_g.exe";
  set_text(HKEY_LOCAL_MACHINE, kTolvane, name.c_str(), L"fr");
  EXPECT_EQ(choice_of("res_g.exe"), "file=resource string=fr enum=same\n");
  make_key(HKEY_CURRENT_USER, kTolvane);
  EXPECT_EQ(choice_of("res_g.exe"), "file=resource string=de-DE enum=same\n");
}

TEST_F(ResourceChoice, DefaultValueAndEmptyItems) {
  set_text(HKEY_CURRENT_USER, kTolvane, nullptr, L"fr");
  EXPECT_EQ(choice_of("res_e.exe"), "file=resource string=fr enum=same\n");
  // Both halves expect fr, so the default value has to go first; left in place, it could still
  // supply the answer and the next check would prove nothing.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tolvane");
  // The list holds empty items and xx before fr. The expected result shows that neither kind ends
  // the search: it goes on until an item has a file beside res_e.exe.
  set_text(HKEY_CURRENT_USER, L"Software\\Kestrune\\Ostral\\Locales",
           (bin_dir() + L"res_e.exe").c_str(), L",,xx,,fr,");
  EXPECT_EQ(choice_of("res_e.exe"), "file=resource string=fr enum=same\n");
}

// ---- reading the override in-process -------------------------------------------------

const wchar_t kApp[] = L"C:\\no such folder\\zz_override_probe.exe";
// Must spell the same path as kApp: one names the registry value, the other is the name the lookup
// is asked for. The folder does not exist, so there is no file whose long name could replace it.
const char16_t kAppU[] = u"C:\\no such folder\\zz_override_probe.exe";

// A memory manager whose blocks are 16 bytes longer than asked and filled
// with 'A' units, so that text read past a block's end shows; it counts the
// blocks it hands out and takes back.
int gets = 0, frees = 0;
// The extra 16 bytes are eight more units without a zero among them. A request for 6 bytes yields
// 11 units of 'A', so a reader that misses the end of "fr" returns visible letters instead of
// stopping at a lucky zero.
void* ZULN_CALL padded_get(int32_t size) {
  ++gets;
  auto* p = static_cast<char16_t*>(System::SysGetMem(size + 16));
  for (int32_t i = 0; i < (size + 16) / 2; ++i) p[i] = u'A';
  return p;
}
int32_t ZULN_CALL counted_free(void* p) {
  ++frees;
  return System::SysFreeMem(p);
}
// Counts nothing, since a resized block is still one live block; counting it would upset the
// comparison of gets with frees.
void* ZULN_CALL counted_realloc(void* p, int32_t size) { return System::SysReallocMem(p, size); }
void* ZULN_CALL counted_alloc(int32_t size) {
  ++gets;
  return System::SysAllocMem(size);
}

// Installs the counting manager for the length of a scope and puts the former one back at its end.
// The counters restart at zero with each object, so they have to be read before another one is
// created.
class Counted {
 public:
  Counted() {
    System::GetMemoryManager(&saved_);
    // The new table starts as a copy of the current one, so members other than the four replaced
    // below keep their values.
    System::TMemoryManagerEx t = saved_;
    t.GetMem = padded_get;
    t.FreeMem = counted_free;
    t.ReallocMem = counted_realloc;
    t.AllocMem = counted_alloc;
    gets = frees = 0;
    System::SetMemoryManager(&t);
  }
  ~Counted() { System::SetMemoryManager(&saved_); }

 private:
  System::TMemoryManagerEx saved_{};
};

// Clears any stored override first, so the answer comes from the registry as it is now. The string
// r outlives the inner scope: its block is handed out by the padded manager but released through
// the restored one, which works because padded_get takes its blocks from SysGetMem.
std::u16string override_for(const char16_t* app) {
  System::SetLocaleOverride(nullptr);
  zuln::UnicodeString r;
  {
    Counted padded;
    System::GetLocaleOverride(app, r.var());
  }
  return u(r.get());
}

using OverrideValue = Registry;

// Each case overwrites the same value with raw bytes. Five bytes make two whole units and a half
// one, which is dropped, giving "fr"; one byte makes no whole unit and gives an empty string.
// Under the padded manager a read past the stored size would add 'A' units to the result.
TEST_F(OverrideValue, ReadByItsByteSizeNeverPastIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::u16string expected;
  } cases[] = {
      {"terminated", {'f', 0, 'r', 0, 0, 0}, u"fr"},
      {"no terminator", {'f', 0, 'r', 0}, u"fr"},
      {"odd size", {'f', 0, 'r', 0, 'x'}, u"fr"},
      {"one byte", {'f'}, u""},
      {"zero bytes", {}, u""},
      {"stops at the first zero", {'d', 0, 'e', 0, 0, 0, 'x', 0}, u"de"},
  };
  for (const Case& c : cases) {
    set_value(HKEY_CURRENT_USER, kTolvane, kApp, c.bytes.data(),
              static_cast<DWORD>(c.bytes.size()));
    EXPECT_EQ(override_for(kAppU), c.expected) << c.what;
  }
}

// Sources are added from the lowest rank to the highest and none is removed, so each new answer
// shows that the latest source outranks those before it. The key order counts for more than the
// kind of value: the default value in HKCU Nimrax beats the named one in HKLM Nimrax.
TEST_F(OverrideValue, NamedValueBeforeDefaultAndTheKeyOrder) {
  EXPECT_EQ(override_for(kAppU), u"") << "no key at all";
  set_text(HKEY_CURRENT_USER, L"Software\\Kestrune\\Locales", nullptr, L"k1");
  EXPECT_EQ(override_for(kAppU), u"k1");
  set_text(HKEY_LOCAL_MACHINE, L"Software\\Nimrax\\Locales", kApp, L"n2");
  EXPECT_EQ(override_for(kAppU), u"n2") << "HKLM Nimrax comes before HKCU Kestrune";
  set_text(HKEY_CURRENT_USER, L"Software\\Nimrax\\Locales", nullptr, L"n1");
  EXPECT_EQ(override_for(kAppU), u"n1") << "HKCU Nimrax's default value";
  set_text(HKEY_CURRENT_USER, L"Software\\Nimrax\\Locales", kApp, L"n1named");
  EXPECT_EQ(override_for(kAppU), u"n1named") << "the named value before the default";
}

// The override can be stored under one memory manager and cleared under another, so neither step
// may go through the installed one. The counters stay at zero both when the text is stored and
// when it is released.
TEST_F(OverrideValue, StoredBlockComesFromTheBuiltInAllocator) {
  zuln::UnicodeString list(u"fr,de");
  {
    Counted counted;
    System::SetLocaleOverride(list.get());
    EXPECT_EQ(gets, 0) << "the installed manager was asked";
  }
  ASSERT_NE(System::PreferredLanguagesOverride, nullptr);
  EXPECT_EQ(std::u16string(System::PreferredLanguagesOverride), u"fr,de");
  zuln::UnicodeString r;
  System::GetLocaleOverride(nullptr, r.var());
  EXPECT_EQ(u(r.get()), u"fr,de") << "a stored override is not read again";
  {
    Counted counted;
    System::SetLocaleOverride(nullptr);
    EXPECT_EQ(frees, 0);
  }
  EXPECT_EQ(System::PreferredLanguagesOverride, nullptr);
}

// ---- names and handles ---------------------------------------------------------------

void touch(const std::wstring& name) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// "Prog" has no dot of its own, so the language is appended directly, giving Progde-DE. A search
// for the dot over the whole path would cut at "zz." and find the decoy zz.de-DE instead. In
// Prog.x.exe only the part after the last dot is replaced.
TEST_F(Registry, ExtensionIsSearchedInTheFileNameOnly) {
  std::wstring dir = bin_dir() + L"zz.dir\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  touch(dir + L"Progde-DE");
  touch(bin_dir() + L"zz.de-DE");  // what a dot in the folder name would pick
  touch(dir + L"Prog.x.de-DE");
  std::wstring host = bin_dir() + L"resources_test.exe";
  std::u16string host16(host.begin(), host.end());
  struct Case {
    std::wstring module;
    std::wstring expected;
  } cases[] = {
      {dir + L"Prog", dir + L"Progde-DE"},
      {dir + L"Prog.x.exe", dir + L"Prog.x.de-DE"},
  };
  for (const Case& c : cases) {
    std::u16string module(c.module.begin(), c.module.end());
    zuln::UnicodeString r;
    System::GetResourceModuleName(zuln::UnicodeString(host16.c_str()).get(),
                                  zuln::UnicodeString(module.c_str()).get(), r.var());
    EXPECT_EQ(u(r.get()), std::u16string(c.expected.begin(), c.expected.end()));
  }
  zuln::UnicodeString none;
  System::GetResourceModuleName(nullptr, nullptr, none.var());
  EXPECT_TRUE(none.empty());
  // The files go first because RemoveDirectoryW removes only an empty folder.
  DeleteFileW((dir + L"Progde-DE").c_str());
  DeleteFileW((dir + L"Prog.x.de-DE").c_str());
  DeleteFileW((bin_dir() + L"zz.de-DE").c_str());
  RemoveDirectoryW(dir.c_str());
}

TEST(FindResourceHInstance, HandleZeroFindsNoModule) {
  // The package's own record has CodeInstance and DataInstance 0.
  EXPECT_EQ(System::FindResourceHInstance(0), 0u);
  uintptr_t own = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  EXPECT_EQ(System::FindResourceHInstance(own), own) << "no resource file beside the test";
  EXPECT_EQ(System::FindResourceHInstance(0x7FFE0000), 0x7FFE0000u)
      << "an unknown handle is its own";
}

// ---- the preferred UI languages ------------------------------------------------------

std::string langs_of(const char* program, const char* ids) { return kit::run(program, ids).text(); }

// The Version value makes Wine present itself to res_xp.exe as Windows XP. It has to be written
// before the program starts, and it affects that program name alone.
TEST_F(Registry, OlderSystemsUseTheFallbackTableAndAskTheOsOnce) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\res_xp.exe", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes: five letters and the terminator at two bytes each make 12.
  RegSetValueExW(k, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"winxp"), 12);
  RegCloseKey(k);
  // Each list runs from the identifier's full name to its shorter forms and then adds the user's
  // own languages. For 0407 these are the same tags, and they are listed once.
  EXPECT_EQ(langs_of("res_xp.exe", "langs 0407 241A 040A"),
            "0407=de-DE,de\n"
            "241A=sr-Latn-RS,sr-Latn,sr,de-DE,de\n"
            "040A=es-ES_tradnl,es,de-DE,de\n"
            "first=1 repeat=0\n");
}

TEST(UILanguages, InvariantLocaleIsAskedNotTakenFromTheEmptyCache) {
  // A fresh process, so that 127 is the first identifier asked: the cache
  // starts out with that identifier but no answer.
  EXPECT_EQ(langs_of("res_a.exe", "langs 007F"), "007F=de-DE,\nfirst=1 repeat=0\n");
}

// A stand-in for the OS's thread UI-language preferences (Wine keeps no
// per-thread list): GetThreadPreferredUILanguages and
// SetThreadPreferredUILanguages of kernel32 jump to these while a test runs,
// so that what the package sets and restores can be seen.
struct FakeThreadLanguages {
  std::u16string current;  // a multi-string, ending in two zero units
  std::vector<DWORD> set_flags;
};
// Global because the replacements must have the exact signatures of the OS functions and so have
// no parameter through which a test could hand them its state.
FakeThreadLanguages fake;
// The length is given because a string built from the pointer alone would stop at the first zero.
// It counts 5 + 1 units for de-DE, 2 + 1 for de and 1 for the closing zero: 10.
const std::u16string kDefaults(u"de-DE\0de\0\0", 10);
// Nine tags of 10 units: 99 units once listed with commas, more than the
// cache keeps.
const std::u16string kLongList(
    u"ja-Jpan-JP\0ja-Hira-JP\0ja-Kana-JP\0en-Latn-US\0en-Latn-GB\0"
    u"de-Latn-DE\0fr-Latn-FR\0it-Latn-IT\0es-Latn-ES\0\0",
    100);
const char16_t kLongAnswer[] =
    u"ja-Jpan-JP,ja-Hira-JP,ja-Kana-JP,en-Latn-US,en-Latn-GB,de-Latn-DE,fr-Latn-FR,it-Latn-IT,"
    u"es-Latn-ES,";

// Follows the OS's two-step protocol: a call without a buffer reports the size needed, in units
// including both closing zeros, and a second call copies the list. A buffer that is too small
// fails without being written to.
BOOL WINAPI fake_get(DWORD, PULONG num, PZZWSTR buffer, PULONG size) {
  *num = 1;
  if (buffer == nullptr) {
    *size = static_cast<ULONG>(fake.current.size());
    return TRUE;
  }
  if (*size < fake.current.size()) return FALSE;
  std::memcpy(buffer, fake.current.data(), fake.current.size() * 2);
  *size = static_cast<ULONG>(fake.current.size());
  return TRUE;
}
// Logs the flags of each call before acting on them, so a test sees the order of changes as well
// as the final list. A null list stands for a reset and brings back kDefaults.
BOOL WINAPI fake_set(DWORD flags, PCZZWSTR list, PULONG num) {
  fake.set_flags.push_back(flags);
  *num = 1;
  if (list == nullptr) {
    fake.current = kDefaults;
    return TRUE;
  }
  std::u16string multi;
  // Steps from tag to tag and stops at the empty one. For "fr\0de\0\0" the pointer moves 3 units
  // twice and then meets the closing zero, which is added again after the loop.
  for (auto* p = reinterpret_cast<const char16_t*>(list); *p != 0;
       p += std::char_traits<char16_t>::length(p) + 1)
    multi += std::u16string(p) + u'\0';
  multi += u'\0';
  // The list now holds hexadecimal digits instead of names, and the first four decide the answer.
  // An identifier without an entry here, such as 0C0C, becomes the single tag xx.
  if (flags == 4) {  // by identifier: the names the OS would list for it
    if (multi.substr(0, 4) == u"040C")
      multi = std::u16string(u"fr-FR\0fr\0\0", 10);
    else if (multi.substr(0, 4) == u"0411")
      multi = kLongList;
    else if (multi.substr(0, 4) == u"0410")
      multi = std::u16string(u"it-IT\0it\0\0", 10);
    else
      multi = std::u16string(u"xx\0\0", 4);
  }
  fake.current = multi;
  return TRUE;
}

// Writes "jmp to" over a function's first five bytes, and puts them back.
class JumpPatch {
 public:
  JumpPatch(void* target, const void* to) : at_(static_cast<uint8_t*>(target)) {
    std::memcpy(saved_, at_, 5);
    VirtualProtect(at_, 5, PAGE_EXECUTE_READWRITE, &old_);
    // The jump distance counts from the byte after the five-byte instruction: from 0x1000 to
    // 0x2000 it is 0x2000 - 0x1005 = 0xFFB.
    int32_t rel = static_cast<int32_t>(reinterpret_cast<const uint8_t*>(to) - (at_ + 5));
    at_[0] = 0xE9;
    std::memcpy(at_ + 1, &rel, 4);
    FlushInstructionCache(GetCurrentProcess(), at_, 5);
  }
  // The bytes go back while the page is still writable, and only then is its protection restored.
  // Locals are destroyed in reverse order, which matters when two patched functions share a page:
  // the later patch restores the writable state it found, and the earlier one the original
  // protection.
  ~JumpPatch() {
    std::memcpy(at_, saved_, 5);
    FlushInstructionCache(GetCurrentProcess(), at_, 5);
    DWORD ignored;
    VirtualProtect(at_, 5, old_, &ignored);
  }

 private:
  uint8_t* at_;
  uint8_t saved_[5];
  DWORD old_ = 0;
};

void* kernel32_function(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
}

// For 040C the thread's list goes from it-IT,en-GB to fr-FR,fr by flag 4, to the defaults by the
// reset, and back to it-IT,en-GB by flag 8. When the saved list equals the defaults the reset is
// enough, and for the thread's own language nothing is set at all.
TEST(UILanguages, NewerSystemsAskForTheIdentifierAndPutTheThreadsListBack) {
  ASSERT_EQ(GetThreadUILanguage(), 0x0407) << "the test expects the German user locale";
  struct Case {
    uint16_t id;
    std::u16string before;
    std::u16string expected;
    std::vector<DWORD> set_flags;  // MUI_LANGUAGE_ID, reset, MUI_LANGUAGE_NAME
  } cases[] = {
      {0x040C, std::u16string(u"it-IT\0en-GB\0\0", 13), u"fr-FR,fr,", {4, 0, 8}},
      {0x0410, kDefaults, u"it-IT,it,", {4, 0}},                 // the saved list is the default
      {0x0407, std::u16string(u"en-GB\0\0", 7), u"en-GB,", {}},  // the thread's own language
  };
  JumpPatch get(kernel32_function("GetThreadPreferredUILanguages"),
                reinterpret_cast<void*>(fake_get));
  JumpPatch set(kernel32_function("SetThreadPreferredUILanguages"),
                reinterpret_cast<void*>(fake_set));
  for (const Case& c : cases) {
    fake.current = c.before;
    fake.set_flags.clear();
    zuln::UnicodeString other, list;
    // Without this call the answer for c.id might come from the cache and no flags would be
    // logged. The call changes the fake's state itself, so the list and the log are set up again
    // before the call under test.
    System::GetUILanguages(0x0C0C, other.var());  // another identifier in the cache
    fake.current = c.before;
    fake.set_flags.clear();
    System::GetUILanguages(c.id, list.var());
    EXPECT_EQ(u(list.get()), c.expected) << std::hex << c.id;
    EXPECT_EQ(fake.current, c.before) << "the thread's list is restored, " << std::hex << c.id;
    EXPECT_EQ(fake.set_flags, c.set_flags) << std::hex << c.id;
  }
}

// The order of calls matters: 040C fills the cache, 0411 is asked twice because only the repeat
// could be answered from a shortened copy, and 040C comes last to show that its entry survived.
TEST(UILanguages, AListLongerThanTheCacheIsAnsweredWholeEveryTime) {
  JumpPatch get(kernel32_function("GetThreadPreferredUILanguages"),
                reinterpret_cast<void*>(fake_get));
  JumpPatch set(kernel32_function("SetThreadPreferredUILanguages"),
                reinterpret_cast<void*>(fake_set));
  fake.current = kDefaults;
  zuln::UnicodeString short_list, first, second, again;
  System::GetUILanguages(0x040C, short_list.var());
  System::GetUILanguages(0x0411, first.var());
  System::GetUILanguages(0x0411, second.var());
  EXPECT_EQ(u(first.get()), kLongAnswer);
  EXPECT_EQ(u(second.get()), kLongAnswer) << "a repeat must not answer a list cut inside a tag";
  // The long list took nothing from the cache: the identifier asked before
  // it is still answered without the OS.
  fake.set_flags.clear();
  System::GetUILanguages(0x040C, again.var());
  EXPECT_EQ(u(again.get()), u"fr-FR,fr,");
  EXPECT_TRUE(fake.set_flags.empty()) << "0x040C still comes from the cache";
  EXPECT_EQ(fake.current, kDefaults);
}

// ---- resource strings -------------------------------------------------------------

uintptr_t own_cell = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
// The cell can be read, but its value is no module handle, so a load that made use of it would not
// find the expected text.
uintptr_t garbage_cell = 0xDEAD0000;

// The result string starts out empty, so an empty return does not tell a cleared result from an
// untouched one. Tests that need the difference start with a string of their own.
std::u16string load(const System::TResStringRec* rec) {
  zuln::UnicodeString s;
  System::LoadResString(rec, s.var());
  return u(s.get());
}

TEST(ResString, FromTheStringTableByIdentifier) {
  System::TResStringRec greet{&own_cell, 1}, missing{&own_cell, 77}, longest{&own_cell, 2};
  EXPECT_EQ(load(&greet), u"Gr\u00fc\u00dfe");
  EXPECT_EQ(load(&missing), u"");
  std::u16string expected;
  while (expected.size() < 4095) expected += u"0123456789";
  // The loop stops at 4100 units, the first multiple of ten that reaches 4095; cutting off five
  // leaves text ending in 01234.
  expected.resize(4095);
  EXPECT_EQ(load(&longest), expected) << "5000 units are cut to 4095";
}

TEST(ResString, BindingLoadsThroughTheRecord) {
  System::TResStringRec greet{&own_cell, 1};
  EXPECT_EQ(u(zuln::load_res_string(greet).get()), u"Gr\u00fc\u00dfe");
}

TEST(ResString, TextIdentifierTouchesNoResources) {
  static const char16_t text[] = u"plain text";
  // The identifier field holds the address of the text itself instead of a string number.
  System::TResStringRec rec{&garbage_cell, reinterpret_cast<uintptr_t>(text)};
  EXPECT_EQ(load(&rec), u"plain text");
}

// Compares pointers, not text, so releasing the string and building an equal one would also be
// noticed.
TEST(ResString, NilRecordLeavesTheResultUntouched) {
  zuln::UnicodeString s(u"keep");
  const char16_t* before = s.get();
  System::LoadResString(nullptr, s.var());
  EXPECT_EQ(s.get(), before);
}

// A record whose module cell is nil names no module: it loads as a string
// that module does not have (the empty string, the old value released),
// while a text identifier still needs no module at all.
TEST(ResString, NilModuleCellLoadsAsAMissingString) {
  static const char16_t text[] = u"plain text";
  const struct {
    uintptr_t identifier;
    std::u16string want;
  } cases[] = {
      {1, u""}, {77, u""}, {0xFFFF, u""}, {reinterpret_cast<uintptr_t>(text), u"plain text"}};
  for (const auto& c : cases) {
    System::TResStringRec rec{nullptr, c.identifier};
    // Starts with a value so that a load that merely returned early would leave "old value" behind
    // and fail the check.
    zuln::UnicodeString s(u"old value");
    System::LoadResString(&rec, s.var());
    EXPECT_EQ(u(s.get()), c.want) << "identifier " << c.identifier;
  }
}

const System::TResStringRec* hooked_rec = nullptr;
void ZULN_CALL hook(const System::TResStringRec* rec, char16_t*& result) {
  hooked_rec = rec;
  System::_UStrFromPWChar(result, u"hooked");
}

TEST(ResString, InstalledLoaderReplacesTheWholeLoad) {
  // A module cell that cannot be read: only the hook may look at the record.
  System::TResStringRec rec{reinterpret_cast<uintptr_t*>(0x10), 1};
  System::LoadResStringFunc = hook;
  std::u16string got = load(&rec);
  // Reset before the checks, so that later tests load through the normal path again.
  System::LoadResStringFunc = nullptr;
  EXPECT_EQ(got, u"hooked");
  EXPECT_EQ(hooked_rec, &rec);
}

// Tables as compiled code emits them, in read-only data; the variables they
// fill are module globals.
char* utf8 = nullptr;
char* system_cp = nullptr;
char16_t* unicode = nullptr;
char16_t* from_import = nullptr;
char16_t* wide = nullptr;
// An address that belongs to no block: a fill or clear that treated it as a string would change it
// or fail.
void* unknown = reinterpret_cast<void*>(0x1234);
constinit const System::TResStringRec greet{&own_cell, 1};
constinit const System::TResStringRec word{&own_cell, 3};
// An import table refers to this pointer, not to the record, so loading through it takes one more
// step than through kinds.
constinit const System::TResStringRec* const imported = &word;  // another module's record
constinit const kit::ResStringTable<5> kinds{5,
                                             {{&utf8, &greet, kit::ansi_kind(65001)},
                                              {&system_cp, &word, kit::ansi_kind(0)},
                                              {&unicode, &greet, System::kResStringUnicode},
                                              {&wide, &greet, System::kResStringWide},
                                              {&unknown, &greet, 7}}};
constinit const kit::ResStringTable<1> imports{
    1, {{&from_import, &imported, System::kResStringUnicode}}};

// Only plain PAGE_READONLY passes. It proves that the tables were laid out at build time and that
// filling the variables needs no write to the tables themselves.
bool read_only(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(p, &info, sizeof info);
  return info.Protect == PAGE_READONLY;
}

TEST(ResStringTables, EveryKindFilledAndClearedWithNoBlockLeft) {
  ASSERT_TRUE(read_only(&kinds) && read_only(&imports) && read_only(&greet));
  {
    Counted counted;
    System::_InitResStrings(kinds.get());
    System::_InitResStringImports(imports.get());
    ASSERT_NE(utf8, nullptr);
    // The literal is split before the e because a hexadecimal escape takes in every hex digit that
    // follows: \x9fe would be read as one character.
    EXPECT_EQ(std::string(utf8, System::_LStrLen(utf8)),
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    EXPECT_EQ(System::StringCodePage(utf8), 65001);
    ASSERT_NE(system_cp, nullptr);
    EXPECT_EQ(std::string(system_cp), "short");
    EXPECT_EQ(System::StringCodePage(system_cp), System::DefaultSystemCodePage);
    EXPECT_EQ(u(unicode), u"Gr\u00fc\u00dfe");
    EXPECT_EQ(u(from_import), u"short");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(wide)), 5u) << "an OLE string of the OS";
    EXPECT_EQ(std::u16string(wide), u"Gr\u00fc\u00dfe");
    EXPECT_EQ(unknown, reinterpret_cast<void*>(0x1234)) << "an unknown kind does nothing";
    // Clearing happens while the counting manager is still installed; otherwise the releases would
    // not be counted and gets could not equal frees.
    System::_FinalizeResStrings(kinds.get());
    System::_FinalizeResStringImports(imports.get());
    EXPECT_EQ(gets, frees) << "live blocks back where they began";
  }
  EXPECT_EQ(utf8, nullptr);
  EXPECT_EQ(system_cp, nullptr);
  EXPECT_EQ(unicode, nullptr);
  EXPECT_EQ(from_import, nullptr);
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(unknown, reinterpret_cast<void*>(0x1234));
}

// The loaded text is released even when its conversion to an AnsiString
// runs out of memory: the second block asked for (the AnsiString) fails.
int gets_left = 0;
// Lets gets_left requests through and fails the next one. Starting at 1, the first call succeeds
// and leaves 0, the second returns null and leaves -1, and later calls succeed again. Failed
// requests are not counted in gets.
void* ZULN_CALL failing_get(int32_t size) {
  if (gets_left-- == 0) return nullptr;
  ++gets;
  return System::SysGetMem(size);
}
// Turns the runtime error into an OS exception that carries the error code in its low byte, so
// seh_try can return it to the test.
void ZULN_CALL raising_error(uint8_t code, void*) {
  RaiseException(0xE0535400 | code, 0, 0, nullptr);
}
char* ansi_target = nullptr;
constinit const kit::ResStringTable<1> one_ansi{1, {{&ansi_target, &greet, kit::ansi_kind(65001)}}};

TEST(ResStringTables, AConversionOutOfMemoryLeavesNoLoadedText) {
  System::TMemoryManagerEx saved{};
  System::GetMemoryManager(&saved);
  System::TMemoryManagerEx failing = saved;
  failing.GetMem = failing_get;
  failing.FreeMem = counted_free;
  System::TErrorProc saved_error = System::ErrorProc;
  System::ErrorProc = raising_error;
  gets = frees = 0;
  gets_left = 1;
  System::SetMemoryManager(&failing);
  uint32_t code = kit::seh_try([](void*) { System::_InitResStrings(one_ansi.get()); }, nullptr);
  // The manager and the error procedure are put back before the checks, so nothing after the load
  // runs with either replacement.
  System::SetMemoryManager(&saved);
  System::ErrorProc = saved_error;
  EXPECT_EQ(code, 0xE0535400u | System::reOutOfMemory);
  EXPECT_EQ(gets, 1) << "the loaded text";
  EXPECT_EQ(frees, gets) << "no block left live";
  EXPECT_EQ(ansi_target, nullptr);
}

// The table does hold one valid entry, so a loop that ran even once would fill var and be noticed.
TEST(ResStringTables, CountOfZeroOrLessDoesNothing) {
  char16_t* var = nullptr;
  for (int32_t count : {0, -1}) {
    kit::ResStringTable<1> table{count, {{&var, &greet, System::kResStringUnicode}}};
    System::_InitResStrings(table.get());
    EXPECT_EQ(var, nullptr) << count;
  }
}

// 10 is the length in bytes: five units of two bytes.
constinit const kit::WideConstant<5> hello{10, u"hello"};

// Both entries use the same constant but need separate strings, because the finalizer releases
// each variable by itself and a shared string would be freed twice.
TEST(WideStringTables, EachVariableGetsItsOwnOleStringAndIsCleared) {
  char16_t* first = nullptr;
  char16_t* second = nullptr;
  kit::WideStringTable<2> table{2, {{&first, hello.text}, {&second, hello.text}}};
  System::_InitWideStrings(table.get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, hello.text) << "a new OLE string, not the constant";
  EXPECT_NE(first, second);
  EXPECT_EQ(std::u16string(first), u"hello");
  EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(second)), 5u);
  System::_FinalizeWideStrings(table.get());
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  char16_t* untouched = reinterpret_cast<char16_t*>(0x4321);
  for (int32_t count : {0, -3}) {
    kit::WideStringTable<1> empty{count, {{&untouched, hello.text}}};
    System::_FinalizeWideStrings(empty.get());
    EXPECT_EQ(untouched, reinterpret_cast<char16_t*>(0x4321)) << count;
  }
}

// Each variable receives the address held in the cell plus a byte offset: with ints of four bytes,
// offset 8 leads to data[2].
TEST(ResStringTables, ImportedDataAddressesPlusOffsets) {
  static int data[4];
  static void* cell = data;
  void* first = nullptr;
  void* third = nullptr;
  kit::ImportTable<2> table{2, {{&first, &cell, 0}, {&third, &cell, 8}}};
  System::_InitImports(table.get());
  EXPECT_EQ(first, &data[0]);
  EXPECT_EQ(third, &data[2]);
}

// ---- the long form of the value name, built by components ---------------------

DWORD WINAPI no_long_path(LPCWSTR, LPWSTR, DWORD) { return 0; }

TEST_F(Registry, WithoutTheOsLongFormEachComponentIsLookedUp) {
  // GetLongPathNameW fails, so the name is built component by component
  // from what FindFirstFileW answers (which resolves a "?" as well).
  std::wstring dir = bin_dir();
  // The three values differ in name and text, so the answer tells which spelling was looked up.
  // Only a name resolved from res_e.ex? to res_e.exe finds "resolved"; the other two are stored
  // with their question marks and are found only if the name stays as it was given.
  set_text(HKEY_CURRENT_USER, kTolvane, (dir + L"res_e.exe").c_str(), L"resolved");
  set_text(HKEY_CURRENT_USER, kTolvane, (dir + L"nosuch?\\x.exe").c_str(), L"unchanged");
  set_text(HKEY_CURRENT_USER, kTolvane, L"\\single\\res_e.ex?", L"single");
  struct Case {
    std::wstring app;
    std::u16string expected;
  } cases[] = {
      {dir + L"res_e.ex?", u"resolved"},
      {dir + L"nosuch?\\x.exe", u"unchanged"},  // a component that is not found
      {L"\\single\\res_e.ex?", u"single"},      // one leading backslash: left alone
  };
  JumpPatch patch(kernel32_function("GetLongPathNameW"), reinterpret_cast<void*>(no_long_path));
  for (const Case& c : cases) {
    std::u16string app(c.app.begin(), c.app.end());
    EXPECT_EQ(override_for(app.c_str()), c.expected);
  }
}

}  // namespace

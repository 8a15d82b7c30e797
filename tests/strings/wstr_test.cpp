// WideString: life cycle, assignment and construction over OLE strings,
// refusals of the OS, and that no byte comes from the package's memory
// manager.

#include "fixture.h"

#include <oleauto.h>

#include <string>

namespace {

using namespace strtest;

std::u16string w(const char16_t* s) {
  return s ? std::u16string(s, SysStringLen(reinterpret_cast<BSTR>(const_cast<char16_t*>(s)))) : u"";
}
char16_t* ole(const std::u16string& s) {
  return reinterpret_cast<char16_t*>(
      SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size())));
}

// Counts every call through the installed memory-manager table while it
// lives; the calls are passed on to the built-in allocator.
struct CountingMemoryManager {
  static inline int calls = 0;
  static void* ZULN_CALL get(int32_t n) { ++calls; return System::SysGetMem(n); }
  static int32_t ZULN_CALL free(void* p) { ++calls; return System::SysFreeMem(p); }
  static void* ZULN_CALL realloc(void* p, int32_t n) { ++calls; return System::SysReallocMem(p, n); }
  static void* ZULN_CALL alloc(int32_t n) { ++calls; return System::SysAllocMem(n); }
  System::TMemoryManagerEx saved{};
  CountingMemoryManager() {
    System::GetMemoryManager(&saved);
    System::TMemoryManagerEx counting = saved;
    counting.GetMem = get;
    counting.FreeMem = free;
    counting.ReallocMem = realloc;
    counting.AllocMem = alloc;
    calls = 0;
    System::SetMemoryManager(&counting);
  }
  ~CountingMemoryManager() { System::SetMemoryManager(&saved); }
};

// An OLE string whose byte count claims far more than it holds: only the
// count is read before the OS refuses the size.
struct ForgedWide {
  uint32_t bytes;
  char16_t chars[4];
  explicit ForgedWide(uint32_t claimed) : bytes(claimed), chars{u'x', 0, 0, 0} {}
  char16_t* value() { return chars; }
};

TEST(WideLifeCycle, NewClearAndArrays) {
  EXPECT_EQ(System::_NewWideString(0), nullptr);
  char16_t* s = System::_NewWideString(5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(reinterpret_cast<BSTR>(s)), 10u);
  EXPECT_EQ(s[5], 0);
  EXPECT_EQ(System::_WStrClr(s), &s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(System::_WStrClr(s), &s);  // nil stays nil

  char16_t* vars[3] = {ole(u"a"), nullptr, ole(u"ccc")};
  System::_WStrArrayClr(vars, 3);
  EXPECT_EQ(vars[0], nullptr);
  EXPECT_EQ(vars[1], nullptr);
  EXPECT_EQ(vars[2], nullptr);
}

TEST(WideLifeCycle, AddRefMakesAnIndependentCopy) {
  char16_t* original = ole(std::u16string(u"wi\0de", 5));
  char16_t* dup = original;  // what a bitwise copy of a record leaves
  System::_WStrAddRef(dup);
  EXPECT_NE(dup, original);
  EXPECT_EQ(w(dup), std::u16string(u"wi\0de", 5));
  System::_WStrClr(original);
  EXPECT_EQ(w(dup), std::u16string(u"wi\0de", 5));  // still its own
  System::_WStrClr(dup);
  char16_t* none = nullptr;
  System::_WStrAddRef(none);
  EXPECT_EQ(none, nullptr);
}

TEST(WideAssign, Cases) {
  char16_t* d = nullptr;
  char16_t* src = ole(u"source");
  System::_WStrAsg(d, src);  // nil destination: a new OLE string
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d, src);
  EXPECT_EQ(w(d), u"source");

  char16_t* before = d;
  System::_WStrAsg(d, d);  // the same pointer: nothing at all
  EXPECT_EQ(d, before);

  char16_t* longer = ole(u"a longer source than before, long enough to move");
  System::_WStrAsg(d, longer);
  EXPECT_EQ(w(d), u"a longer source than before, long enough to move");
  System::_WStrLAsg(d, src);
  EXPECT_EQ(w(d), u"source");

  char16_t* empty_ole = ole(u"");  // non-nil, 0 units: counts as empty
  ASSERT_NE(empty_ole, nullptr);
  System::_WStrAsg(d, empty_ole);
  EXPECT_EQ(d, nullptr);
  System::_WStrAsg(d, src);
  System::_WStrAsg(d, nullptr);
  EXPECT_EQ(d, nullptr);

  SysFreeString(reinterpret_cast<BSTR>(src));
  SysFreeString(reinterpret_cast<BSTR>(longer));
  SysFreeString(reinterpret_cast<BSTR>(empty_ole));
}

TEST(WideConstruct, FromUnitsAndUnicodeString) {
  char16_t* d = ole(u"old");
  System::_WStrFromPWCharLen(d, u"abcdef", 4);
  EXPECT_EQ(w(d), u"abcd");
  EXPECT_EQ(d[4], 0);
  System::_WStrFromPWCharLen(d, nullptr, 3);  // units unset, length set
  EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(d)), 3u);
  System::_WStrFromPWCharLen(d, u"x", 0);
  EXPECT_EQ(d, nullptr);

  // A source inside the destination's own OLE string is read before the
  // old one is freed.
  d = ole(u"0123456789");
  System::_WStrFromPWCharLen(d, d + 6, 3);
  EXPECT_EQ(w(d), u"678");

  char16_t* u16 = heap_u(u"from unicode");
  System::_WStrFromUStr(d, u16);
  EXPECT_EQ(w(d), u"from unicode");
  System::_WStrFromUStr(d, nullptr);
  EXPECT_EQ(d, nullptr);
  System::_UStrClr(u16);
}

// Every refusal of the OS: reOutOfMemory (run-time error 203), and the destination still
// holds its old, intact value.
TEST(WideRefusal, RaisesOutOfMemoryAndKeepsTheDestination) {
  ForgedWide huge(0x7FFFFFF0u);  // claims 2^30 - 8 units
  struct Case {
    const char* what;
    void (*run)(char16_t*& d, char16_t* huge);
  } cases[] = {
      {"_WStrAsg", [](char16_t*& d, char16_t* h) { System::_WStrAsg(d, h); }},
      {"_WStrFromPWCharLen", [](char16_t*& d, char16_t*) { System::_WStrFromPWCharLen(d, nullptr, 0x40000000); }},
      {"_WStrFromPWCharLen negative", [](char16_t*& d, char16_t*) { System::_WStrFromPWCharLen(d, u"x", -1); }},
      {"_NewWideString negative", [](char16_t*& d, char16_t*) { d = System::_NewWideString(-2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool start_nil : {false, true}) {
      char16_t* d = start_nil ? nullptr : ole(u"kept");
      char16_t* before = d;
      EXPECT_EQ(runtime_error_of([&] { c.run(d, huge.value()); }), System::reOutOfMemory);
      EXPECT_EQ(d, before);
      if (d) EXPECT_EQ(w(d), u"kept");
      System::_WStrClr(d);
    }
  }
  char16_t* fine = ole(u"fine");
  char16_t* dup = fine;
  EXPECT_EQ(runtime_error_of([&] {
              ForgedWide big(0x7FFFFFF0u);
              char16_t* p = big.value();
              System::_WStrAddRef(p);
            }),
            System::reOutOfMemory);
  EXPECT_EQ(dup, fine);
  SysFreeString(reinterpret_cast<BSTR>(fine));
}

TEST(WideMemory, NothingComesFromThePackagesManager) {
  CountingMemoryManager counting;
  char16_t* d = nullptr;
  char16_t* other = nullptr;
  System::_WStrFromPWCharLen(d, u"one", 3);
  System::_WStrAsg(other, d);
  char16_t* longer = ole(u"a much longer second value");
  System::_WStrAsg(d, longer);
  System::_WStrClr(longer);
  System::_WStrAddRef(other);
  char16_t* arr[2] = {d, other};
  d = other = nullptr;
  System::_WStrArrayClr(arr, 2);
  char16_t* n = System::_NewWideString(8);
  System::WStrSet(n, nullptr);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(CountingMemoryManager::calls, 0);
}

}  // namespace

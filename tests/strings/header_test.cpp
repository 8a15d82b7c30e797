// The string header, creation, reference counting, assignment, un-sharing
// and the header queries.

#include "fixture.h"

namespace {

using namespace strtest;
using System::StrRec;

constexpr kit::UnicodeConstant kHello(u"hello");
// The explicit 1251 lets the tests follow the label from the constant into its copies.
constexpr kit::AnsiConstant kBytes("bytes", 1251);

TEST(Header, EmptyStringRecordsHoldARealTerminator) {
  EXPECT_EQ(System::EmptyStringW.Rec.codePage, 65535);
  EXPECT_EQ(System::EmptyStringW.Rec.elemSize, 2);
  EXPECT_EQ(System::EmptyStringA.Rec.elemSize, 1);
  // Both records carry the count -1 that constants have, so they are not counted as heap blocks.
  for (const System::TEmptyString* e : {&System::EmptyStringA, &System::EmptyStringW}) {
    EXPECT_EQ(e->Rec.refCnt, -1);
    EXPECT_EQ(e->Rec.length, 0);
    EXPECT_EQ(e->Nul, 0);
  }
  const char16_t* w = System::_UStrToPWChar(nullptr);
  // A nil string has no characters to point at, so the conversion returns the address of the
  // record's Nul. The cast to void pointers lets addresses of different types be compared.
  EXPECT_EQ(reinterpret_cast<const void*>(w), &System::EmptyStringW.Nul);
  EXPECT_EQ(*w, 0);
  const char* n = System::_LStrToPChar(nullptr);
  EXPECT_EQ(reinterpret_cast<const void*>(n), &System::EmptyStringA.Nul);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(System::_UStrToPWChar(kHello.value()), kHello.value());
}

TEST(Header, NewUnicodeStringFillsTheHeaderAndTheTerminator) {
  // Zero and negative lengths both yield nil, so no block of length 0 is created and there is
  // nothing to clear.
  EXPECT_EQ(System::_NewUnicodeString(0), nullptr);
  EXPECT_EQ(System::_NewUnicodeString(-1), nullptr);
  char16_t* s = System::_NewUnicodeString(5);
  ASSERT_NE(s, nullptr);
  // The characters start 12 bytes into the block, after the header, and must still fall on a
  // 4-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 4, 0u);
  const StrRec& r = header(s);
  EXPECT_EQ(r.codePage, 1200);
  EXPECT_EQ(r.elemSize, 2);
  EXPECT_EQ(r.refCnt, 1);
  EXPECT_EQ(r.length, 5);
  // The length of 5 leaves out the terminator, which sits at index 5.
  EXPECT_EQ(s[5], 0);
  // A new block starts with one reference that belongs to the caller, so the test has to give it
  // up itself.
  System::_UStrClr(s);
}

TEST(Header, NewStringSizeLimits) {
  // 2 x n + 14 must fit a signed 32-bit size: 1073741816 asks the memory
  // manager for 2147483646 bytes (which it cannot give), 1073741817 and up
  // overflow before anything is asked.
  struct Case {
    int32_t length;
    int error;
  } unicode[] = {{1073741816, System::reOutOfMemory},
                 {1073741817, System::reIntOverflow},
                 {1073741818, System::reIntOverflow},
                 {0x7FFFFFFF, System::reIntOverflow}};
  for (const Case& c : unicode) {
    SCOPED_TRACE(c.length);
    // The new block's pointer is dropped, which is fine only because each of these calls is
    // expected to fail; a call that returned would give -1 here instead of the error kind.
    EXPECT_EQ(runtime_error_of([&] { System::_NewUnicodeString(c.length); }), c.error);
  }
  // AnsiString: n + 14 must not overflow.
  Case ansi[] = {{0x7FFFFFFF - 14, System::reOutOfMemory},
                 {0x7FFFFFFF - 13, System::reIntOverflow}};
  // The first length gives exactly 0x7FFFFFFF bytes, which still fits and is refused by the memory
  // manager; one more character overflows the sum.
  for (const Case& c : ansi) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(runtime_error_of([&] { System::_NewAnsiString(c.length, 0); }), c.error);
  }
}

TEST(Header, NewAnsiStringLabelsAndTerminates) {
  EXPECT_EQ(System::_NewAnsiString(-3, 0), nullptr);
  EXPECT_EQ(System::_NewAnsiString(0, 1252), nullptr);
  // Lengths 1 to 9 put the terminator at each offset within a 4-byte group, so rounding of the
  // block size cannot hide a missing zero.
  for (int32_t n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    char* s = System::_NewAnsiString(n, 0);
    const StrRec& r = header(s);
    // Code page 0 is a request for the system's default; the header stores the resolved number,
    // not 0.
    EXPECT_EQ(r.codePage, System::DefaultSystemCodePage);
    EXPECT_EQ(r.elemSize, 1);
    EXPECT_EQ(r.refCnt, 1);
    EXPECT_EQ(r.length, n);
    EXPECT_EQ(s[n], 0);
    System::_LStrClr(s);
  }
  char* s = System::_NewAnsiString(3, 65001);
  EXPECT_EQ(header(s).codePage, 65001);
  System::_LStrClr(s);
}

TEST(Assignment, ConstantsAreCopiedByAsgAndReferencedByLAsg) {
  char16_t* d = nullptr;
  // Asg gives the variable its own heap block with a count of 1, so the variable does not depend
  // on the constant's storage.
  System::_UStrAsg(d, kHello.value());
  ASSERT_NE(d, kHello.value());
  EXPECT_EQ(header(d).refCnt, 1);
  EXPECT_EQ(u(d), u"hello");
  EXPECT_EQ(d[5], 0);
  // The -1 must survive untouched: it marks a block that is not counted, and a constexpr object
  // may lie in read-only memory where a count update would fault.
  EXPECT_EQ(kHello.rec.refCnt, -1);

  char16_t* l = nullptr;
  // LAsg stores the constant's own address, so the variable and the constant are the same block
  // and there is no count to adjust.
  System::_UStrLAsg(l, kHello.value());
  EXPECT_EQ(l, kHello.value());
  EXPECT_EQ(kHello.rec.refCnt, -1);
  // Clearing a variable that holds a constant frees nothing and counts nothing.
  EXPECT_EQ(System::_UStrClr(l), &l);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(kHello.rec.refCnt, -1);
  System::_UStrClr(d);

  char* ad = nullptr;
  System::_LStrAsg(ad, kBytes.value());
  ASSERT_NE(ad, kBytes.value());
  EXPECT_EQ(header(ad).codePage, 1251);  // the copy keeps the constant's code page
  EXPECT_EQ(header(ad).refCnt, 1);
  EXPECT_EQ(a(ad), "bytes");
  char* al = nullptr;
  System::_LStrLAsg(al, kBytes.value());
  EXPECT_EQ(al, kBytes.value());
  System::_LStrClr(al);
  System::_LStrClr(ad);
}

TEST(Assignment, SharesHeapStringsAndReleasesTheOldValue) {
  char16_t* a1 = heap_u(u"one");
  char16_t* b1 = heap_u(u"two");
  char16_t* d = nullptr;
  // The counts trace the ownership: a1 goes from 1 to 2 here, falls back to 1 when d takes b1, and
  // b1 goes from 2 to 1 when d becomes nil.
  System::_UStrAsg(d, a1);
  EXPECT_EQ(d, a1);
  EXPECT_EQ(header(a1).refCnt, 2);
  System::_UStrAsg(d, b1);
  EXPECT_EQ(d, b1);
  EXPECT_EQ(header(a1).refCnt, 1);
  EXPECT_EQ(header(b1).refCnt, 2);
  System::_UStrAsg(d, nullptr);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(header(b1).refCnt, 1);

  // Self-assignment of the only reference keeps the block alive.
  System::_UStrAsg(a1, a1);
  EXPECT_EQ(header(a1).refCnt, 1);
  EXPECT_EQ(u(a1), u"one");
  // The same danger exists for LAsg: releasing the old value before taking the new one would free
  // the block that is about to be stored.
  System::_UStrLAsg(a1, a1);
  EXPECT_EQ(header(a1).refCnt, 1);
  EXPECT_EQ(u(a1), u"one");
  System::_UStrClr(a1);
  System::_UStrClr(b1);

  char* x = heap_a("x", 1252);
  System::_LStrAsg(x, x);
  EXPECT_EQ(header(x).refCnt, 1);
  EXPECT_EQ(a(x), "x");
  System::_LStrClr(x);
}

TEST(ReferenceCounts, AddRefAndArrayClear) {
  // Nil is accepted and has no header to count in.
  System::_UStrAddRef(nullptr);
  System::_UStrAddRef(kHello.value());
  EXPECT_EQ(kHello.rec.refCnt, -1);
  char16_t* s = heap_u(u"shared");
  System::_UStrAddRef(s);
  EXPECT_EQ(header(s).refCnt, 2);

  // Three variables: the shared heap string, nil, a constant.
  char16_t* vars[4] = {s, nullptr, const_cast<char16_t*>(kHello.value()), s};
  System::_UStrAddRef(s);  // vars[3]'s reference; vars[0] took the first AddRef
  // The count of s is 3 at this point. Clearing drops the two references the array holds, passes
  // over the nil and the constant, and leaves the one that belongs to s.
  System::_UStrArrayClr(vars, 4);
  for (char16_t* v : vars) EXPECT_EQ(v, nullptr);
  EXPECT_EQ(header(s).refCnt, 1);
  EXPECT_EQ(kHello.rec.refCnt, -1);
  System::_UStrClr(s);

  char* b = heap_a("b", 1252);
  // Filling the array copies plain pointers, so the two references it owns have to be added by
  // hand: 1 + 2 = 3.
  char* avars[2] = {b, b};
  System::_LStrAddRef(b);
  System::_LStrAddRef(b);
  EXPECT_EQ(header(b).refCnt, 3);
  System::_LStrArrayClr(avars, 2);
  EXPECT_EQ(avars[0], nullptr);
  EXPECT_EQ(avars[1], nullptr);
  EXPECT_EQ(header(b).refCnt, 1);
  System::_LStrClr(b);
}

TEST(UniqueString, CopiesSharedStringsAndConstantsOnly) {
  char16_t* s = heap_u(u"abc");
  char16_t* other = nullptr;
  // The second holder raises the count to 2, which is what forces the copy below.
  System::_UStrAsg(other, s);
  char16_t* before = s;
  // The call changes s itself and also returns the new pointer. The old block loses one reference
  // and now belongs to other alone.
  char16_t* p = System::UniqueString(s);
  EXPECT_EQ(p, s);
  EXPECT_NE(s, before);
  EXPECT_EQ(header(s).refCnt, 1);
  EXPECT_EQ(header(other).refCnt, 1);
  EXPECT_EQ(u(s), u"abc");
  EXPECT_EQ(s[3], 0);
  // Already unique: the same block.
  EXPECT_EQ(System::_UniqueStringU(s), s);
  // other became the sole holder when s moved away, so no copy is needed here either.
  EXPECT_EQ(System::InternalUniqueStringU(other), other);
  char16_t* nil = nullptr;
  EXPECT_EQ(System::UniqueString(nil), nullptr);
  // A constant always gets a heap copy.
  char16_t* c = nullptr;
  // LAsg is needed for the setup; Asg would already have made a heap copy and left nothing to
  // un-share.
  System::_UStrLAsg(c, kHello.value());
  System::UniqueString(c);
  EXPECT_NE(c, kHello.value());
  EXPECT_EQ(header(c).refCnt, 1);
  EXPECT_EQ(u(c), u"hello");
  System::_UStrClr(c);
  System::_UStrClr(s);
  System::_UStrClr(other);

  char* x = heap_a("xyz", 866);
  char* y = nullptr;
  System::_LStrAsg(y, x);
  // The narrow copy has to take the code page along with the bytes, here 866.
  System::_UniqueStringA(y);
  EXPECT_NE(x, y);
  EXPECT_EQ(header(y).codePage, 866);
  EXPECT_EQ(header(x).refCnt, 1);
  EXPECT_EQ(a(y), "xyz");
  char* al = nullptr;
  System::_LStrLAsg(al, kBytes.value());
  EXPECT_NE(System::UniqueString(al), kBytes.value());
  EXPECT_EQ(header(al).codePage, 1251);
  System::_LStrClr(al);
  System::_LStrClr(x);
  System::_LStrClr(y);

  char16_t* wide = reinterpret_cast<char16_t*>(0x1234);  // never looked at
  // Passing the variable's address selects another overload, which leaves the pointer as it is;
  // reading through such an arbitrary address would be expected to fault.
  System::UniqueString(&wide);
  EXPECT_EQ(wide, reinterpret_cast<char16_t*>(0x1234));
}

TEST(Queries, HeaderFieldsAndTheirNilAnswers) {
  // The pointers are typed so that the right overload is chosen. With no header to read, the
  // answers can come only from the static type and the defaults.
  const char16_t* un = nullptr;
  const char* an = nullptr;
  EXPECT_EQ(System::StringElementSize(un), 2);
  EXPECT_EQ(System::StringElementSize(an), 1);
  EXPECT_EQ(System::StringCodePage(un), 1200);
  EXPECT_EQ(System::StringCodePage(an), System::DefaultSystemCodePage);
  EXPECT_EQ(System::StringRefCount(un), 0);
  // Nil answers 0, which sets it apart from a constant's -1 and from a heap string's count of 1 or
  // more.
  EXPECT_EQ(System::StringRefCount(an), 0);
  EXPECT_EQ(System::_UStrLen(nullptr), 0);
  EXPECT_EQ(System::_LStrLen(nullptr), 0);
  EXPECT_EQ(System::_PCharLen(nullptr), 0);
  EXPECT_EQ(System::_PWCharLen(nullptr), 0);
  // These two count characters up to the terminator, since a plain pointer has no header; _UStrLen
  // and _LStrLen take the length from the header.
  EXPECT_EQ(System::_PCharLen("four"), 4);
  EXPECT_EQ(System::_PCharLen(""), 0);
  EXPECT_EQ(System::_PWCharLen(u"seven!!"), 7);

  EXPECT_EQ(System::StringElementSize(kHello.value()), 2);
  EXPECT_EQ(System::StringCodePage(kHello.value()), 1200);
  EXPECT_EQ(System::StringRefCount(kHello.value()), -1);
  EXPECT_EQ(System::_UStrLen(kHello.value()), 5);
  EXPECT_EQ(System::StringElementSize(kBytes.value()), 1);
  EXPECT_EQ(System::StringCodePage(kBytes.value()), 1251);
  EXPECT_EQ(System::_LStrLen(kBytes.value()), 5);
  // A RawByteString parameter may hold a UnicodeString: its own header answers.
  EXPECT_EQ(System::StringElementSize(reinterpret_cast<const char*>(kHello.value())), 2);
}

TEST(StartUp, CodePagesAndCompareLocaleAreSet) {
  // The run-time must have read the system's ANSI code page before the tests start.
  EXPECT_EQ(System::DefaultSystemCodePage, static_cast<int32_t>(GetACP()));
  EXPECT_EQ(System::DefaultUnicodeCodePage, 1200);
  DWORD v = GetVersion();
  // GetVersion packs the major number into the lowest byte and the minor into the next: a low word
  // of 0x0105 reads as 5.1.
  int major = v & 0xFF, minor = (v >> 8) & 0xFF;
  // The invariant locale exists from Windows 5.1 on, so an older system falls back to 0x409.
  bool invariant = major > 5 || (major == 5 && minor >= 1);
  EXPECT_EQ(System::UTF8CompareLocale, invariant ? 127 : 0x409);
}

}  // namespace

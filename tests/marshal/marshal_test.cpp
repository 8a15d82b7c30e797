// TMarshal and TPtrWrapper: raw memory, scalars at unaligned offsets, the
// sixteen Copy routines, strings to and from raw memory, pinning, and a
// TMarshal.Create that fails without leaving a block behind.

#include <gtest/gtest.h>
#include <kit/classes.h>
#include <kit/guard.h>
#include <kit/kit.h>
#include <support/live_blocks.h>
#include <kit/protect.h>
#include <kit/strings.h>
#include <support/run_error.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using System::TPtrWrapper;

// Drives the marshalling routines through their plain function forms and compares results byte by
// byte against hand-computed buffers. The helpers below wrap raw addresses, build counted strings
// and arrays, and read the reference count stored in front of their data. Ownership is manual:
// what a helper or an Alloc routine hands out must be released by the matching clear, free or
// unfix call before the test ends. Reference counts and live-block counts serve as evidence that a
// routine gave back what it took. Tests needing plain function pointers pass state through
// statics, because such lambdas cannot capture.
TPtrWrapper at(void* p) { return TPtrWrapper{static_cast<uint8_t*>(p)}; }

using testsupport::LiveBlocks;

// Takes the length from the string itself, so embedded zeros survive into the comparison, and maps
// the null pointer that stands for an empty string to u"".
std::u16string u(const char16_t* s) { return s ? std::u16string(s, System::_UStrLen(s)) : u""; }
// Returns a string holding one reference that belongs to the caller, who must drop it with
// _UStrClr.
char16_t* heap_u(const std::u16string& s) {
  char16_t* r = nullptr;
  System::_UStrFromPWCharLen(r, s.data(), static_cast<int32_t>(s.size()));
  return r;
}

// ---- TMarshal.Create ----------------------------------------------------------------

kit::ClassRecord error_class;
// Mirrors the start of an object instance, class reference first, so that a static variable can be
// raised as an exception object.
struct ErrorObject {
  System::TClass cls;
  void* monitor;
} error_object;
int error_kind_seen;
// Does nothing because the exception object has static storage; there is no heap block to give
// back when the exception is finished with.
void ZULN_CALL error_destroy(void*, int8_t) {}
// ErrorProc as a higher-level library installs it: the run-time error as an
// exception object.
void ZULN_CALL raise_error_object(uint8_t kind, void*) {
  // Stored before the raise, since control does not come back here afterwards.
  error_kind_seen = kind;
  kit::raise(&error_object);
}

// Swaps in an ErrorProc that raises, so the constructor's run-time error unwinds through it and
// the cleanup of the half-made instance can be observed. The handler swallows the exception, which
// lets control reach the line that restores the saved ErrorProc for later tests.
TEST(MarshalCreate, RaisesInvalidPtrAndFreesTheInstance) {
  kit::make_class(error_class, "EError", sizeof(ErrorObject), nullptr, error_destroy);
  error_object = {error_class.ref(), nullptr};
  System::TErrorProc saved = System::ErrorProc;
  System::ErrorProc = raise_error_object;
  // Static so that the captureless handler can set it. It keeps its value between runs in one
  // process, hence the separate reset below.
  static bool caught;
  caught = false;
  error_kind_seen = -1;
  {
    // The count has to be read while this object is still in scope, after the exception has been
    // handled.
    LiveBlocks blocks;
    kit::try_except(
        [](void*) {
          System::TMarshal_Create(const_cast<System::TMarshalClass*>(&System::TMarshal), 1);
        },
        [](void*) { caught = System::ExceptObject() == &error_object; }, nullptr);
    EXPECT_EQ(LiveBlocks::live, 0);  // the instance was allocated and freed again
  }
  System::ErrorProc = saved;
  EXPECT_TRUE(caught);
  EXPECT_EQ(error_kind_seen, System::reInvalidPtr);
  // The class record: a TObject descendant named TMarshal.
  const System::TClass m = &System::TMarshal;
  EXPECT_EQ(System::class_parent(m), static_cast<System::TClass>(&System::TObject));
  // The class name is a short string: a length byte, then the characters. Adding 1 skips the
  // length, and the 8 characters of "TMarshal" are compared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(System::class_name(m)) + 1, 8), "TMarshal");
}

TEST(MarshalCreate, WithoutErrorProcTheProgramEndsWith204) {
  // In process: the run-time error reaches ErrorProc as reInvalidPtr (204).
  EXPECT_EQ(testsupport::runtime_error_of([] {
              System::TMarshal_Create(const_cast<System::TMarshalClass*>(&System::TMarshal), 1);
            }),
            System::reInvalidPtr);
}

// ---- Raw memory and scalars ------------------------------------------------------------

TEST(MarshalMemory, AllocReallocFree) {
  // A request for zero bytes yields nil, so there is nothing to free.
  EXPECT_EQ(System::TMarshal_AllocMem(0).Value, nullptr);
  TPtrWrapper p = System::TMarshal_AllocMem(16);
  ASSERT_NE(p.Value, nullptr);
  // Fresh memory must arrive zero-filled, which is checked before the pattern overwrites it.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.Value[i], 0) << i;
  std::memcpy(p.Value, "0123456789abcdef", 16);
  // Growing from 16 to 4000 bytes may move the block, so p is dead from here on and only q may be
  // used. The first 16 bytes must come along.
  TPtrWrapper q = System::TMarshal_ReallocMem(p, 4000);
  ASSERT_NE(q.Value, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(q.Value), 16), "0123456789abcdef");
  TPtrWrapper r = System::TMarshal_AllocMem(8);
  System::TMarshal_Move(q, r, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Value), 8), "01234567");
  // Source bytes 2 to 7, "234567", land on bytes 0 to 5 while bytes 6 and 7 keep "67", giving
  // "23456767". A copy that ignored the overlap could read bytes it had already overwritten.
  System::TMarshal_Move(at(q.Value + 2), q, 6);  // overlapping
  EXPECT_EQ(std::string(reinterpret_cast<char*>(q.Value), 8), "23456767");
  // Reallocating to size 0 releases the block and returns nil, so r gets no FreeMem below.
  EXPECT_EQ(System::TMarshal_ReallocMem(r, 0).Value, nullptr);
  System::TMarshal_FreeMem(q);
  System::TMarshal_FreeMem(TPtrWrapper{nullptr});  // accepted
  int x = 0;
  EXPECT_EQ(System::TMarshal_UnsafeAddrOf(&x).Value, reinterpret_cast<uint8_t*>(&x));
}

// Offsets are in bytes from p, which is buf + 1: offset 2 is buf[3], offset 4 is buf[5], offset 8
// is buf[9] and offset 16 is buf[17]. The leading 0x00 in the expected bytes shows that nothing
// was written in front of p.
TEST(MarshalMemory, ScalarsAtUnalignedOffsets) {
  uint8_t buf[32] = {};
  TPtrWrapper p = at(buf + 1);
  System::TMarshal_WriteByte(p, 0xAB);
  System::TMarshal_WriteByte(p, 1, 0xCD);
  System::TMarshal_WriteInt16(p, 2, static_cast<int16_t>(0x8001));
  System::TMarshal_WriteInt32(p, 4, static_cast<int32_t>(0xDEADBEEF));
  System::TMarshal_WriteInt64(p, 8, static_cast<int64_t>(0x1122334455667788ull));
  System::TMarshal_WritePtr(p, 16, at(reinterpret_cast<void*>(0x12345678)));
  const uint8_t expected[] = {0x00, 0xAB, 0xCD, 0x01, 0x80, 0xEF, 0xBE, 0xAD, 0xDE,
                              0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // low half first
                              0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(std::memcmp(buf, expected, sizeof expected), 0);
  EXPECT_EQ(System::TMarshal_ReadByte(p), 0xAB);
  EXPECT_EQ(System::TMarshal_ReadByte(p, 1), 0xCD);
  EXPECT_EQ(System::TMarshal_ReadInt16(p, 2), static_cast<int16_t>(0x8001));
  EXPECT_EQ(System::TMarshal_ReadInt32(p, 4), static_cast<int32_t>(0xDEADBEEF));
  EXPECT_EQ(System::TMarshal_ReadInt64(p, 8), static_cast<int64_t>(0x1122334455667788ull));
  EXPECT_EQ(System::TMarshal_ReadPtr(p, 16).Value, reinterpret_cast<uint8_t*>(0x12345678));
  // The forms without an offset come next. Their targets, bytes 1-2, 20-23, 24-31 and 12-15 of
  // buf, do not overlap, so all four can be written before any is read back. They do overwrite
  // earlier values, which have been checked by now.
  System::TMarshal_WriteInt16(p, static_cast<int16_t>(-2));
  System::TMarshal_WriteInt32(at(buf + 20), -3);
  System::TMarshal_WriteInt64(at(buf + 24), -4);
  System::TMarshal_WritePtr(at(buf + 12), at(nullptr));
  EXPECT_EQ(System::TMarshal_ReadInt16(p), -2);
  EXPECT_EQ(System::TMarshal_ReadInt32(at(buf + 20)), -3);
  EXPECT_EQ(System::TMarshal_ReadInt64(at(buf + 24)), -4);
  EXPECT_EQ(System::TMarshal_ReadPtr(at(buf + 12)).Value, nullptr);
}

// Builds the same address once from a pointer and once from a 32-bit integer; only the address of
// x matters, so x is never given a value.
TEST(MarshalMemory, PtrWrapper) {
  int x;
  TPtrWrapper a = System::TPtrWrapper_Create(static_cast<void*>(&x));
  TPtrWrapper b = System::TPtrWrapper_Create(static_cast<int32_t>(reinterpret_cast<intptr_t>(&x)));
  EXPECT_TRUE(System::TPtrWrapper_Equal(a, b));
  EXPECT_FALSE(System::TPtrWrapper_NotEqual(a, b));
  EXPECT_EQ(System::TPtrWrapper_ToPointer(a), &x);
  EXPECT_EQ(System::TPtrWrapper_ToInteger(a), static_cast<int32_t>(reinterpret_cast<intptr_t>(&x)));
  TPtrWrapper n = System::TPtrWrapper_GetNilValue();
  EXPECT_EQ(n.Value, nullptr);
  EXPECT_TRUE(System::TPtrWrapper_NotEqual(a, n));
  // The integer is taken as a bit pattern: -1 becomes the highest 32-bit address instead of being
  // rejected.
  EXPECT_EQ(System::TPtrWrapper_Create(-1).Value, reinterpret_cast<uint8_t*>(0xFFFFFFFFu));
}

// ---- Copy ----------------------------------------------------------------------------------

void* new_array(const System::TTypeInfo* type, int32_t n) {
  void* a = nullptr;
  System::DynArraySetLength(a, type, 1, &n);
  return a;
}

// Both columns name the same overloaded function; the Out and In pointer types select the
// array-to-memory or memory-to-array version. Sizes are kept in bytes so one loop body serves
// every element type.
TEST(MarshalCopy, EveryElementTypeBothWays) {
  using Out = void(ZULN_CALL*)(const void*, int32_t, const TPtrWrapper&, int32_t);
  using In = void(ZULN_CALL*)(const TPtrWrapper&, void*, int32_t, int32_t);
  struct Case {
    const char* what;
    const System::TTypeInfo* type;
    int32_t size;
    Out out;
    In in;
  } cases[] = {
      {"Byte", &System::TArray_Byte, 1, System::TMarshal_Copy_Byte, System::TMarshal_Copy_Byte},
      {"ShortInt", &System::TArray_ShortInt, 1, System::TMarshal_Copy_ShortInt,
       System::TMarshal_Copy_ShortInt},
      {"Char", &System::TArray_Char, 2, System::TMarshal_Copy_Char, System::TMarshal_Copy_Char},
      {"Word", &System::TArray_Word, 2, System::TMarshal_Copy_Word, System::TMarshal_Copy_Word},
      {"SmallInt", &System::TArray_SmallInt, 2, System::TMarshal_Copy_SmallInt,
       System::TMarshal_Copy_SmallInt},
      {"Integer", &System::TArray_Integer, 4, System::TMarshal_Copy_Integer,
       System::TMarshal_Copy_Integer},
      {"Int64", &System::TArray_Int64, 8, System::TMarshal_Copy_Int64, System::TMarshal_Copy_Int64},
      {"TPtrWrapper", &System::TArray_TPtrWrapper, 4, System::TMarshal_Copy_TPtrWrapper,
       System::TMarshal_Copy_TPtrWrapper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The type information names the element size.
    auto* info = reinterpret_cast<const uint8_t*>(c.type);
    EXPECT_EQ(info[0], System::tkDynArray);
    int32_t el_size;
    // The layout is a kind byte, a name length byte, the name, then the data. The element size
    // therefore starts at 2 plus the name length, an offset that need not be aligned, hence
    // memcpy.
    std::memcpy(&el_size, info + 2 + info[1], 4);
    EXPECT_EQ(el_size, c.size);

    void* a = new_array(c.type, 6);
    auto* bytes = static_cast<uint8_t*>(a);
    // Numbers the bytes from 1. The largest value is 6 * 8 = 48, so none wraps and none can be
    // mistaken for the 0xEE or 0x5A fill used below.
    for (int i = 0; i < 6 * c.size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    // Has room for six elements though three are copied, so the byte right after the copy can show
    // an overrun.
    std::vector<uint8_t> raw(6 * c.size, 0xEE);
    c.out(a, 2, at(raw.data()), 3);  // elements 2, 3, 4
    // For Integer, element 2 starts at byte 8, which holds 9, so raw[0] to raw[11] must be 9 to 20
    // and raw[12] still 0xEE.
    for (int i = 0; i < 3 * c.size; ++i) EXPECT_EQ(raw[i], 2 * c.size + i + 1) << i;
    EXPECT_EQ(raw[3 * c.size], 0xEE);

    // Into an array another variable shares: both see it, no copy is made.
    void* other = nullptr;
    System::_DynArrayAsg(other, a, c.type);
    std::vector<uint8_t> source(2 * c.size, 0x5A);
    // Start index 1 and count 2 replace bytes size to 3 * size - 1. For Integer those are bytes 4
    // to 11, and byte 12 keeps its 13.
    c.in(at(source.data()), a, 1, 2);
    EXPECT_EQ(other, a);
    EXPECT_EQ(static_cast<uint8_t*>(other)[c.size], 0x5A);
    EXPECT_EQ(static_cast<uint8_t*>(other)[3 * c.size - 1], 0x5A);
    EXPECT_EQ(static_cast<uint8_t*>(other)[3 * c.size], 3 * c.size + 1);  // element 3 untouched
    // The array header sits directly in front of the first element, so index -1 reaches it. The
    // two holders are a and other.
    EXPECT_EQ(reinterpret_cast<System::TDynArrayRec*>(a)[-1].RefCnt,
              2);  // the copies' references returned
    System::_DynArrayClear(other, c.type);
    System::_DynArrayClear(a, c.type);
  }
}

// A copy that faults half-way (raw memory that ends at a no-access page)
// still gives back the reference it held on the array: the OS exception is
// taken by a registration above the copy, after the frames are unwound.
TEST(MarshalCopy, AFaultInTheCopyReturnsTheHeldReference) {
  kit::PageEndBuffer page(8);
  // Static because the copy lambdas are plain function pointers and cannot capture. The array
  // pointer is shared by both cases, so the second one starts from whatever count the first left.
  static void* array;
  static TPtrWrapper raw;
  array = new_array(&System::TArray_Integer, 8);
  raw = at(page.data());
  struct Case {
    const char* what;
    void (*copy)(void*);
  } cases[] = {
      {"from raw memory", [](void*) { System::TMarshal_Copy_Integer(raw, array, 0, 8); }},
      {"to raw memory", [](void*) { System::TMarshal_Copy_Integer(array, 0, raw, 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Eight 4-byte integers are requested, so the first two fit and the access after them hits the
    // guarded page. The code expected back is the Windows access violation status.
    EXPECT_EQ(kit::seh_try(c.copy, nullptr), 0xC0000005u);  // 32 bytes from an 8-byte room
    EXPECT_EQ(reinterpret_cast<System::TDynArrayRec*>(array)[-1].RefCnt, 1);
  }
  System::_DynArrayClear(array, &System::TArray_Integer);
}

// ---- Strings to and from raw memory ----------------------------------------------------------

TEST(MarshalStrings, AllocStringAs) {
  {
    LiveBlocks blocks;
    EXPECT_EQ(System::TMarshal_AllocStringAsUnicode(nullptr).Value, nullptr);
    EXPECT_EQ(LiveBlocks::live, 0);  // nothing allocated
  }
  char16_t* ab = heap_u(u"ab");
  TPtrWrapper p = System::TMarshal_AllocStringAsUnicode(ab);
  // Six bytes are two characters and the terminator, at two bytes each.
  EXPECT_EQ(std::memcmp(p.Value, u"ab\0", 6), 0);
  System::TMarshal_FreeMem(p);

  // The empty string: its terminator converted, one zero byte.
  p = System::TMarshal_AllocStringAsAnsi(static_cast<const char16_t*>(nullptr));
  ASSERT_NE(p.Value, nullptr);
  EXPECT_EQ(p.Value[0], 0);
  System::TMarshal_FreeMem(p);

  char16_t* accented = heap_u(u"\u00E9t\u00E9");
  // One byte per character in code page 1252, plus the terminator, makes 4 bytes. The same string
  // takes 6 as UTF-8, where each accented letter needs two.
  p = System::TMarshal_AllocStringAsAnsi(accented, 1252);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.Value), 4), std::string("\xE9t\xE9\0", 4));
  System::TMarshal_FreeMem(p);
  p = System::TMarshal_AllocStringAsUtf8(accented);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.Value), 6),
            std::string("\xC3\xA9t\xC3\xA9\0", 6));
  System::TMarshal_FreeMem(p);
  // The cast selects the overload that takes a zero-terminated pointer. A bare char16_t pointer
  // would be treated as a counted string, whose length is read from a header that a literal does
  // not have.
  auto w = [](const char16_t* s) { return reinterpret_cast<const System::WideText*>(s); };
  p = System::TMarshal_AllocStringAsUtf8(w(u"\u20AC\0junk"));  // the pointer form stops at the zero
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.Value), 4), std::string("\xE2\x82\xAC\0", 4));
  System::TMarshal_FreeMem(p);
  p = System::TMarshal_AllocStringAsAnsi(w(u"x"), 1252);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.Value), 2), std::string("x\0", 2));
  System::TMarshal_FreeMem(p);
  EXPECT_EQ(System::TMarshal_AllocStringAsAnsi(accented, 54321).Value,
            nullptr);  // no such code page
  System::_UStrClr(ab);
  System::_UStrClr(accented);
}

TEST(MarshalStrings, WriteStringAs) {
  char16_t* abc = heap_u(u"abc");
  char16_t wbuf[8];
  // The filler shows exactly where each write stopped; it is renewed before a check that depends
  // on it.
  std::fill(std::begin(wbuf), std::end(wbuf), u'#');
  // With -1 the whole string goes out with its terminator: three characters and a zero, leaving
  // wbuf[4] alone.
  System::TMarshal_WriteStringAsUnicode(at(wbuf), abc, -1);
  EXPECT_EQ(std::u16string(wbuf, 5), std::u16string(u"abc\0#", 5));
  std::fill(std::begin(wbuf), std::end(wbuf), u'#');
  // The offset is in bytes but the limit is in characters: offset 2 is wbuf[1], and two characters
  // fill wbuf[1] and wbuf[2].
  System::TMarshal_WriteStringAsUnicode(at(wbuf), 2, abc, 2);  // no room for the terminator: none
  EXPECT_EQ(std::u16string(wbuf, 4), u"#ab#");

  char buf[8];
  std::memset(buf, '#', sizeof buf);
  System::TMarshal_WriteStringAsAnsi(at(buf), abc, -1);
  EXPECT_EQ(std::string(buf, 5), std::string("abc\0#", 5));
  std::memset(buf, '#', sizeof buf);
  System::TMarshal_WriteStringAsAnsi(at(buf), abc, 2);  // too small: the conversion fails
  EXPECT_EQ(buf[2], '#');                               // and nothing is written past the capacity
  std::memset(buf, '#', sizeof buf);
  char16_t* euro = heap_u(u"\u20AC");
  System::TMarshal_WriteStringAsUtf8(at(buf), 1, euro, -1);
  EXPECT_EQ(std::string(buf, 5), std::string("#\xE2\x82\xAC\0", 5));
  // The euro sign is the single byte 0x80 in code page 1252, so a limit of 8 leaves ample room for
  // it and the terminator.
  System::TMarshal_WriteStringAsAnsi(at(buf), 0, euro, 8, 1252);
  EXPECT_EQ(std::string(buf, 2), std::string("\x80\0", 2));
  System::_UStrClr(abc);
  System::_UStrClr(euro);
}

TEST(MarshalStrings, ReadStringAs) {
  // Starts non-empty so that the first read must replace an existing value. The same variable is
  // passed to every read, and one clear at the end releases the last result.
  char16_t* r = heap_u(u"old");
  System::TMarshal_ReadStringAsUnicode(at(const_cast<char16_t*>(u"six ch\0x")), -1, r);
  EXPECT_EQ(u(r), u"six ch");
  System::TMarshal_ReadStringAsUnicode(at(nullptr), -1, r);
  EXPECT_EQ(r, nullptr);
  System::TMarshal_ReadStringAsUnicodeUpTo(at(const_cast<char16_t*>(u"sixchr\0")), 3, r);
  EXPECT_EQ(u(r), u"six");
  // The limit of 10 reaches beyond the literal's 8 units, so the read has to stop at the zero
  // after "sixchr".
  System::TMarshal_ReadStringAsUnicodeUpTo(at(const_cast<char16_t*>(u"sixchr\0")), 10, r);
  EXPECT_EQ(u(r), u"sixchr");

  System::TMarshal_ReadStringAsAnsi(at(nullptr), -1, r);
  EXPECT_EQ(r, nullptr);
  {
    // Len 0 reads nothing: the pointer may be the first byte of a no-access page.
    kit::PageEndBuffer page(1);
    System::TMarshal_ReadStringAsAnsi(at(page.guard()), 0, r);
    EXPECT_EQ(r, nullptr);
  }
  System::TMarshal_ReadStringAsAnsi(1252, at(const_cast<char*>("\xE9t\xE9\0x")), -1, r);
  EXPECT_EQ(u(r), u"\u00E9t\u00E9");
  // An explicit length is taken as given, with no terminator needed after the second byte.
  System::TMarshal_ReadStringAsAnsi(1252, at(const_cast<char*>("abcdef")), 2, r);
  EXPECT_EQ(u(r), u"ab");
  System::TMarshal_ReadStringAsUtf8(at(const_cast<char*>("\xE2\x82\xAC")), -1, r);
  EXPECT_EQ(u(r), u"\u20AC");
  System::TMarshal_ReadStringAsAnsiUpTo(1252, at(const_cast<char*>("abc\0def")), 10, r);
  EXPECT_EQ(u(r), u"abc");
  // The limit counts source bytes, not characters: the accented letter uses two and x the third,
  // so the result has two characters.
  System::TMarshal_ReadStringAsUtf8UpTo(at(const_cast<char*>("\xC3\xA9xyz")), 3, r);
  EXPECT_EQ(u(r), u"\u00E9x");
  System::_UStrClr(r);
}

TEST(MarshalStrings, ViewsAndAnsi) {
  char16_t* s = heap_u(u"view");
  // The three views return the address of the string's own characters. Nothing is copied, so they
  // are valid only while s holds its block, and they are not freed.
  EXPECT_EQ(System::TMarshal_InString(s).Value, reinterpret_cast<uint8_t*>(s));
  EXPECT_EQ(System::TMarshal_OutString(s).Value, reinterpret_cast<uint8_t*>(s));
  EXPECT_EQ(System::TMarshal_InOutString(s).Value, reinterpret_cast<uint8_t*>(s));
  // An empty string is a null pointer inside, yet the view must point at a readable zero
  // character, as code expecting a terminated string would dereference it.
  TPtrWrapper e = System::TMarshal_InString(nullptr);
  ASSERT_NE(e.Value, nullptr);
  EXPECT_EQ(*reinterpret_cast<char16_t*>(e.Value), 0);
  char* a = nullptr;
  System::TMarshal_AsAnsi(s, a);
  EXPECT_EQ(std::string(a, System::_LStrLen(a)), "view");
  // The pointer form stops at the zero, and the result replaces the "view" already held in a.
  System::TMarshal_AsAnsi(reinterpret_cast<const System::WideText*>(u"pw\0x"), a);
  EXPECT_EQ(std::string(a, System::_LStrLen(a)), "pw");
  System::_LStrClr(a);
  System::_UStrClr(s);
}

// ---- Pinning ----------------------------------------------------------------------------------

int32_t ref_count(const char16_t* s) {
  return reinterpret_cast<const System::StrRec*>(s)[-1].refCnt;
}

TEST(MarshalPinning, FixUnfix) {
  char16_t* shared = heap_u(u"pinned");
  char16_t* other = nullptr;
  System::_UStrAsg(other, shared);
  char16_t* var = shared;
  System::_UStrAddRef(var);  // var is a third holder of the same block
  ASSERT_EQ(ref_count(shared), 3);

  // Takes the variable by reference because it may be redirected to a new block. The private copy
  // gets one count for var and one for the pin, while the old block drops from 3 to 2.
  TPtrWrapper p = System::TMarshal_FixString(var);
  EXPECT_NE(var, shared);  // made private first
  EXPECT_EQ(p.Value, reinterpret_cast<uint8_t*>(var));
  EXPECT_EQ(ref_count(var), 2);  // the variable's and the pin's
  EXPECT_EQ(ref_count(shared), 2);
  reinterpret_cast<char16_t*>(p.Value)[0] = u'P';
  EXPECT_EQ(u(other), u"pinned");  // the other holders are unchanged
  // Drops the private block from 2 to 1, so p stays readable until the pin is released.
  System::_UStrClr(var);           // reassigning the variable keeps the pinned block
  EXPECT_EQ(reinterpret_cast<char16_t*>(p.Value)[0], u'P');
  System::TMarshal_UnfixString(p);  // frees it

  // The pin only adds a count, 2 to 3, and the address stays that of the shared block. Writing
  // through it would therefore change what every holder sees.
  TPtrWrapper u2 = System::TMarshal_UnsafeFixString(shared);  // no un-sharing
  EXPECT_EQ(u2.Value, reinterpret_cast<uint8_t*>(shared));
  EXPECT_EQ(ref_count(shared), 3);
  System::TMarshal_UnfixString(u2);
  EXPECT_EQ(ref_count(shared), 2);

  static constexpr kit::UnicodeConstant k(u"const");  // pinned without a copy, without counting
  TPtrWrapper c = System::TMarshal_UnsafeFixString(k.value());
  EXPECT_EQ(c.Value, reinterpret_cast<const uint8_t*>(k.value()));
  // A count of -1 marks a constant, which pinning and unpinning must both leave as it is.
  EXPECT_EQ(ref_count(k.value()), -1);
  System::TMarshal_UnfixString(c);
  EXPECT_EQ(ref_count(k.value()), -1);

  char16_t* empty = nullptr;
  TPtrWrapper z = System::TMarshal_FixString(empty);
  // With no block to count, the pin points at the shared NullStr terminator, and the unfix below
  // has to leave that alone.
  EXPECT_EQ(z.Value, reinterpret_cast<const uint8_t*>(&System::NullStr));
  System::TMarshal_UnfixString(z);  // nothing
  System::_UStrClr(other);
  System::_UStrClr(shared);
}

}  // namespace
